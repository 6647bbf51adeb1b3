// GXF files written from frames of an ffmpeg-made file, judged by ffmpeg and
// read back by our reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeReaderClip.h"
#include "ProfileWritePlugin.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnAudioTimeline.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnFrameInfo.h"
#include "tnGXF.h"
#include "tnGxfComposition.h"

namespace {

namespace fs = std::filesystem;
using halvex::test::run;

// The essence given to tnGxf::create by every read in these tests. It carries only a path; the
// tests never open the file themselves before handing it to the reader.
std::shared_ptr<tnEssenceFile> essenceOn(const fs::path& file) {
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    return essence;
}

// Every video frame of a GXF file through our reader, with its sampling.
struct Frames {
    // One string per frame, used as a plain byte container. Each keeps its own coded length, so
    // the strings differ in size and may hold zero bytes.
    std::vector<std::string> frames;
    // Passed on to description(), so that the writer is told the same video format as the frames
    // it is served.
    tnVS sampling;
    fs::path file;  // the ffmpeg-made file they were read from
};

// Checks with EXPECT throughout, because gtest's ASSERT macros return without a value and so
// cannot stand in a function that returns Frames. A failed parse or read is recorded against the
// running test, and the loop carries on.
Frames readFrames(const fs::path& file) {
    Frames out;
    auto gxf = tnGxf::create(essenceOn(file));
    tnComposition composition(false);
    EXPECT_EQ(gxf->parse(-1, composition), 0);
    composition.getVideoSampling(out.sampling);
    std::vector<std::uint8_t> buffer(composition.getVideoFrameBytes());
    std::vector<std::uint8_t> audio(composition.getAudioBytes(1) + 16);
    for (std::uint32_t n = 0; n < composition.getDuration(); ++n) {
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        tnFrameInfo info;
        EXPECT_TRUE(tnSucceeded(composition.readVideoFrame(n, buffer.data(), &length, &clipLength, &info)));
        // One buffer serves all frames, so only the length bytes just read are copied. Without
        // that bound the tail of a longer earlier frame would end up in a shorter one.
        out.frames.emplace_back(reinterpret_cast<const char*>(buffer.data()), length);
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        composition.readAudio(n, 1, audio.data(), &bytes, timelines);
    }
    return out;
}

// 600 frames of long-GOP MPEG-2 at 25 fps, made once for the suite.
const Frames& sourceFrames() {
    // A function-local static is initialised on the first call and lives until the program ends.
    // WriteRun::write depends on this: its makeFrame lambda holds a reference to the frames. The
    // tests name ffmpeg in HALVEX_NEED_TOOLS before their first call here, and new tests must keep
    // that order.
    static const Frames frames = [] {
        const fs::path file = halvex::test::freshDir("src") / "source.gxf";
        // Made once per machine and kept: encoding takes seconds.
        halvex::test::ffmpegMake({"-f",   "lavfi",      "-i",   "testsrc=size=720x576:rate=25:duration=24",
                                  "-f",   "lavfi",      "-i",   "sine=sample_rate=48000:duration=24",
                                  "-map", "0:v",        "-map", "1:a",
                                  "-c:v", "mpeg2video", "-g",   "12",
                                  "-bf",  "2",          "-b:v", "2M",
                                  "-c:a", "pcm_s16le",  "-f",   "gxf"},
                                 file);
        Frames read = readFrames(file);
        // readFrames leaves this member empty. The 600-frame test needs it to run ffmpeg on the
        // source as well as on our own file.
        read.file = file;
        return read;
    }();
    return frames;
}

// Describes a 25 fps clip with one video track and one audio track per channel. The frames
// argument may also be kUnknownDuration, in which case WriteRun::write must be given the real
// count separately.
compositionInfo description(const tnVS& sampling, std::uint32_t frames, std::uint32_t channels, std::uint32_t bits) {
    compositionInfo info;
    info.name = L"clip";
    info.videoFrameRate = TN_FR_25;
    info.timecodeRate = TN_FR_25;
    info.videoSamplings = {sampling};
    info.videoTrackCount = 1;
    info.duration = frames;
    // Binary-coded decimal, two digits to a byte, with hours in the top byte and frames in the
    // lowest.
    info.startTimecode = 0x10000000;  // 10:00:00:00
    info.channelCount = channels;
    info.audioTrackCount = channels;
    info.outputChannelCount = channels;
    info.bitsPerSample = bits;
    info.audioFrameGroup = 1;
    // 48000 samples a second at 25 fps make 1920 samples a frame, and a group here is one frame.
    // With 4 channels of 24 bits the next line gives 1920 * 4 * 24 / 8 = 23040 bytes.
    info.audioSamplesPerGroup = 1920;
    info.audioBytesPerGroup = 1920 * channels * bits / 8;
    info.byteOrder = 2;
    return info;
}

// Adds a record of progress messages to the fake clip. Only the type of each message is kept, in
// order of arrival, so a test can look at the last one to see how the transfer ended.
class Host : public FakeReaderClip {
public:
    // Not owned. It is null until WriteRun::write points it at its own vector, and progressMessage
    // dereferences it unchecked, so it must be set before the transfer starts.
    std::vector<std::int32_t>* reports = nullptr;
    tnResult progressMessage(std::int32_t type, const std::wstring&, std::uint32_t, bool) override {
        reports->push_back(type);
        return 0;
    }
};

// One transfer with everything it needs and leaves behind: the host, the reported types, the
// output folder and the result. Use a new one for each write, since write() appends to
// samplesBefore and does not clear the reports.
struct WriteRun {
    Host host;
    std::vector<std::int32_t> reports;
    // Each run has a folder of its own, so checks that out.gxf exists or is absent speak of this
    // transfer alone.
    fs::path folder = halvex::test::freshDir("out");
    tnResult result = 0;

