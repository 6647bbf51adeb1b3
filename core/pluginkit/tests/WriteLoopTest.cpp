// The write loop that drives the file server's small write plug-ins: which
// tracks it reads, how it reads audio by cadence, and what a stop, a cancel,
// a refused overwrite or a failed trailer leave of the output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "FakeReaderClip.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnWritePlugin.h"

namespace {

namespace fs = std::filesystem;

// A plug-in that writes each frame and each audio call it gets as a line of
// its own files, and records what the loop asked of it.
class RecordingPlugin : public tnWritePlugin {
public:
    // The folder need not exist yet. initialise opens its files there and depends on the loop
    // having created it.
    explicit RecordingPlugin(fs::path folder) : m_folder(std::move(folder)) {}

    tnResult initialise(compositionInfo&, SrvrParam& destination) override {
        for (const auto& file : files) {
            // Has to come before the ofstream, which would empty an existing file. A refusal
            // leaves initialise at this point, so the refused file never enters opened and finish
            // will not delete it.
            checkOverwrite(destination, destination.transferFolder(), tnUtils::Strings::ToWide(file));
            std::ofstream(m_folder / file) << "opened\n";
            opened.push_back(file);
        }
        // The loop reads the name back after initialise, which is how the host learns the ending.
        m_name = m_name + L".rec";
        return initResult;
    }
    void bufferSizes(BufferSizes& sizes) override { sizes = asked; }
    tnResult writeVideo(std::uint32_t frame, const std::uint8_t*, std::uint32_t length) override {
        videoFrames.push_back(frame);
        videoBytes += length;
        return TN_S_OK;
    }
    tnResult writeAudio(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length,
                        std::uint32_t& consumed) override {
        audioFrames.push_back(frame);
        // Taking all, each call starts a chunk: keep it as the loop's buffer
        // holds it, padding included.
        audioChunks.emplace_back(reinterpret_cast<const char*>(data),
                                 consumeAtMost == 0 ? asked.audioChunkBytes : length);
        // The length offered, not the part taken, so the tests can see how much the loop still
        // holds.
        audioLengths.push_back(length);
        // Anything below length tells the loop to offer the rest again on a later frame. A
        // consumeAtMost of 0 means no limit.
        consumed = consumeAtMost != 0 ? std::min(length, consumeAtMost) : length;
        return TN_S_OK;
    }
    tnResult writeAnc(std::uint32_t, std::shared_ptr<TransferBuffer> buffer) override {
        // A null buffer is noted as "none", so it can be told from a buffer that is present but
        // empty.
        ancBuffers.push_back(buffer ? std::string(reinterpret_cast<const char*>(buffer->data()), buffer->length())
                                    : std::string("none"));
        return TN_S_OK;
    }
    // Files survive only if the transfer succeeded and the trailer did too. After a failed
    // transfer the clean-up itself returns TN_S_OK, so it does not hide the earlier error; a
    // failed trailer returns its own code.
    tnResult finish(bool success) override {
        finishes.push_back(success);
        if (success && finishResult == TN_S_OK) return TN_S_OK;
        for (const auto& file : opened) fs::remove(m_folder / file);
        return success ? finishResult : TN_S_OK;
    }

