// The file-server writer's one-file MXF output as the engine uses it: the
// module loaded by name, interface 4, a destination and a reader serving the
// frames of ffmpeg-made essence. ffprobe, ffmpeg's framemd5, mediainfo and
// GStreamer's demuxer judge the files; captions inserted into the ANC track
// are read back with our ANC decoder, and captured ones with the SCC reader.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "ANCDecoder.h"
#include "CaptionDistributionPacket.h"
#include "Module.h"
#include "MxfWriteSupport.h"
#include "RecordingReader.h"
#include "SCCFile.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "TransferBuffer.h"
#include "WriterModule.h"
#include "tnAttributeKeys.h"
#include "tnEPIBase.h"
#include "tnGFSWriterPlugin.h"
#include "tnTimecode.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnWriteComposition.h"

namespace {

namespace fs = std::filesystem;
namespace test = halvex::test;
using halvex::test::mxfwrite::decodedHashes;
using halvex::test::mxfwrite::expectMxfdemuxReadsFrames;
using halvex::test::mxfwrite::packetsOf;

// Writes MXF files through the plug-in and checks them against the raw essence they were made
// from. makeMxfSource turns an EssenceKind into essence, tone, description and a RecordingReader;
// each test adds a wrapper word and an attribute string, calls write and judges the file by name.
// Pictures are compared as decoded hashes, while elementsOf and field1Pairs dig captions out of
// the file's KLVs. A source can serve several writes, but its description, messages and planned
// codes carry over, so tests that reuse one restore or clear them in between.
struct EssenceKind {
    const char* name;
    const char* size;
    std::vector<std::string> video;
    const char* rawFormat;
    tnVS (*sampling)();
    std::uint32_t frames;
    std::uint32_t channels;
    std::uint32_t bits;
};

// EssenceKind holds a pointer to such a function, so a sampling is built when makeMxfSource calls
// it and not during static initialisation. The values have to be kept in step by hand with the
// ffmpeg options of the same kind.
tnVS dv25Sampling() { return tnVideoSampling2::makeDV25_625(L"interlace", false); }
tnVS imx50Sampling() { return tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608); }
tnVS xdcamHdSampling() { return tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 12, 1080); }

