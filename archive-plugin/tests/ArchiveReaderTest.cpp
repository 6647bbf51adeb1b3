// The archive's reader: which file it hands to which plug-in, and a sub-clip
// of off-line DV read through its index movie, restored from a stand-in
// archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ArchiveTestSupport.h"
#include "CapturedLog.h"
#include "IndexPathConverter.h"
#include "RefMovie.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "compositionInfo.h"
#include "tnAssetItem.h"
#include "tnComposition.h"
#include "tnFrameInfo.h"
#include "tnGEAReaderPlugin.h"

namespace {

using namespace archive_test;

tn::Path indexOf(const tn::Path& file) { return tnUtils::Files::ArchiveToIndexPathConverter().GetIndexPath(file); }

fs::path nativeOf(const tn::Path& path) {
    std::error_code error;
    return halvex::platform::nativePath(path, error);
}

void place(const tn::Path& path) {
    fs::create_directories(nativeOf(path).parent_path());
    halvex::test::writeFile(nativeOf(path), "not media");
}

TEST(ArchiveReader, ChoosesTheSourceOrItsIndexAndTellsTheCallerWhich) {
    Share share;
    const tn::Path named = Share::path(L"elsewhere\\any.bin");
    const struct {
        const char* name;
        bool online;
        bool index;
        bool namedIndex;
        std::wstring expected;  // the file text after the parse
    } cases[] = {
        {"on line despite an index", true, true, false, Share::path(L"clip.mov").str()},
        {"KXR_INDEX_ whole", false, true, true, named.str()},
        {"the index path", false, true, false, indexOf(Share::path(L"clip.mov")).str()},
        {"no index", false, false, false, Share::path(L"clip.mov").str()},
    };
    for (const auto& c : cases) {
        const tn::Path file = Share::path(L"clip.mov");
        fs::remove_all(share.folder / "clip.mov");
        fs::remove_all(share.folder / "KXR-INDEX");
        if (c.online) place(file);
        if (c.index) place(indexOf(file));
        place(named);
        tnAssetItem item;
        item.partFile = Share::path(L".KXRTemp\\clip.part").str();
        SrvrParam source;
        source.file = file.str();
        source.m_assetItem = &item;
        if (c.namedIndex) {
            std::wstring attributes;
            ServerAttributes::SetValue(attributes, L"KXR_INDEX_", named.str());
            source.serverAttributes = attributes;
        }
        tnGEAReaderPlugin reader;
        ASSERT_NE(reader.delegate(), nullptr);
        compositionInfo info;
        const tnResult result = reader.parse(source, info, {});
        EXPECT_EQ(source.file.str(), c.expected) << c.name;
        // Not media: the index's parse failure is the index's code.
        if (c.index && !c.online) {
            EXPECT_EQ(result, TN_E_KXR_INDEX_PARSE) << c.name;
        }
    }
}

TEST(ArchiveReader, CountsTheSourcesFilesAndTakesTheHandleValueFromTheServer) {
    SrvrParam source;
    EXPECT_EQ(tnGEAReaderPlugin::sourceFileCount(source), 0u);
    source.file = L"a.mov";
    EXPECT_EQ(tnGEAReaderPlugin::sourceFileCount(source), 1u);
    source.fileList = SrvrParam::FileList{{tn::Path(L"a.mov", tn::Path::eFile)}, {tn::Path(L"b.wav", tn::Path::eFile)}};
    EXPECT_EQ(tnGEAReaderPlugin::sourceFileCount(source), 2u);

    EXPECT_EQ(tnGEAReaderPlugin::handleValue(source), 50u);
    source.serverAttributes = L"DEFAULT_HANDLE_VALUE=75;";
    EXPECT_EQ(tnGEAReaderPlugin::handleValue(source), 75u);
}

TEST(ArchiveReader, AnAviFileReadDirectlyGoesToTheAviPlugin) {
    Share share;
    const tn::Path file = Share::path(L"CLIP.AVI");
    place(file);
    SrvrParam source;
    source.file = file.str();
    tnGEAReaderPlugin reader;
    compositionInfo info;
    EXPECT_EQ(reader.parse(source, info, {}), TN_S_OK);
    EXPECT_EQ(source.movieName.str(), L"stand-in AVI reader");

    // No buffers given: plain ones, one per file, with the server's read
    // buffer size when it lies in 1024 to 32768 KB; in parse mode while parsed.
    const struct {
        const wchar_t* attributes;
        const wchar_t* note;
    } sizes[] = {{L"", L"1:1048576:1"},
                 {L"READ_BUFFER_SIZE=512;", L"1:1048576:1"},
                 {L"READ_BUFFER_SIZE=2048;", L"1:2097152:1"},
                 {L"READ_BUFFER_SIZE=32768;", L"1:33554432:1"},
                 {L"READ_BUFFER_SIZE=40000;", L"1:1048576:1"}};
    for (const auto& c : sizes) {
        source.file = file.str();
        source.serverAttributes = c.attributes;
        tnGEAReaderPlugin sized;
        EXPECT_EQ(sized.parse(source, info, {}), TN_S_OK);
        EXPECT_EQ(source.fileUID.str(), c.note) << tnUtils::Strings::ToUtf8(c.attributes);
    }
    source.serverAttributes = L"";

    // Without the AVI plug-in the reader says so, and reads nothing.
    setenv("HALVEX_STANDIN_AVI_ABSENT", "1", 1);
    tnGEAReaderPlugin lacking;
    EXPECT_EQ(lacking.parse(source, info, {}), TN_E_READ_PLUGIN_LOAD);
    std::uint32_t length = 0;
    std::uint32_t clipLength = 0;
    EXPECT_EQ(lacking.readVideoFrame(0, nullptr, &length, &clipLength, nullptr), TN_E_READ_PLUGIN_LOAD);
    EXPECT_EQ(lacking.release(false), TN_E_READ_PLUGIN_LOAD);
    unsetenv("HALVEX_STANDIN_AVI_ABSENT");
}

TEST(ArchiveReader, AnIndexedSourceThatIsNoClipOfAnEdlIsRefused) {
    Share share;
    const tn::Path file = Share::path(L"clip.mov");
    place(indexOf(file));
    SrvrParam source;
    source.file = file.str();
    tnGEAReaderPlugin reader;
    compositionInfo info;
    EXPECT_EQ(reader.parse(source, info, {}), TN_E_KXR_INDEX_PARSE);
}

TEST(ArchiveReader, ReadsASubClipOfOffLineMediaThroughItsIndexFromTheRestoredWindow) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
    using namespace qt_media;
    Share share;
    const fs::path store = halvex::test::freshDir("archive-store");
    const fs::path dv = ffmpegMake(
        ffmpegPattern("720x576", "25", "0.4") + std::vector<std::string>{"-target", "pal-dv"}, store / "clip.dv");
    const auto frames = packets(dv, "v:0");
    const auto sums = frameSums(dv);
    ASSERT_EQ(frames.size(), 10u);