    std::vector<std::string> files{"a.rec"};
    BufferSizes asked;
    tnResult initResult = TN_S_OK;
    tnResult finishResult = TN_S_OK;
    std::uint32_t consumeAtMost = 0;
    // Files this plug-in really opened, which may be fewer than it was asked for. finish deletes
    // only these.
    std::vector<std::string> opened;
    std::vector<std::uint32_t> videoFrames;
    std::uint64_t videoBytes = 0;
    std::vector<std::uint32_t> audioFrames;
    std::vector<std::string> audioChunks;
    std::vector<std::uint32_t> audioLengths;
    std::vector<bool> finishes;
    std::vector<std::string> ancBuffers;

private:
    fs::path m_folder;
};

class WriteLoop : public ::testing::Test {
protected:
    // One test also calls this by hand to start over. It makes a new folder and plug-in, but
    // source, destination and reader are the same objects, so fields not set here, such as
    // serverAttributes, carry over.
    void SetUp() override {
        m_folder = halvex::test::freshDir("writeloop");
        m_out = m_folder / "out";
        m_plugin = std::make_unique<RecordingPlugin>(m_out);
        // One frame of audio: 100 samples of 4 bytes.
        m_plugin->asked.audioChunkBytes = 400;
        m_plugin->asked.audioChunkFrames = 1;
        m_source.name = L"src";
        // Must be set before describe, which sizes the reader's video, audio and sample table from
        // it.
        m_source.duration = 12;
        describe(true, true);
        m_destination.path = tnUtils::Strings::ToWide(m_out.string());
        m_destination.file = L"clip";
        m_destination.dynamicPath = L"dyn\\";
    }

    // Video of 100-byte frames and 4-byte sample frames, 100 samples a frame.
    void describe(bool video, bool audio) {
        // Call this again after changing the duration, or the reader keeps material for the old
        // length.
        m_source.videoTrackCount = video ? 1 : 0;
        m_source.audioTrackCount = audio ? 1 : 0;
        m_source.channelCount = audio ? 2 : 0;
        m_reader.frames.assign(video ? m_source.duration : 0, std::string(100, 'v'));
        m_reader.audioFrameBytes = 4;
        // A non-zero byte, so real samples can be told from the zeros of padding. It is filled
        // even without an audio track; then only the track counts can keep the loop from reading
        // it.
        m_reader.audio.assign(m_source.duration * 400, '\x7f');
        m_reader.samplesBefore.clear();
        // One entry more than there are frames: entry n is the number of samples before frame n,
        // and the last one is the total, 1200 for 12 frames.
        for (std::uint32_t n = 0; n <= m_source.duration; ++n) m_reader.samplesBefore.push_back(n * 100);
    }

    tnResult run() { return tnWritePlugin::transfer(*m_plugin, m_source, m_destination, &m_reader, 0); }
    bool written(const std::string& file) const { return fs::exists(m_out / file); }

    fs::path m_folder;
    fs::path m_out;
    std::unique_ptr<RecordingPlugin> m_plugin;
    compositionInfo m_source;
    SrvrParam m_destination;
    FakeReaderClip m_reader;
};

TEST_F(WriteLoop, WritesEveryFrameAndReportsTheOutputName) {
    ASSERT_EQ(run(), TN_S_OK);
    EXPECT_EQ(m_plugin->videoFrames.size(), 12u);
    // 12 frames of 100 bytes.
    EXPECT_EQ(m_plugin->videoBytes, 1200u);
    EXPECT_EQ(m_plugin->audioFrames.size(), 12u);
    EXPECT_EQ(m_plugin->finishes, std::vector<bool>{true});
    EXPECT_TRUE(written("a.rec"));
    // The folder was made; the host learns the plug-in's name behind the dynamic path.
    ASSERT_GE(m_reader.reports.size(), 2u);
    EXPECT_EQ(m_reader.reports[0].type, 5);
    EXPECT_EQ(m_reader.reports[0].text, L"dyn\\clip.rec");
    EXPECT_EQ(m_reader.reports[1].type, 4);
    EXPECT_EQ(m_reader.reports[1].text, L"dyn\\clip.rec");
}

struct TrackCase {
    const char* what;
    bool video;
    bool audio;
    const wchar_t* attributes;
    bool videoRead;
    bool audioRead;
};

// WriteLoop already is a gtest Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class WriteLoopTracks : public WriteLoop, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(WriteLoopTracks, ReadsOnlyTheTracksItWrites) {
    const TrackCase& c = GetParam();
    describe(c.video, c.audio);
    m_destination.serverAttributes = c.attributes;
    ASSERT_EQ(run(), TN_S_OK);
    // Both ends are checked: a track that is not wanted must not be read and thrown away, and one
    // that is read must reach the plug-in.
    EXPECT_EQ(!m_reader.videoReads.empty(), c.videoRead);
    EXPECT_EQ(!m_reader.audioReads.empty(), c.audioRead);
    EXPECT_EQ(!m_plugin->videoFrames.empty(), c.videoRead);
    EXPECT_EQ(!m_plugin->audioFrames.empty(), c.audioRead);
}