const EssenceKind kDv25{"dv25", "720x576", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}, "dv", dv25Sampling, 10, 2, 16};
// The picture is made 608 lines high to agree with imx50Sampling, which states both 576 and 608.
const EssenceKind kImx50{"imx50", "720x608", halvex::test::mxfwrite::kImx, "mpeg2video", imx50Sampling, 10, 4, 24};
// The group length of 12 appears here and in xdcamHdSampling and has to be the same in both. The
// 24 frames make two such groups.
const EssenceKind kXdcamHd{
    "xdcamhd",
    "1920x1080",
    {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g", "12", "-bf", "2", "-b:v", "8M", "-flags", "+ildct"},
    "mpeg2video",
    xdcamHdSampling,
    24,
    4,
    24};

struct MxfSource {
    fs::path essence;
    compositionInfo info;
    // Owned here and lent to the writer as a plain pointer, so the source has to outlive each
    // write.
    std::unique_ptr<RecordingReader> reader = std::make_unique<RecordingReader>();
};

// Pictures and a tone by ffmpeg, served by the reader, and their description
// as the engine gives it (start 10:00:00:00 at 25 frames per second).
MxfSource makeMxfSource(const fs::path& folder, const EssenceKind& kind) {
    MxfSource s;
    s.essence = folder / (std::string(kind.name) + "." + kind.rawFormat);
    std::vector<std::string> arguments = test::ffmpegPattern(kind.size, "25", "2");
    // Caps the pattern at the number of frames the kind asks for, whatever its length in seconds.
    arguments.insert(arguments.end(), {"-frames:v", std::to_string(kind.frames)});
    arguments.insert(arguments.end(), kind.video.begin(), kind.video.end());
    arguments.insert(arguments.end(), {"-f", kind.rawFormat});
    test::ffmpegMake(arguments, s.essence);
    s.reader->frames = packetsOf(s.essence);

    compositionInfo& info = s.info;
    info.name = L"clip";
    info.videoSamplings = {kind.sampling()};
    info.videoFrameRate = TN_FR_25;
    info.timecodeRate = TN_FR_25;
    // One hex digit per decimal digit, two each for hours, minutes, seconds and frames. The
    // caption test relies on this start to turn 10:00:00:03 into frame 3.
    info.startTimecode = 0x10000000;
    info.videoTrackCount = 1;
    // Taken from the packets actually made, so the description cannot promise more frames than the
    // reader holds.
    info.duration = static_cast<std::uint32_t>(s.reader->frames.size());
    info.channelCount = kind.channels;
    info.outputChannelCount = kind.channels;
    info.audioTrackCount = 1;
    info.bitsPerSample = kind.bits;
    info.byteOrder = 2;
    info.audioFrameGroup = 1;
    // 48000 / 25 samples for a group of one frame.
    info.audioSamplesPerGroup = 1920;
    const std::uint32_t bytes = kind.bits / 8;
    const fs::path pcm = folder / (std::string(kind.name) + ".pcm");
    // One second is 48000 samples, which covers the longest kind: 24 frames need 46080. The sample
    // format has to follow the kind's bits, as the description already states them.
    test::ffmpegMake({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac",
                      std::to_string(kind.channels), "-f", kind.bits == 24 ? "s24le" : "s16le"},
                     pcm);
    s.reader->audio = test::readFile(pcm);
    // One sample of each channel: 4 channels at 24 bits make 12 bytes, 2 at 16 bits make 4.
    s.reader->audioFrameBytes = kind.channels * bytes;
    tnWriteComposition cadence(info);
    // Runs four entries past the end, so a lookup slightly beyond the last frame still finds a
    // value. Ten frames give 15 entries, 0 to 14.
    for (std::uint32_t n = 0; n <= info.duration + 4; ++n) s.reader->samplesBefore.push_back(cadence.samplesUpTo64(n));
    return s;
}

// Changes the description in place and adds another track on every call, so a source reused across
// cases needs its earlier info put back.
void addAncTrack(compositionInfo& info) {
    tnAuxDataSampling anc;
    anc.set(tnAttributeKeys::lowered(L"auxtracktype"), 2);
    info.dataSamplings.push_back(anc);
}

// The values of every KLV of the file whose key starts with the prefix.
std::vector<std::string> elementsOf(const fs::path& file, const std::string& keyPrefix) {
    const std::string bytes = test::readFile(file);
    std::vector<std::string> values;
    std::size_t at = 0;
    // The smallest step is a 16-byte key and one length byte; a shorter rest ends the walk.
    while (at + 17 <= bytes.size()) {
        const std::string key = bytes.substr(at, 16);
        std::size_t length = static_cast<std::uint8_t>(bytes[at + 16]);
        std::size_t head = 17;
        // With the top bit set, the low seven bits give the number of length bytes that follow,
        // highest first. The bytes 83 00 12 34 mean a length of 0x1234 = 4660 and a head of 20
        // bytes.
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            // More than eight bytes would not fit the length, and bytes past the end must not be
            // read. Either ends the walk, and the values found so far are returned.
            if (count > 8 || at + 17 + count > bytes.size()) break;
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = length << 8 | static_cast<std::uint8_t>(bytes[at + 17 + i]);
            head += count;
        }
        // Compared with what is left by subtraction, because adding a huge length to the position
        // could wrap round and pass. The checks above keep at + head within the file, so the
        // subtraction cannot go below zero.
        if (length > bytes.size() - at - head) break;
        // An element of length zero adds an empty string, so the result still has one entry for
        // each element found.
        if (key.compare(0, keyPrefix.size(), keyPrefix) == 0) values.push_back(bytes.substr(at + head, length));
        at += head + length;
    }
    return values;
}

// Fifteen of the key's sixteen bytes, so elementsOf accepts whatever the last one is. The length
// is passed along with the bytes.
const std::string kAncElementKey("\x06\x0E\x2B\x34\x01\x02\x01\x01\x0D\x01\x03\x01\x17\x01\x02", 15);

