#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CEDLReader.h"
#include "EDLDocument.h"
#include "RecordingCallbacks.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnErrorStringTable.h"
#include "tnPluginLibraryCache.h"

// The engine's EDL reader over the EDL plug-in itself (tnpTolvern.so, built
// beside the test program): the list parsed on the reader's thread, then the
// walk a sequence writer makes through the engine's reader.

namespace {

namespace fs = std::filesystem;

std::wstring systemText(const fs::path& folder) {
    std::wstring text = folder.wstring();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return text;
}

const char* const kVersion2 =
    "<TolvernEDL version=\"2.1\"><FrameRate>25</FrameRate><Sequence><Title>S</Title><Start>0</Start>"
    "<Video><Track number=\"1\"><Shot><SourceIn>0</SourceIn><SourceOut>9</SourceOut>"
    "<SourceUID type=\"Clip\">a</SourceUID></Shot><Shot><SourceIn>20</SourceIn><SourceOut>24</SourceOut>"
    "<SourceUID type=\"Clip\">a</SourceUID></Shot></Track></Video>"
    "<Audio><Track number=\"1\"><Shot><SourceIn>0</SourceIn><SourceOut>9</SourceOut>"
    "<SourceUID type=\"Clip\">a</SourceUID></Shot></Track></Audio>"
    "<Segments><Segment><Type>Part</Type><Title>One</Title><Start>0</Start><Duration>15</Duration></Segment>"
    "</Segments><Markers><Marker><Name>m</Name><Comment>c</Comment><Colour>Red</Colour>"
    "<Position>00:00:00:02</Position></Marker></Markers></Sequence>"
    "<ClipList><Clip><UID>a</UID><File>a.mxf</File></Clip></ClipList></TolvernEDL>";

const char* const kVersion1 =
    "<TolvernEDL Version=\"1.1\"><ClipList><Clip><UID>c1</UID><FileName>c1.mxf</FileName><FrameRate>25"
    "</FrameRate><Start>00:00:00:00</Start><End>00:00:00:09</End><NumberVideoTracks>1</NumberVideoTracks>"
    "<NumberAudioTracks>1</NumberAudioTracks></Clip><Clip><UID>c2</UID><FileName>c2.mxf</FileName><FrameRate>25"
    "</FrameRate><Start>00:00:01:00</Start><End>00:00:01:04</End><NumberVideoTracks>1</NumberVideoTracks>"
    "<NumberAudioTracks>1</NumberAudioTracks></Clip></ClipList></TolvernEDL>";

struct WalkedClip {
    std::int32_t kind;
    std::int32_t asset;
    std::uint32_t in;
    std::uint32_t duration;
    std::int32_t mediaIn;
    bool operator==(const WalkedClip&) const = default;
};

TEST(EDLPluginReader, TheEnginesReaderWalksAnEdlOfEitherLayoutThroughThePlugin) {
    const struct {
        const char* what;
        const char* text;
        std::vector<WalkedClip> clips;
        std::int32_t segments;
        std::uint32_t markers;
    } cases[] = {
        // Without bridges the second shot of clip a, ten frames further on,
        // is an asset item of its own.
        {"version 2", kVersion2, {{3, 0, 0, 10, 0}, {3, 1, 10, 5, 0}, {4, 0, 0, 10, 0}}, 1, 1},
        {"version 1 clip list",
         kVersion1,
         {{3, 0, 0, 10, 0}, {3, 1, 10, 5, 0}, {4, 0, 0, 10, 0}, {4, 1, 10, 5, 0}},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = halvex::test::freshDir("edl-plugin");
        halvex::test::writeFile(folder / "list.XML", c.text);
        RecordingCallbacks callbacks;
        tnEPIPluginCache cache;
        CEDLReader reader(cache, std::make_shared<CCallback>(&callbacks), 11, 12);
        bool archive = true;
        ASSERT_EQ(reader.InitReadPlugin(L"Tolvern", archive), TN_S_OK);
        SrvrParam edl;
        edl.serverNameType = L"Tolvern";
        edl.path = systemText(folder);
        edl.file = L"list.XML";
        compositionInfo info;
        ASSERT_EQ(reader.parse(edl, info, L""), TN_S_OK);
        EXPECT_EQ(info.videoFrameRate, TN_FR_25);

        IReaderEDL& walk = reader;
        std::vector<WalkedClip> clips;
        std::int32_t kind = 0;
        for (int tracks = 0; walk.edlCompositionValue(kind) == TN_S_OK && kind != 0 && tracks < 10; ++tracks) {
            EDLClipInfo clip;
            while (walk.mediaIn(clip) == TN_S_OK) {
                clips.push_back({kind, clip.assetIndex, clip.timelineIn, clip.duration, clip.mediaIn});
            }
        }
        EXPECT_EQ(clips, c.clips);
        EXPECT_EQ(walk.edlEntryCount(), c.segments);
        tnEDLSegment segment;
        EXPECT_EQ(walk.nextEdlSegment(c.segments, segment), TN_S_EDL_END_OF_SEGMENTS);
        EXPECT_EQ(reader.getMarkerCount(), c.markers);
        reader.finish(true);
        // Nothing asked the EDL to go.
        EXPECT_TRUE(fs::exists(folder / "list.XML"));
    }
}

TEST(EDLPluginReader, AnEdlOfAnotherExtensionIsNotRead) {
    const fs::path folder = halvex::test::freshDir("edl-plugin");
    halvex::test::writeFile(folder / "list.edl", kVersion2);
    RecordingCallbacks callbacks;
    tnEPIPluginCache cache;
    CEDLReader reader(cache, std::make_shared<CCallback>(&callbacks), 11, 12);
    bool archive = false;
    ASSERT_EQ(reader.InitReadPlugin(L"Tolvern", archive), TN_S_OK);
    SrvrParam edl;
    edl.path = systemText(folder);
    edl.file = L"list.edl";
    compositionInfo info;
    EXPECT_EQ(reader.parse(edl, info, L""), TN_E_NOTIMPL);
    reader.finish(false);
}

}  // namespace