    // The host serves the frames the description states, or where it
    // states no length the frames given.
    tnResult write(const compositionInfo& info, const std::wstring& attributes = L"", std::uint32_t frames = 0) {
        host.reports = &reports;
        const Frames& source = sourceFrames();
        // The modulo repeats the 600 source frames if a clip is longer than that: frame 600 would
        // be frame 0 again.
        host.makeFrame = [&source](std::uint32_t n) { return source.frames[n % source.frames.size()]; };
        host.frameCount = frames != 0 ? frames : info.duration;
        tnWriteComposition composition(info);
        // Runs to frameCount inclusive, giving one entry more than there are frames. Entry n is
        // the number of samples ahead of frame n, and the last entry is the total that sizes the
        // audio below.
        for (std::uint32_t n = 0; n <= host.frameCount; ++n) host.samplesBefore.push_back(composition.samplesUpTo64(n));
        // Bytes of one sample across all channels, for example 4 * 24 / 8 = 12.
        host.audioFrameBytes = info.channelCount * info.bitsPerSample / 8;
        host.audio.resize(host.samplesBefore.back() * host.audioFrameBytes);
        // Each byte follows from its index alone, so a test can work out the expected value at any
        // position without keeping the audio. The 600-frame test repeats this formula; change both
        // together.
        for (std::size_t i = 0; i < host.audio.size(); ++i) host.audio[i] = static_cast<char>(i * 7 + i / 5);
        SrvrParam destination;
        std::wstring native = tnUtils::Strings::ToWide(folder.string());
        // The plugin is given the folder with backslashes, while the tests look for the result
        // through the unchanged folder path.
        for (auto& c : native)
            if (c == L'/') c = L'\\';
        destination.path = native;
        destination.file = L"out";
        destination.serverAttributes = attributes;
        result = ProfileWritePlugin().transfer(info, destination, &host);
        return result;
    }
};

// What the tests need of one packet. The members media, track, field and info are filled only for
// type 0xBF and stay 0 for the others, so check the type first where a 0 could mislead.
struct PacketSeen {
    std::uint8_t type;
    std::uint8_t media;
    std::uint8_t track;
    std::uint32_t field;
    std::uint32_t info;
    std::string bytes = {};  // the whole packet's
};

// Walks the file from packet to packet by the length in each header, a big-endian number in bytes
// 6 to 9 that counts from the start of the packet, header included. The walk ends when fewer than
// 16 bytes are left.
std::vector<PacketSeen> packetsOf(const std::string& bytes) {
    std::vector<PacketSeen> packets;
    std::size_t at = 0;
    while (at + 16 <= bytes.size()) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
        const std::uint32_t length = p[6] << 24 | p[7] << 16 | p[8] << 8 | p[9];
        PacketSeen seen{p[5], 0, 0, 0, 0};
        if (p[5] == 0xBF) {
            seen.media = p[16];
            seen.track = p[17];
            seen.field = static_cast<std::uint32_t>(p[18]) << 24 | p[19] << 16 | p[20] << 8 | p[21];
            seen.info = static_cast<std::uint32_t>(p[22]) << 24 | p[23] << 16 | p[24] << 8 | p[25];
        }
        seen.bytes = bytes.substr(at, length);
        packets.push_back(seen);
        // A length below the 16 header bytes cannot lead to a next packet, and 0 would loop for
        // ever. The packet itself has already been added, so it still shows up in the tests'
        // checks.
        if (length < 16) break;
        at += length;
    }
    return packets;
}