// The field-1 pairs the caption packets of the ANC elements carry, by frame;
// blank pairs (0x80 0x80) are left out.
std::map<std::uint32_t, std::pair<int, int>> field1Pairs(const std::vector<std::string>& elements) {
    std::map<std::uint32_t, std::pair<int, int>> pairs;
    // The index of an element serves as its frame number, which holds only if every frame has one.
    // The caption test checks the count first.
    for (std::uint32_t frame = 0; frame < elements.size(); ++frame) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(elements[frame].data());
        const auto line = ANCDecoder(data, elements[frame].size()).findCaptionLine();
        // A frame without a caption line gets no entry, so the map lists only frames that carry
        // something.
        if (!line) continue;
        for (const ANCPacket& p : line->packets) {
            if (p.did != CaptionDistributionPacket::kDid || p.sdid != CaptionDistributionPacket::kSdid) continue;
            CaptionDistributionPacket packet;
            EXPECT_TRUE(packet.parse(p.data, p.dataCount));
            for (const auto& entry : packet.ccData()) {
                // A pair is dropped only when both bytes are 0x80; one such byte beside a real one
                // is kept. A later field-1 pair in the same frame would replace an earlier one.
                if (entry.valid && entry.type == CaptionDistributionPacket::kField1 &&
                    (entry.byte1 != 0x80 || entry.byte2 != 0x80))
                    pairs[frame] = {entry.byte1, entry.byte2};
            }
        }
    }
    return pairs;
}

class GFSWriterMxf : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-inspect-1.0");
        m_folder = halvex::test::freshDir("gfsmxf");
    }

    SrvrParam destination(std::uint32_t wrapper, const std::wstring& attributes = L"") {
        // The last argument is the prefix the writer puts before the file name in its messages,
        // which the tests compare in full.
        return gfs_test::folderDestination(m_folder / "out", wrapper, attributes, L"dyn\\");
    }

    tnResult write(MxfSource& source, SrvrParam& d) {
        return gfs_test::writeWithPlugin(source.info, d, source.reader.get());
    }

    static std::string mediainfo(const fs::path& file) {
        // Joins three properties with bars into one line, such as "MXF|OP-1a|Closed / Complete",
        // so container, pattern and header state are checked together. The line end is part of the
        // expected text.
        return test::run({"mediainfo", "--Inform=General;%Format%|%Format_Profile%|%Format_Settings%", file.string()})
            .out;
    }

    fs::path m_folder;
};

// Each flavour: wrapper word and attributes, the source, what mediainfo says.
struct Flavour {
    // Serves as the trace text and as the name of the file written, so each flavour needs its own.
    const char* name;
    std::uint32_t wrapper;
    const wchar_t* attributes;
    const EssenceKind* kind;
    const char* mediainfo;
    // The first sound stream decodes as the source's channels.
    bool soundAsMade = false;
    // GStreamer's demuxer reads the file to its end, every frame. Not the
    // Legacy layout: each track's file package names the one body stream of
    // all of them, which the demuxer takes for the first package's alone.
    bool gstreamerReads = true;
};

