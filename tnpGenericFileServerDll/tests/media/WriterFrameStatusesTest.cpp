// Every writer of the file server meets the same answers of the engine's
// reader (pre-charge frames, a recording's end carried on a frame, a source
// that runs out early, a stop, a cancel, a failing read, a post-charge frame
// before the end) and ends, logs and answers alike: the same result, the
// same files left or none, the same frames asked for and the same log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "GFSWriterSource.h"
#include "IReaderClip.h"
#include "TestSupport.h"
#include "tnVideoSampling2DV.h"

namespace {

using namespace gfs_writer;

struct Writer {
    const char* name;
    std::uint32_t wrapper;
    const wchar_t* attributes;
    // What a finished write leaves in the destination folder.
    std::vector<std::string> files;
};

const Writer kWriters[] = {
    {"QuickTime", 0x2, L"", {"clip.mov"}},
    {"MxfOp1a", 0x80, L"", {"clip.mxf"}},
    {"MxfOp1aSpine", 0x80, L"MXF_PRESET=OP1A-SPINE;", {"clip.mxf"}},
    {"MxfXdcamStyle", 0x20000, L"", {"clip.mxf"}},
    {"MxfOpAtom", 0x1, L"", {"clip.mxf", "clip_01.mxf", "clip_02.mxf"}},
    {"RawEssence", 0x10000, L"", {"clip.dv", "clip_01.wav"}},
    {"Gxf", 0x80000, L"", {"clip.gxf"}},
    {"ReferenceMovie", 0x100000, L"", {"clip.dv", "clip.mov", "clip_1.wav"}},
};

// The indexes below count, each once, and again once for each time it
// appears in again.
std::vector<std::uint32_t> reads(std::uint32_t count, const std::vector<std::uint32_t>& again = {}) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t n = 0; n < count; ++n) {
        out.insert(out.end(), static_cast<std::size_t>(std::count(again.begin(), again.end(), n)), n);
        out.push_back(n);
    }
    return out;
}

struct Sequence {
    const char* name = "";
    bool openEnded = false;
    // Statuses carried on the frames, and codes answered instead of them.
    std::multimap<std::uint32_t, tnResult> onFrames{};
    std::multimap<std::uint32_t, tnResult> instead{};
    tnResult result = TN_S_OK;
    bool kept = true;
    std::vector<std::uint32_t> videoReads{};
    // The clip's frames written, each with its audio.
    std::uint32_t written = 0;
    // The decision's log line and its level name; none for a clean run.
    std::string line{};
    std::string level{};
};

// The source's frames and audio served afresh, remembering nothing asked.
std::unique_ptr<RecordingReader> readerOf(const RecordingReader& source) {
    auto reader = std::make_unique<RecordingReader>();
    reader->frames = source.frames;
    reader->audio = source.audio;
    reader->audioFrameBytes = source.audioFrameBytes;
    reader->samplesBefore = source.samplesBefore;
    return reader;
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class WriterFrameStatuses : public GFSWriterFixture {};

TEST_F(WriterFrameStatuses, EveryWriterEndsLogsAndAnswersAlike) {
    Source source = makeSource(m_folder, false);
    ASSERT_EQ(source.reader->frames.size(), 25u);
    // DV 25 of 625 lines as the engine describes it, which every writer takes.
    source.info.videoSamplings = {tnVideoSampling2::makeDV25_625(L"interlace", false)};
    source.info.outputChannelCount = source.info.channelCount;
    const Sequence sequences[] = {
        // Two pre-charge frames before the first, one (H.264) before the
        // sixth: none is a frame of the clip, so each index is read again.
        {.name = "PreChargeFrames",
         .onFrames = {{0, TN_S_PRECHARGE}, {0, TN_S_PRECHARGE}, {5, TN_S_PRECHARGE_H264}},
         .videoReads = reads(25, {0, 0, 5}),
         .written = 25},
        {.name = "RecordingEndsOnAFrame",
         .openEnded = true,
         .onFrames = {{10, IReaderClip::kRecordingFinished}},
         .videoReads = reads(11),
         .written = 10},
        // A source of fixed length that runs out fails as cut short.
        {.name = "SourceEndsEarly",
         .onFrames = {{10, IReaderClip::kRecordingFinished}},
         .result = TN_E_PREMATURE_END_OF_FILE,
         .kept = false,
         .videoReads = reads(11),
         .written = 10,
         .line = "Throwing an exception (Failed to read video frame) Error 0x80e06045",
         .level = "WARNING"},
        // After a post-charge frame the end of the source is no failure.
        {.name = "PostChargeThenTheEnd",
         .onFrames = {{20, TN_S_POSTCHARGE}, {21, IReaderClip::kRecordingFinished}},
         .videoReads = reads(22),
         .written = 21,
         .line = "Unable to post-charge MPEG as no more frames available",
         .level = "info"},
        {.name = "StopMidway",
         .instead = {{10, IReaderClip::kStopped}},
         .videoReads = reads(11),
         .written = 10,
         .line = "Transfer stopped after 10 frames",
         .level = "info"},
        {.name = "CancelMidway",
         .instead = {{10, IReaderClip::kCancelled}},
         .result = IReaderClip::kCancelled,
         .kept = false,
         .videoReads = reads(11),
         .written = 10,
         .line = "Throwing an exception (Transfer cancelled at User Request) Error 0x00e08005",
         .level = "WARNING"},
        {.name = "FailingRead",
         .instead = {{10, TN_E_READ}},
         .result = TN_E_READ,
         .kept = false,
         .videoReads = reads(11),
         .written = 10,
         .line = "Throwing an exception (Failed to read video frame) Error 0x80e06034",
         .level = "WARNING"},
    };
    for (const Sequence& s : sequences) {
        for (const Writer& w : kWriters) {
            SCOPED_TRACE(std::string(s.name) + " to " + w.name);
            fs::remove_all(m_folder / "out");
            fs::create_directories(m_folder / "out");
            auto reader = readerOf(*source.reader);
            reader->frameStatuses = s.onFrames;
            reader->videoCodes = s.instead;
            compositionInfo info = source.info;
            info.openEnded = s.openEnded;
            SrvrParam d = destination(w.wrapper, w.attributes);
            halvex::test::CapturedLog log;
            EXPECT_EQ(gfs_test::writeWithPlugin(info, d, reader.get()), s.result) << log.text();
            EXPECT_EQ(filesIn(m_folder / "out"), s.kept ? w.files : std::vector<std::string>{});
            EXPECT_EQ(reader->videoReads, s.videoReads);
            // Audio goes with the clip's frames only, each read once.
            EXPECT_EQ(reader->audioReads, reads(s.written));
            EXPECT_EQ(reader->sent(IReaderProgress::kMovieCancelled), s.result == IReaderClip::kCancelled);
            if (s.line.empty()) {
                EXPECT_TRUE(log.linesWith("Throwing an exception").empty());
                continue;
            }
            const auto lines = log.linesWith(" : " + s.line);
            EXPECT_EQ(lines.size(), 1u) << log.text();
            for (const auto& line : lines) EXPECT_EQ(line.find(s.level), 5u) << line;
        }
    }
}

}  // namespace