TEST(GxfWriting, SixHundredFramesWithFourChannelsOf24Bits) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const Frames& source = sourceFrames();
    ASSERT_EQ(source.frames.size(), 600u);
    WriteRun w;
    ASSERT_EQ(w.write(description(source.sampling, 600, 4, 24)), 0);
    const fs::path file = w.folder / "out.gxf";
    ASSERT_TRUE(fs::exists(file));
    // A successful transfer ends with this message; FailuresLeaveNoFile checks the last message of
    // the other endings.
    EXPECT_EQ(w.reports.back(), IReaderProgress::kMovieInternalName);

    // ffmpeg decodes every frame and says of our file exactly what it says of
    // its own GXF of the same length: its demuxer, asking for a packet header
    // behind the last packet, reports the end of the file it meets there as a
    // failure ("Operation not permitted") once the stream probe has not
    // already read to the end. Short files are read silently (below).
    const auto decoded = run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0", "-f", "null", "-"});
    EXPECT_EQ(decoded.exitCode, 0);
    const auto theirs = run({"ffmpeg", "-v", "error", "-i", source.file.string(), "-map", "0", "-f", "null", "-"});
    // The expected text depends on what ffmpeg said of its own file: silence there demands silence
    // here, and otherwise only the one known message is accepted, with our file's name in it.
    EXPECT_EQ(decoded.err, theirs.err.empty() ? "" : file.string() + ": Operation not permitted\n") << decoded.err;
    // Makes sure the source drew nothing but that same message. Any other complaint about the
    // source would make it useless as a yardstick.
    EXPECT_EQ(theirs.err, theirs.err.empty() ? "" : source.file.string() + ": Operation not permitted\n") << theirs.err;
    const auto streams = run(
        {"ffprobe", "-v", "quiet", "-show_entries", "stream=codec_type", "-of", "default=nw=1:nk=1", file.string()});
    EXPECT_EQ(streams.out, "video\naudio\naudio\naudio\naudio\ndata\n");
    const auto count = run({"ffprobe", "-v", "quiet", "-select_streams", "v:0", "-count_frames", "-show_entries",
                            "stream=nb_read_frames", "-of", "default=nw=1:nk=1", file.string()});
    EXPECT_EQ(count.out, "600\n");

    // The packet sequence.
    const auto packets = packetsOf(halvex::test::readFile(file));
    // The checks below index packets 0 to 2 and the last two, which needs a list of some length;
    // ASSERT stops the test before they read past its end.
    ASSERT_GE(packets.size(), 4u);
    EXPECT_EQ(packets[0].type, 0xBC);
    EXPECT_EQ(packets[1].type, 0xFD);
    EXPECT_EQ(packets[2].media, 8);
    // Counted in fields, two to a frame: 504 fields are 252 frames, the most that one time code
    // packet covers here.
    EXPECT_EQ(packets[2].info, 504u);
    EXPECT_EQ(packets[packets.size() - 2].type, 0xFC);
    EXPECT_EQ(packets.back().type, 0xFB);
    std::vector<std::uint32_t> timecodeFields;
    std::vector<std::uint32_t> mapsBefore;
    std::uint32_t audioPackets = 0;
    std::uint32_t videoPackets = 0;
    bool mapPending = false;
    // Starts behind the first two packets, so that the opening map does not set mapPending and
    // only repeated maps are counted.
    for (std::size_t i = 2; i < packets.size(); ++i) {
        const PacketSeen& p = packets[i];
        if (p.type == 0xBC) mapPending = true;
        if (p.type != 0xBF) continue;
        if (p.media == 8) timecodeFields.push_back(p.field);
        if (p.media == 9) {
            EXPECT_EQ(p.info, 32768u);
            ++audioPackets;
        }
        if (p.media == 12) {
            // Notes the frame number of the first video packet after a map. Field 208, for
            // example, gives frame 104. Clearing the flag afterwards keeps later video packets
            // from being counted for the same map.
            if (mapPending) mapsBefore.push_back(p.field / 2);
            mapPending = false;
            // Holds only if each video packet carries one frame and they come in order without
            // gaps: packet 0 at field 0, packet 1 at field 2, packet 599 at field 1198.
            EXPECT_EQ(p.field, 2 * videoPackets);
            ++videoPackets;
        }
    }
    EXPECT_EQ(videoPackets, 600u);
    // 600 frames are 1200 fields, so packets start at 0, 504 and 1008, and the third covers the
    // remaining 96 frames.
    EXPECT_EQ(timecodeFields, (std::vector<std::uint32_t>{0, 504, 1008}));
    // Maps recur every 100 frames from frame 104 on. The next would fall at 604, beyond the clip.
    EXPECT_EQ(mapsBefore, (std::vector<std::uint32_t>{104, 204, 304, 404, 504}));
    EXPECT_EQ(audioPackets % 4, 0u);
    // Every audio packet states 32768 samples, the last one included, so the total may exceed the
    // clip. 600 * 1920 = 1152000 samples need at least 36 packets per track.
    EXPECT_GE(audioPackets / 4 * 32768u, 600u * 1920);

    // Our reader gives back every frame (padded to four bytes).
    auto gxf = tnGxf::create(essenceOn(file));
    tnComposition composition(false);
    ASSERT_EQ(gxf->parse(-1, composition), 0);
    EXPECT_EQ(composition.getDuration(), 600u);
    EXPECT_EQ(composition.getAudioTrackCount(), 4u);
    EXPECT_EQ(composition.getStartTimecode().toText(), L"10:00:00:00");
    std::vector<std::uint8_t> buffer(composition.getVideoFrameBytes());
    std::vector<std::uint8_t> audio(composition.getAudioBytes(1));
    for (std::uint32_t n = 0; n < 600; ++n) {
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        tnFrameInfo info;
        ASSERT_TRUE(tnSucceeded(composition.readVideoFrame(n, buffer.data(), &length, &clipLength, &info))) << n;
        std::string expected = source.frames[n];
        // Rounds up to a multiple of four and fills with zeros: 1001 bytes become 1004, and 1004
        // stay 1004.
        expected.resize((expected.size() + 3) / 4 * 4, '\0');
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), length), expected) << "frame " << n;
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        ASSERT_EQ(composition.readAudio(n, 1, audio.data(), &bytes, timelines), 0) << n;
        ASSERT_EQ(bytes, 4u * 1920 * 3);
        // Channel 2 of sample 0 of this frame, as the host interleaved it.
        const std::size_t interleavedAt = (std::size_t(n) * 1920 * 4 + 2) * 3;
        // The reader returns the channels one after another, 1920 samples of 3 bytes each, so
        // channel 2 (counted from 0) begins at byte 11520. The host held them interleaved: for
        // frame 1 the same sample lies at (1920 * 4 + 2) * 3 = 23046. The cast cuts the sum to a
        // byte just as the fill in write() did.
        ASSERT_EQ(audio[2 * 1920 * 3], static_cast<std::uint8_t>(interleavedAt * 7 + interleavedAt / 5)) << n;
    }
}