TEST_F(GFSWriterMxf, PlainD10AndXdcamFilesDecodeAsTheirSource) {
    // Rows that end after the mediainfo text keep the defaults: sound not compared, GStreamer's
    // check made.
    const Flavour flavours[] = {
        {"plain", 0x80, L"MXF_CLOSED_HEADER=yes;", &kDv25, "MXF|OP-1a|Closed / Complete\n"},
        {"d10", 0x40, L"", &kImx50, "MXF|OP-1a|Closed / Complete\n"},
        {"xdcam", 0x20000, L"MXF_PRESET=XDCAM;", &kXdcamHd, "MXF|OP-1a|Closed / Complete\n"},
        {"xdcamplain", 0x80, L"MXF_PRESET=XDCAM;MXF_CLOSED_HEADER=1;", &kXdcamHd, "MXF|OP-1a|Closed / Complete\n"},
        // No closed header asked for.
        {"spine", 0x80, L"MXF_PRESET=OP1A-SPINE;", &kDv25, "MXF|OP-1a|Open / Complete\n", false, false},
        // AS-11 picture levels for SD: the XDCAM-style writer with AES3 sound.
        {"as11sd", 0x20000, L"MXF_PRESET=FOR_AS_11_DPP;", &kImx50, "MXF|OP-1a|Closed / Complete\n", true},
    };
    for (const Flavour& f : flavours) {
        SCOPED_TRACE(f.name);
        // Made anew for each flavour, so the reader's list of messages starts empty and the count
        // of three below belongs to this write alone.
        MxfSource source = makeMxfSource(m_folder, *f.kind);
        ASSERT_FALSE(source.reader->frames.empty());
        SrvrParam d = destination(f.wrapper, f.attributes);
        d.file = tnUtils::Strings::ToWide(f.name);
        ASSERT_EQ(write(source, d), TN_S_OK);
        const fs::path written = m_folder / "out" / (std::string(f.name) + ".mxf");
        ASSERT_TRUE(fs::exists(written));
        EXPECT_EQ(decodedHashes(written, "0:v:0"), decodedHashes(source.essence, "0:v:0"));
        EXPECT_EQ(mediainfo(written), f.mediainfo);
        if (f.gstreamerReads) expectMxfdemuxReadsFrames(written, source.info.duration);
        if (f.soundAsMade) {
            const auto sound =
                test::run({"ffmpeg", "-v", "error", "-i", written.string(), "-map", "0:a:0", "-f", "s24le", "-"});
            // Three bytes per sample, so the check suits 24-bit kinds. For the IMX source it is 10
            // * 1920 * 4 * 3 = 230400 bytes, and the tone, being longer, is cut to that before
            // comparing.
            const std::size_t bytes = std::size_t{source.info.duration} * 1920 * f.kind->channels * 3;
            EXPECT_TRUE(sound.out == source.reader->audio.substr(0, bytes)) << sound.out.size() << " of " << bytes;
        }
        // The movie's name before the essence, again and the clip after it.
        const auto& m = source.reader->messages;
        // The entries are indexed below, so the count has to stop the test if it is wrong.
        ASSERT_EQ(m.size(), 3u);
        const std::wstring clip = L"dyn\\" + d.file.str() + L".mxf";
        EXPECT_EQ(m[0].type, 5);
        EXPECT_EQ(m[0].text, clip);
        EXPECT_EQ(m[1].type, 5);
        EXPECT_EQ(m[2].type, 4);
        EXPECT_EQ(m[2].text, clip);
    }
}