// true and yes both switch an output restriction on. not_allowed is no request for audio only:
// with video present both tracks are written, and it matters only for a source without video.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteLoopTracks,
    ::testing::Values(TrackCase{"AudioOnlySource", false, true, L"", false, true},
                      TrackCase{"VideoOnlySource", true, false, L"", true, false},
                      TrackCase{"AudioOnlyAsked", true, true, L"OUTPUT_AUDIO_ONLY=true;", false, true},
                      TrackCase{"VideoOnlyAsked", true, true, L"OUTPUT_VIDEO_ONLY=yes;", true, false},
                      TrackCase{"NotAllowedWithVideo", true, true, L"OUTPUT_AUDIO_ONLY=not_allowed;", true, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(WriteLoop, AncillaryDataWithVideoOnlyAndTwoZeroBytesWhereAFrameHasNone) {
    // One data sampling in the source is enough for the loop to ask the reader for ancillary data.
    m_source.dataSamplings.resize(1);
    ASSERT_EQ(run(), TN_S_OK);
    EXPECT_EQ(m_reader.auxDataBytes, 10240);
    ASSERT_EQ(m_plugin->ancBuffers.size(), 12u);
    // The fake reader has no ancillary data here, yet the plug-in gets a real buffer for every
    // frame. The length is given because a "\0\0" literal would turn into an empty string.
    EXPECT_EQ(m_plugin->ancBuffers.front(), std::string(2, '\0'));

    // Audio only: no ancillary data either.
    SetUp();
    m_source.dataSamplings.resize(1);
    m_destination.serverAttributes = L"OUTPUT_AUDIO_ONLY=1;";
    ASSERT_EQ(run(), TN_S_OK);
    EXPECT_EQ(m_reader.auxDataBytes, 0);
    EXPECT_TRUE(m_plugin->ancBuffers.empty());
}

TEST_F(WriteLoop, AudioOnlyRefusedBeforeAnyRead) {
    describe(false, true);
    m_destination.serverAttributes = L"OUTPUT_AUDIO_ONLY=not_allowed;";
    EXPECT_EQ(run(), tnWritePlugin::kAudioOnlyNotAllowed);
    EXPECT_TRUE(m_reader.videoReads.empty());
    EXPECT_TRUE(m_reader.audioReads.empty());
    // Even a transfer refused before its first read ends with one finish(false), so the plug-in
    // can clean up.
    EXPECT_EQ(m_plugin->finishes, std::vector<bool>{false});
    EXPECT_FALSE(written("a.rec"));
    EXPECT_TRUE(m_reader.reported(9999));
}

TEST_F(WriteLoop, ReadsAudioByCadenceAndPadsAShortChunk) {
    m_plugin->asked.audioChunkFrames = 5;
    // Five frames of 400 bytes.
    m_plugin->asked.audioChunkBytes = 2000;
    // The source's audio stops 30 samples into frame 10.
    m_reader.audio.resize(1030 * 4);
    ASSERT_EQ(run(), TN_S_OK);
    EXPECT_EQ(m_reader.framesPerAudioRead, 5u);
    EXPECT_EQ(m_reader.audioEntryBytes, 2000);
    EXPECT_EQ(m_reader.audioReads, (std::vector<std::uint32_t>{0, 5, 10}));
    // 1030 samples are 4120 bytes: two full chunks of 2000 and a rest of 120. The plug-in is told
    // the true length of the rest, not the padded one.
    ASSERT_EQ(m_plugin->audioLengths, (std::vector<std::uint32_t>{2000, 2000, 120}));
    // The bytes after a short chunk are silence, not the previous chunk's samples.
    const std::string& last = m_plugin->audioChunks.back();
    EXPECT_EQ(last.substr(0, 120), std::string(120, '\x7f'));
    EXPECT_EQ(last.substr(120), std::string(2000 - 120, '\0'));
}

TEST_F(WriteLoop, OffersWhatThePluginDidNotTakeOnTheNextFrames) {
    m_plugin->asked.audioChunkFrames = 5;
    m_plugin->asked.audioChunkBytes = 2000;
    m_plugin->consumeAtMost = 800;
    ASSERT_EQ(run(), TN_S_OK);
    EXPECT_EQ(m_reader.audioReads, (std::vector<std::uint32_t>{0, 5, 10}));
    // Frames 0-2 take 800, 800, 400 of the first chunk; frames 3 and 4 get nothing.
    EXPECT_EQ(m_plugin->audioFrames, (std::vector<std::uint32_t>{0, 1, 2, 5, 6, 7, 10}));
    // Each offer is what remains of the chunk: 2000, then 1200, then 400. The last chunk covers
    // frames 10 and 11 only, 2 * 400 = 800 bytes, and is taken in one go.
    EXPECT_EQ(m_plugin->audioLengths, (std::vector<std::uint32_t>{2000, 1200, 400, 2000, 1200, 400, 800}));
}

TEST_F(WriteLoop, StopKeepsTheFiles) {
    m_source.duration = 150;
    describe(true, true);
    // The read of frame 100 gives the stop, so frames 0 to 99 have been written by then.
    m_reader.videoCodes.emplace(100, IReaderClip::kStopped);
    halvex::test::CapturedLog log;
    ASSERT_EQ(run(), TN_S_OK);
    EXPECT_EQ(m_plugin->videoFrames.size(), 100u);
    EXPECT_EQ(m_plugin->finishes, std::vector<bool>{true});
    EXPECT_TRUE(written("a.rec"));
    EXPECT_TRUE(log.contains("Transfer stopped after 100 frames"));
    // A stop is a normal end: the result is TN_S_OK, finish gets true and no error is reported.
    EXPECT_FALSE(m_reader.reported(9999));
}

// onAudio selects the read that returns code. kept stands both for the file's survival and for the
// value finish must receive. A report of 0 means that neither a cancel nor an error may be
// reported.
struct EndCase {
    const char* what;
    bool video;
    bool onAudio;
    tnResult code;
    tnResult result;
    bool kept;
    std::int32_t report;
};

class WriteLoopEnds : public WriteLoop, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WriteLoopEnds, TellsAStopFromACancelAndAFailure) {
    const EndCase& c = GetParam();
    // Every case runs as a recording without a fixed end, so the codes for a finished recording
    // can occur too.
    m_source.openEnded = true;
    describe(c.video, true);
    if (c.onAudio) {
        // Audio is read in chunks of one frame, so there is an audio read at frame 4; with chunks
        // of five frames it would be passed over.
        m_reader.audioCodes.emplace(4, c.code);
    } else {
        m_reader.videoCodes.emplace(4, c.code);
    }
    EXPECT_EQ(run(), c.result);
    EXPECT_EQ(written("a.rec"), c.kept);
    EXPECT_EQ(m_plugin->finishes, std::vector<bool>{c.kept});
    if (c.report != 0) {
        ASSERT_FALSE(m_reader.reports.empty());
        EXPECT_EQ(m_reader.reports.back().type, c.report);
        // An error report carries the result code in its value, which is compared as a tnResult.
        // For a cancel only the type is checked.
        if (c.report == 9999) {
            EXPECT_EQ(static_cast<tnResult>(m_reader.reports.back().value), c.result);
        }
    } else {
        EXPECT_FALSE(m_reader.reported(7));
        EXPECT_FALSE(m_reader.reported(9999));
    }
}

// A cancel returns its own code and deletes the output, while a stop or a finished recording
// becomes TN_S_OK and keeps it. TN_S_END_OF_AUDIO_3 appears twice because its meaning depends on
// the video: alone it is a good end, with video it is a failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteLoopEnds,
    ::testing::Values(EndCase{"CancelOnVideo", true, false, IReaderClip::kCancelled, IReaderClip::kCancelled, false, 7},
                      EndCase{"CancelOnAudio", true, true, IReaderClip::kCancelled, IReaderClip::kCancelled, false, 7},
                      EndCase{"StopOnAudio", true, true, IReaderClip::kStopped, TN_S_OK, true, 0},
                      EndCase{"RecordingEndsOnVideo", true, false, IReaderClip::kRecordingFinished, TN_S_OK, true, 0},
                      EndCase{"RecordingEndsOnAudioAlone", false, true, TN_S_END_OF_AUDIO_3, TN_S_OK, true, 0},
                      // With video on, the audio's end of a recording is no end of the transfer.
                      EndCase{"AudioEndWithVideoFails", true, true, TN_S_END_OF_AUDIO_3, TN_S_END_OF_AUDIO_3, false,
                              9999},
                      EndCase{"VideoReadFails", true, false, TN_E_READ, TN_E_READ, false, 9999},
                      EndCase{"AudioReadFails", true, true, TN_E_READ, TN_E_READ, false, 9999}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(WriteLoop, RefusedOverwriteDeletesTheFilesOpenedBefore) {
    // The order matters: a.rec is opened, b.rec is refused, and c.rec is never reached.
    m_plugin->files = {"a.rec", "b.rec", "c.rec"};
    // Created here because b.rec has to be in place before the loop runs.
    fs::create_directories(m_out);
    halvex::test::writeFile(m_out / "b.rec", "someone else's");
    m_destination.serverAttributes = L"PREVENT_OVERWRITE=true;";
    EXPECT_EQ(run(), tnWritePlugin::kCannotOverwrite);
    EXPECT_FALSE(written("a.rec"));
    // The existing file must be neither emptied by opening it nor deleted by the clean-up.
    EXPECT_EQ(halvex::test::readFile(m_out / "b.rec"), "someone else's");
    EXPECT_FALSE(written("c.rec"));
    EXPECT_TRUE(m_reader.videoReads.empty());
    ASSERT_FALSE(m_reader.reports.empty());
    EXPECT_EQ(m_reader.reports.back().type, 9999);
}

TEST_F(WriteLoop, FailedInitialisationIsFinishedAndReported) {
    // initialise returns this after opening a.rec, so the missing file below shows that
    // finish(false) ran and removed it.
    m_plugin->initResult = tnWritePlugin::kUnsupportedOutput;
    EXPECT_EQ(run(), tnWritePlugin::kUnsupportedOutput);
    EXPECT_EQ(m_plugin->finishes, std::vector<bool>{false});
    EXPECT_FALSE(written("a.rec"));
}

TEST_F(WriteLoop, FailedTrailerBecomesTheResult) {
    // The frames themselves go through and finish is told of success; only its own return value
    // fails. The loop has to pass that on as the result and report it, or the host would take a
    // deleted file for a good one.
    m_plugin->finishResult = TN_E_WRITE;
    EXPECT_EQ(run(), TN_E_WRITE);
    EXPECT_FALSE(written("a.rec"));
    ASSERT_FALSE(m_reader.reports.empty());
    EXPECT_EQ(m_reader.reports.back().type, 9999);
    EXPECT_EQ(static_cast<tnResult>(m_reader.reports.back().value), TN_E_WRITE);
}

}  // namespace