// A source that states no length (a transport stream) ends where its frames
// do: the first map, every map repeated among the packets, the UMF and a
// time code packet of fewer frames than one holds all count the frames
// written, as ffprobe, mediainfo and our reader read them.
TEST(GxfWriting, ASourceOfNoStatedLengthStatesTheFramesWritten) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
    // Both lengths stay below the 252 frames of a full time code packet. 30 also ends before the
    // first repeated map at frame 104, while 250 passes those at 104 and 204.
    for (const std::uint32_t frames : {30u, 250u}) {
        SCOPED_TRACE(frames);
        WriteRun w;
        ASSERT_EQ(
            w.write(description(sourceFrames().sampling, tnBaseComposition::kUnknownDuration, 2, 16), L"", frames), 0);
        const fs::path file = w.folder / "out.gxf";
        const auto probed = run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_read_frames:format=duration", "-of", "default=nw=1:nk=1", file.string()});
        char seconds[32];
        // Six decimals, to match ffprobe's text exactly: 30 frames give 1.200000 and 250 give
        // 10.000000.
        std::snprintf(seconds, sizeof seconds, "%.6f", frames / 25.0);
        EXPECT_EQ(probed.out, std::to_string(frames) + "\n" + seconds + "\n");
        const auto info = run({"mediainfo", "--Inform=General;%Duration%", file.string()});
        // In milliseconds, 40 to a frame at 25 fps: 1200 and 10000.
        EXPECT_EQ(info.out, std::to_string(frames * 40) + "\n");
        auto gxf = tnGxf::create(essenceOn(file));
        tnComposition composition(false);
        ASSERT_EQ(gxf->parse(-1, composition), 0);
        EXPECT_EQ(composition.getDuration(), frames);

        const auto packets = packetsOf(halvex::test::readFile(file));
        ASSERT_GE(packets.size(), 3u);
        ASSERT_EQ(packets[0].type, 0xBC);
        std::size_t maps = 0;
        for (const PacketSeen& p : packets) {
            if (p.type != 0xBC) continue;
            // Comparing whole packets shows that the repeated maps state the same length as the
            // first. EXPECT_TRUE keeps the binary contents out of a failure message.
            EXPECT_TRUE(p.bytes == packets[0].bytes) << "map " << maps;
            ++maps;
        }
        EXPECT_EQ(maps, frames > 200 ? 3u : 1u);
        EXPECT_EQ(packets[2].media, 8);
        // 60 fields for 30 frames and 500 for 250, not the 504 of a full packet.
        EXPECT_EQ(packets[2].info, 2 * std::min(frames, 252u));
    }
}