TEST_F(GFSWriterMxf, SccCaptionsGoIntoTheAncTrackAndAreCapturedAgain) {
    fs::create_directories(m_folder / "scc");
    // Kept apart from the header because the capture is searched for exactly this text. Each entry
    // is one pair, at frames 1, 3 and 6 after the start timecode.
    const std::string lines = "10:00:00:01\t9420\r\n\r\n10:00:00:03\t94ae\r\n\r\n10:00:00:06\t942f\r\n\r\n";
    test::writeFile(m_folder / "scc" / "clip.scc", "Scenarist_SCC V1.0\r\n\r\n" + lines);
    // The configuration names only a folder, so the side-car has to bear the clip's name,
    // clip.scc. Field 2 is switched off with none.
    test::writeFile(m_folder / "insert.ini",
                    "[SCC_Source_FOlders]\nCC_FIELD_1=" + (m_folder / "scc").string() + "\nCC_FIELD_2=none\n");
    // Keyed by frame from the start of the movie, with 9420 in the side-car split into 0x94 and
    // 0x20.
    const std::map<std::uint32_t, std::pair<int, int>> expected{
        {1, {0x94, 0x20}}, {3, {0x94, 0xAE}}, {6, {0x94, 0x2F}}};
    // The XDCAM-style writer (one file package) and the Legacy one (a package
    // per track).
    const std::pair<std::uint32_t, const wchar_t*> writers[] = {{0x20000, L""}, {0x80, L"MXF_PRESET=OP1A-SPINE;"}};
    for (const auto& [wrapper, preset] : writers) {
        SCOPED_TRACE(wrapper);
        MxfSource source = makeMxfSource(m_folder, kDv25);
        addAncTrack(source.info);
        // One folder per writer, captured131072 and captured128, so the second pass cannot be
        // satisfied by the first one's capture.
        const fs::path captureFolder = m_folder / ("captured" + std::to_string(wrapper));
        fs::create_directories(captureFolder);
        test::writeFile(m_folder / "capture.ini",
                        "[ClosedCaptions]\nField1CaptureFolder=" + captureFolder.string() + "\n");
        // The attributes are joined as text, so each part has to end in a semicolon, the preset
        // included.
        SrvrParam d =
            destination(wrapper, std::wstring(preset) + L"MXF_SCC_INSERT=" + (m_folder / "insert.ini").wstring() +
                                     L";SCC_CAPTURE=" + (m_folder / "capture.ini").wstring() + L";");
        d.file = L"clip";
        ASSERT_EQ(write(source, d), TN_S_OK);
        const fs::path written = m_folder / "out" / "clip.mxf";
        EXPECT_EQ(decodedHashes(written, "0:v:0"), decodedHashes(source.essence, "0:v:0"));
        EXPECT_EQ(mediainfo(written), "MXF|OP-1a|Open / Complete\n");
        // Not the Legacy layout (see PlainD10AndXdcamFilesDecodeAsTheirSource).
        if (wrapper == 0x20000) expectMxfdemuxReadsFrames(written, source.info.duration);

        const auto elements = elementsOf(written, kAncElementKey);
        // Frames without a caption must have an element as well; this is what lets field1Pairs
        // take the index for the frame.
        ASSERT_EQ(elements.size(), source.info.duration);
        // The whole map is compared, so a pair on a frame that should have none fails just as a
        // missing one does.
        EXPECT_EQ(field1Pairs(elements), expected);

        const fs::path captured = captureFolder / "clip.scc";
        ASSERT_TRUE(fs::exists(captured));
        // The side-car's own lines come back.
        EXPECT_NE(test::readFile(captured).find(lines), std::string::npos) << test::readFile(captured);
        SCCFile scc;
        ASSERT_TRUE(scc.load(captured.wstring(), TN_FR_25));
        for (const auto& [frame, pair] : expected) {
            std::uint8_t b1 = 0;
            std::uint8_t b2 = 0;
            // The timecode is built from a frame count: ten hours at 25 per second are 900000
            // frames, so frame 3 is asked for as 900003.
            ASSERT_TRUE(scc.pairAt(tnTimecode(10 * 3600 * 25 + frame, TN_FR_25), b1, b2)) << frame;
            EXPECT_EQ(std::make_pair(int{b1}, int{b2}), pair) << frame;
        }
        // Both passes write clip.mxf. Removing it keeps the next pass from being judged on this
        // one's file.
        fs::remove(written);
    }
}

TEST_F(GFSWriterMxf, DataTracksAreLeftOutOnRequest) {
    MxfSource source = makeMxfSource(m_folder, kDv25);
    addAncTrack(source.info);
    // The run without the attribute shows that the track is normally there, which gives the count
    // of zero in the second run its meaning.
    for (const bool discard : {false, true}) {
        SrvrParam d = destination(0x20000, discard ? L"DISCARD_DATA_TRACKS=yes;" : L"");
        d.file = discard ? L"discarded" : L"kept";
        ASSERT_EQ(write(source, d), TN_S_OK);
        const fs::path written = m_folder / "out" / (discard ? "discarded.mxf" : "kept.mxf");
        // An absent data frame is an empty element: every package has one.
        EXPECT_EQ(elementsOf(written, kAncElementKey).size(), discard ? 0u : source.info.duration);
        EXPECT_EQ(decodedHashes(written, "0:v:0"), decodedHashes(source.essence, "0:v:0"));
        expectMxfdemuxReadsFrames(written, source.info.duration);
    }
}

