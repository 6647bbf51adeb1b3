/*
 * Checks the full paths that two functions build for the message files of a transfer, using only
 * the transfer's source side. A helper fills a TransferParams from a few texts, and each test
 * hands it to the function under test and compares the whole path. The cases cover which folder is
 * taken, which text gives the name, how characters unfit for a file name are replaced, and the
 * exception when there is no name to use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AssetManagement.h"
#include "TransferParams.h"
#include "tnException.h"

using namespace tnUtils::AssetManagement;

namespace {

// Host and path are fixed, so a message file that goes to the server's own folder is expected
// below \\srv\media\news.
TransferParams transferOf(EServerType type, const std::wstring& metadataTempPath, const std::wstring& file,
                          const std::wstring& movieName) {
    TransferParams transfer;
    transfer.source.eSrvrType = type;
    transfer.source.TransferCredentials.strHost = L"srv";
    transfer.source.path = L"media\\news";
    transfer.source.metadataTempPath = metadataTempPath;
    transfer.source.file = file;
    transfer.source.movieName = movieName;
    // The destination never names the file.
    transfer.dest.metadataTempPath = L"X:\\wrong";
    transfer.dest.file = L"wrong.mxf";
    return transfer;
}

}  // namespace

TEST(AssetManagement, MetadataMessageFileNames) {
    struct Case {
        EServerType type;
        std::wstring tempPath, file, movieName, prefix, suffix, expected;
    };
    // The temp folder is joined with one backslash whether or not it ends in one, and an empty one
    // gives way to the server's folder. The name loses its folders and its last extension only:
    // a\clip.take2.mxf becomes clip.take2, and an empty suffix adds .xml. Of the two Interplay
    // types only the publish one takes the movie name, with ':' and '/' turned into '-'.
    const std::vector<Case> cases = {
        {SRVR_AVID, L"D:\\meta\\tmp", L"clip01.mxf", L"", L"", L"_TN.xml", L"D:\\meta\\tmp\\clip01_TN.xml"},
        {SRVR_AVID, L"D:\\meta\\tmp\\", L"clip01.mxf", L"", L"Pending_", L"_TN.xml",
         L"D:\\meta\\tmp\\Pending_clip01_TN.xml"},
        {SRVR_AVID, L"", L"a\\clip.take2.mxf", L"", L"", L"", L"\\\\srv\\media\\news\\clip.take2.xml"},
        {SRVR_INTERPLAY_PUBLISH, L"D:\\m", L"ignored.mxf", L"Promo: 1/2", L"", L".done", L"D:\\m\\Promo- 1-2.done"},
        {SRVR_INTERPLAY, L"D:\\m", L"x.mxf", L"Promo: 1/2", L"", L"", L"D:\\m\\x.xml"},
    };
    for (const auto& c : cases) {
        const TransferParams transfer = transferOf(c.type, c.tempPath, c.file, c.movieName);
        EXPECT_EQ(CreateMetadataMsgFileName(&transfer, c.prefix, c.suffix), c.expected);
    }
    // Without a movie name a publish transfer is refused; the file name x.mxf does not step in.
    const TransferParams nameless = transferOf(SRVR_INTERPLAY_PUBLISH, L"D:\\m", L"x.mxf", L"");
    EXPECT_THROW(CreateMetadataMsgFileName(&nameless, L"", L""), tnException);
}

TEST(AssetManagement, MessageFileNamesOfTheFirstSourceFile) {
    TransferParams transfer = transferOf(SRVR_AVID, L"D:\\meta", L"sub\\Clip:01.mxf", L"");
    // The temp folder D:\meta is set but plays no part in this name, unlike in the metadata names
    // above.
    EXPECT_EQ(CreateMAMMsgFileName(&transfer, L""), L"\\\\srv\\media\\news\\Clip-01.xml");
    EXPECT_EQ(CreateMAMMsgFileName(&transfer, L"Done_"), L"\\\\srv\\media\\news\\Done_Clip-01.xml");

    transfer.source.fileList.push_back(SrvrParam::FileEntry{tn::Path(L"\\\\arch\\v\\first.mxf", tn::Path::eAuto), 0});
    transfer.source.fileList.push_back(SrvrParam::FileEntry{tn::Path(L"\\\\arch\\v\\second.mxf", tn::Path::eAuto), 9});
    // Once the list has entries, its first one replaces source.file as the name, while the folder
    // stays the server's and not \\arch\v.
    EXPECT_EQ(CreateMAMMsgFileName(&transfer, L""), L"\\\\srv\\media\\news\\first.xml");

    const TransferParams empty = transferOf(SRVR_AVID, L"", L"", L"");
    EXPECT_THROW(CreateMAMMsgFileName(&empty, L""), tnException);
}