    const tn::Path file = Share::path(L"clip.dv");
    const tn::Path index = indexOf(file);
    fs::create_directories(nativeOf(index).parent_path());
    const fs::path built = buildRefMovie(
        nativeOf(index).parent_path(), tnUtils::Strings::ToUtf8(index.components().fileName()),
        R"({"rate": 25, "width": 720, "height": 576, "format": "dvcp", "form": "url ", )"
        R"("path": )" +
            jsonString(tnUtils::Strings::ToUtf8(file.str())) + R"(, "samples": )" + samplesJson(frames) + "}");
    ASSERT_TRUE(fs::exists(built));

    const tn::Path part = Share::path(L".KXRTemp\\clip.part");
    auto archive = std::make_shared<FolderArchive>(store, part);
    archive->m_size = fs::file_size(dv);
    tnAssetItem item;
    item.partFile = part.str();
    SrvrParam source;
    source.file = file.str();
    source.m_assetItem = &item;
    source.inPoint = 2;
    source.m_Duration = 4;
    // As the EDL plug-in marks a clip it located: no growing-file test on
    // a file that is not there.
    source.serverAttributes = L"DISABLE_RECORD_TEST=1;";
    auto owned = std::make_unique<tnGEAReaderPlugin>();
    tnGEAReaderPlugin& reader = *owned;
    reader.setHelperMaker([archive](const EssenceArchiveFileBuffer::Record& record) {
        EXPECT_EQ(record.partPath, Share::path(L".KXRTemp\\clip.part").str());
        return archive;
    });
    compositionInfo info;
    halvex::test::CapturedLog log;
    ASSERT_EQ(reader.parse(source, info, {}), TN_S_OK) << log.text();
    EXPECT_EQ(source.file.str(), index.str());
    auto composition = reader.getComposition();
    ASSERT_NE(composition, nullptr);
    EXPECT_EQ(composition->handleValue(), tnGEAReaderPlugin::kDefaultHandleValue);
    ASSERT_EQ(composition->getDuration(), 4u);
    std::vector<std::uint8_t> frame(composition->getVideoFrameBytes());
    for (std::uint32_t n = 0; n < 4; ++n) {
        std::uint32_t length = static_cast<std::uint32_t>(frame.size());
        std::uint32_t clipLength = 0;
        tnFrameInfo frameInfo{};
        ASSERT_EQ(reader.readVideoFrame(n, frame.data(), &length, &clipLength, &frameInfo), TN_S_OK) << n;
        EXPECT_EQ(md5Of(std::string(frame.begin(), frame.begin() + length)), sums[n + 2].md5) << n;
    }
    // One window for the whole sub-clip, with its margins, cut at the end of
    // the file: this small file comes back whole, once.
    ASSERT_EQ(archive->m_windows.size(), 1u);
    EXPECT_EQ(archive->m_windows.front(), (FolderArchive::Window{0, fs::file_size(dv) - 1}));
    reader.release(false);
    composition.reset();
    owned.reset();
    EXPECT_FALSE(fs::exists(share.native(L".KXRTemp\\clip.part")));
}

}  // namespace