TEST_F(GFSWriterMxf, CaptionSetUpThatCannotWorkWritesNothing) {
    MxfSource source = makeMxfSource(m_folder, kDv25);
    // A readable configuration that names no folder for either field. The rows that use it are
    // refused for their wrapper or their missing track, while the third row points at a file that
    // does not exist.
    test::writeFile(m_folder / "insert.ini", "[SCC_Source_FOlders]\nCC_FIELD_1=none\nCC_FIELD_2=none\n");
    const std::wstring insert = L"MXF_SCC_INSERT=" + (m_folder / "insert.ini").wstring() + L";";
    struct Case {
        std::uint32_t wrapper;
        std::wstring attributes;
        bool anc;
        tnResult result;
    };
    // Each row has one reason to fail and its own code. The last involves no captions at all: its
    // two audio attributes contradict each other.
    const Case cases[] = {
        // The plain writer has no ANC track to put captions into.
        {0x80, insert, true, tnGFSWriterPlugin::kCaptionLegacyMxf},
        {0x20000, insert, false, tnGFSWriterPlugin::kCaptionNoAncTrack},
        {0x20000, L"MXF_SCC_INSERT=" + (m_folder / "missing.ini").wstring() + L";", true, TN_E_SCC_CONFIGURATION},
        {0x80, L"KEEP_SRC_AUDIO_ENDIAN=1;AUDIO_FILE_TYPE=BWF;", false, tnGFSWriterPlugin::kMxfConflictingAudio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(c.attributes));
        // Saved before the track is added and put back at the end of the loop. Otherwise the
        // second row, which needs a description without an ANC track, would inherit the first
        // row's.
        compositionInfo info = source.info;
        if (c.anc) addAncTrack(source.info);
        SrvrParam d = destination(c.wrapper, c.attributes);
        EXPECT_EQ(write(source, d), c.result);
        EXPECT_FALSE(fs::exists(m_folder / "out" / "clip.mxf"));
        source.info = info;
    }
}

TEST_F(GFSWriterMxf, ACancelDeletesTheFileAndTheBareNameIsWritten) {
    MxfSource source = makeMxfSource(m_folder, kDv25);
    // Frame 4 of 10, so the cancel comes in the middle of the transfer.
    source.reader->videoCodes.emplace(4, IReaderClip::kCancelled);
    SrvrParam d = destination(0x80, L"SEACHANGE_NO_FILE_EXTENSION=1;");
    EXPECT_EQ(write(source, d), IReaderClip::kCancelled);
    // The attribute takes the extension away, so the file to look for is plain clip. With the
    // usual name this check would pass whatever was left behind.
    EXPECT_FALSE(fs::exists(m_folder / "out" / "clip"));
    EXPECT_TRUE(source.reader->sent(7));

    // The spine writers (Legacy and XDCAM style) end the same way.
    for (const auto& [wrapper, preset] :
         {std::pair<std::uint32_t, const wchar_t*>{0x80, L"MXF_PRESET=OP1A-SPINE;"}, {0x20000, L""}}) {
        SCOPED_TRACE(wrapper);
        // Cleared so that the cancel message found below can only come from this run and not from
        // the one before.
        source.reader->messages.clear();
        // Put in again for each run that is to be cancelled. The last write adds none and is
        // expected to succeed with the same reader.
        source.reader->videoCodes.emplace(4, IReaderClip::kCancelled);
        SrvrParam spine = destination(wrapper, preset);
        EXPECT_EQ(write(source, spine), IReaderClip::kCancelled);
        EXPECT_FALSE(fs::exists(m_folder / "out" / "clip.mxf"));
        EXPECT_TRUE(source.reader->sent(7));
    }

    source.reader->messages.clear();
    // Uses the first destination again, with the bare name, to show that a cancelled transfer does
    // not stand in the way of a complete one.
    ASSERT_EQ(write(source, d), TN_S_OK);
    const fs::path written = m_folder / "out" / "clip";
    ASSERT_TRUE(fs::exists(written));
    EXPECT_FALSE(fs::exists(m_folder / "out" / "clip.mxf"));
    EXPECT_EQ(decodedHashes(written, "0:v:0"), decodedHashes(source.essence, "0:v:0"));
    expectMxfdemuxReadsFrames(written, source.info.duration);
    EXPECT_EQ(source.reader->messages.back().text, L"dyn\\clip");
}

}  // namespace
