// The archive reader's hand-over to the AVI plug-in where only a stand-in
// shows it: the buffers the delegate is given, and a delegate that is not
// there. The real plug-in's reads are ArchiveReader's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../ArchiveTestSupport.h"
#include "SrvrParam.h"
#include "compositionInfo.h"
#include "tnGEAReaderPlugin.h"

namespace {

using namespace archive_test;

TEST(ArchiveStandInAvi, AnAviFileReadDirectlyGoesToTheAviPlugin) {
    Share share;
    const tn::Path file = Share::path(L"CLIP.AVI");
    halvex::test::writeFile(share.native(L"CLIP.AVI"), "not media");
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

}  // namespace