TEST(GxfWriting, FailuresLeaveNoFile) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const Frames& source = sourceFrames();
    // One way to fail. The change may alter the description, which the writer can refuse, or the
    // host, which can fail during the transfer.
    struct Case {
        const char* what;
        std::function<void(compositionInfo&, WriteRun&)> change;
        std::wstring attributes;
        tnResult code;
    };
    const std::vector<Case> cases = {
        {"Dolby E of 16-bit audio", [](compositionInfo& info, WriteRun&) { info.bitsPerSample = 16; },
         L"SRC_DOLBY_E=1;", TN_E_DOLBY_E_WRITE},
        {"SD MPEG-2 at 50 fps", [](compositionInfo& info, WriteRun&) { info.videoFrameRate = TN_FR_50; }, L"",
         TN_E_FRAME_RATE},
        {"IMX at 45 Mb/s",
         [](compositionInfo& info, WriteRun&) {
             info.videoSamplings[0].set(tnAttributeKeys::kBrand, L"imx");
             info.videoSamplings[0].set(tnAttributeKeys::kBitRate, 45000000);
         },
         L"", TN_E_VIDEO_TYPE_UNSUPPORTED},
        {"two data tracks", [](compositionInfo& info, WriteRun&) { info.dataSamplings.resize(2); }, L"",
         TN_E_ANC_TRACK_COUNT},
        {"cancel at frame 10",
         [](compositionInfo&, WriteRun& w) {
             // Frames 10 and 20 lie inside the 30-frame clip, so this case and the next end a
             // transfer in the middle. A shorter clip would never reach them.
             w.host.videoCodes.insert({10, TN_S_CANCELLED});
         },
         L"", TN_S_CANCELLED},
        {"a host failure",
         [](compositionInfo&, WriteRun& w) {
             w.host.videoCodes.insert({20, TN_E_READ});
         },
         L"", TN_E_READ},
    };
    for (const Case& c : cases) {
        WriteRun w;
        // Built anew for each case and writable as it stands, so the result comes from the one
        // change made to it.
        compositionInfo info = description(source.sampling, 30, 2, 24);
        c.change(info, w);
        EXPECT_EQ(w.write(info, c.attributes), c.code) << c.what;
        EXPECT_FALSE(fs::exists(w.folder / "out.gxf")) << c.what;
        // Must come before back(), which is undefined on an empty vector.
        ASSERT_FALSE(w.reports.empty()) << c.what;
        EXPECT_EQ(w.reports.back(),
                  c.code == TN_S_CANCELLED ? IReaderProgress::kMovieCancelled : IReaderProgress::kReportError)
            << c.what;
    }
}

TEST(GxfWriting, DolbyEChannelsAndAncillaryData) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    WriteRun w;
    compositionInfo info = description(sourceFrames().sampling, 30, 4, 24);
    info.dataSamplings.resize(1);
    info.dataSamplings[0].set(tnAttributeKeys::kAuxTrackType, 2);
    ASSERT_EQ(w.write(info, L"SRC_DOLBY_E=1;"), 0);
    const auto packets = packetsOf(halvex::test::readFile(w.folder / "out.gxf"));
    // The sets reduce the many packets of a track to its number. A type that never occurs yields
    // an empty set below and so fails the comparison.
    std::map<std::uint8_t, std::set<std::uint8_t>> tracksOfType;
    std::vector<std::uint32_t> ancFields;
    std::vector<std::uint32_t> ancCounts;
    for (const PacketSeen& p : packets) {
        if (p.type != 0xBF) continue;
        tracksOfType[p.media].insert(p.track);
        if (p.media == 21) {
            ancFields.push_back(p.field);
            ancCounts.push_back(p.info);
        }
    }
    // Track numbers start at 1 and run on across the types: with the attribute set, channels 1 and
    // 2 stay type 9 and channels 3 and 4 become type 18. The ancillary track follows as 5 and the
    // time code as 6.
    EXPECT_EQ(tracksOfType[9], (std::set<std::uint8_t>{1, 2}));
    EXPECT_EQ(tracksOfType[18], (std::set<std::uint8_t>{3, 4}));
    EXPECT_EQ(tracksOfType[21], (std::set<std::uint8_t>{5}));
    EXPECT_EQ(tracksOfType[8], (std::set<std::uint8_t>{6}));
    // 30 frames: records of frames 0-6, 7-13, 14-20, 21-27 and 28-29.
    EXPECT_EQ(ancFields, (std::vector<std::uint32_t>{0, 14, 28, 42, 56}));
    // Counted in fields like the positions above: 7 frames make 14, and the last record, starting
    // at frame 28 and so at field 56, has 2 frames and states 4.
    EXPECT_EQ(ancCounts, (std::vector<std::uint32_t>{14, 14, 14, 14, 4}));
}

TEST(GxfWriting, NoExtensionAttribute) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    WriteRun w;
    // The attribute changes only the file name, so both names are checked: out must be there and
    // out.gxf must not.
    ASSERT_EQ(w.write(description(sourceFrames().sampling, 12, 1, 16), L"SEACHANGE_NO_FILE_EXTENSION=1;"), 0);
    EXPECT_TRUE(fs::exists(w.folder / "out"));
    EXPECT_FALSE(fs::exists(w.folder / "out.gxf"));
}

TEST(GxfWriting, ShortFilesAreReadSilently) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    // The two channel counts give files with different numbers of audio tracks; at 12 frames,
    // neither may draw a message from ffmpeg.
    for (const std::uint32_t channels : {1u, 4u}) {
        WriteRun w;
        ASSERT_EQ(w.write(description(sourceFrames().sampling, 12, channels, 24)), 0);
        const fs::path file = w.folder / "out.gxf";
        const auto decoded = run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0", "-f", "null", "-"});
        EXPECT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(decoded.err, "") << channels;
    }
}

// The start timecode with frames in it, as ffmpeg reads it from the map's
// time-code track and from the UMF, and as our reader reads it back.
TEST(GxfWriting, StartTimecodeWithFrames) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    WriteRun w;
    compositionInfo info = description(sourceFrames().sampling, 12, 2, 16);
    // The low byte is read as decimal digits, so 0x12 is frame 12 and not 18. It must stay below
    // 25 to be a valid frame number at this rate.
    info.startTimecode = 0x10000012;  // 10:00:00:12
    ASSERT_EQ(w.write(info), 0);
    const fs::path file = w.folder / "out.gxf";
    const auto tags = run({"ffprobe", "-v", "error", "-show_entries", "format_tags=timecode_at_mark_in", "-of",
                           "default=nw=1:nk=1", file.string()});
    EXPECT_EQ(tags.out, "10:00:00:12\n");
    auto gxf = tnGxf::create(essenceOn(file));
    tnComposition composition(false);
    ASSERT_EQ(gxf->parse(-1, composition), 0);
    EXPECT_EQ(composition.getStartTimecode().toText(), L"10:00:00:12");
}

}  // namespace
