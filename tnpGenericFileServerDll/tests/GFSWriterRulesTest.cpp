// The file-server writer's choices: output by wrapper word, the audio rules,
// the AAC rates and the disk-space estimate.
#include <gtest/gtest.h>

#include <optional>

#include "CapturedLog.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnGFSWriterPlugin.h"
#include "tnVideoSampling2DV.h"
#include "tnWriteComposition.h"

namespace {

using Output = tnGFSWriterPlugin::Output;

// A wrapper word and the output it must select.
struct WrapperCase {
    std::uint32_t word;
    Output output;
};

TEST(GFSWriterSelection, WrapperWordPicksTheOutput) {
    // Bits are judged together, not one by one. 0x1 alone is OP-Atom and 0x2 alone is a MOV, but
    // 0x3 is MXF, and 0x41 is MXF because of its 0x40. Two container bits that exclude each other,
    // MP4 and MOV in 0x800002, select nothing instead of letting one win.
    const WrapperCase cases[] = {
        {0x00000001, Output::OpAtom},     {0x00000041, Output::Mxf},
        {0x00000003, Output::Mxf},        {0x00000040, Output::Mxf},
        {0x00400000, Output::Mxf},        {0x00000002, Output::Mov},
        {0x00800000, Output::Mp4},        {0x00100000, Output::ReferenceMovie},
        {0x00080000, Output::Gxf},        {0x00002000, Output::Wav},
        {0x00000400, Output::MpegTS},     {0x00000800, Output::MpegPS},
        {0x00010000, Output::RawEssence}, {0x00000000, Output::None},
        {0x00800002, Output::None},
    };
    for (const auto& c : cases) EXPECT_EQ(tnGFSWriterPlugin::selectOutput(c.word), c.output) << std::hex << c.word;
}

TEST(GFSWriterSelection, UnknownWordIsRefusedWithItsNumber) {
    // Has to exist before the call, or the message would not be captured.
    halvex::test::CapturedLog log;
    tnGFSWriterPlugin writer;
    compositionInfo source;
    SrvrParam destination;
    destination.videoWrapper = 0;
    // The wrapper word is looked at first, so an empty source and a null third argument are enough
    // to reach the refusal.
    EXPECT_EQ(writer.transfer(source, destination, nullptr), TN_E_OUTPUT_TYPE_UNSUPPORTED);
    EXPECT_NE(log.text().find("Unsupported outputType 0"), std::string::npos);
}

// GXF over FTP is refused by an exception with its own code and text, whereas an unknown wrapper
// word comes back as a result code. Callers of transfer have to handle both.
TEST(GFSWriterSelection, GxfOverFtpThrows) {
    tnGFSWriterPlugin writer;
    compositionInfo source;
    SrvrParam destination;
    destination.videoWrapper = tnGFSWriterPlugin::kWrapperGxf;
    destination.transportType = TRANSPORT_FTP;
    try {
        writer.transfer(source, destination, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_FTP_UNSUPPORTED);
        EXPECT_EQ(e.message(), L"GenericFileServer does not support writing GXF files over FTP");
    }
}

// Input and expected count for one call; logged is a part of the message that must appear when an
// attribute forces the count.
struct TrackCase {
    const wchar_t* attributes;
    std::uint32_t channels;
    std::uint32_t tracks;
    bool aac;
    std::uint32_t expected;
    const char* logged;  // nullptr: no forcing message
};

TEST(GFSWriterAudio, TrackCount) {
    // Without attributes the channels share one track, or none when there are no channels, while
    // AAC keeps the source's track count. Stereo divides the channels into pairs (6 channels make
    // 3 tracks) and mono gives each channel its own. An unknown layout such as surround is ignored
    // and forces nothing.
    const TrackCase cases[] = {
        {L"", 4, 2, false, 1, nullptr},
        {L"", 0, 0, false, 0, nullptr},
        {L"", 4, 2, true, 2, nullptr},
        {L"AUDIO_FILE_LAYOUT=stereo;", 6, 1, false, 3, "Server attribute \"STEREO\" forcing 3 audio tracks"},
        {L"AUDIO_FILE_LAYOUT=MONO;", 4, 1, false, 4, "Server attribute \"MONO\" forcing 4 audio tracks"},
        {L"AUDIO_FILE_LAYOUT=surround;", 6, 2, true, 2, nullptr},
        {L"KEEP_SRC_AUDIO_LAYOUT=yes;", 8, 4, false, 4,
         "Server attribute \"KEEP_SRC_AUDIO_LAYOUT\" forcing 4 audio tracks"},
        // The layout key wins over keeping the source's layout.
        {L"AUDIO_FILE_LAYOUT=MONO;KEEP_SRC_AUDIO_LAYOUT=1;", 8, 4, false, 8, "forcing 8 audio tracks"},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so that a forcing message from an earlier row can't be found
        // in a later one.
        halvex::test::CapturedLog log;
        EXPECT_EQ(tnGFSWriterPlugin::audioTrackCount(c.attributes, c.channels, c.tracks, c.aac), c.expected)
            << tnUtils::Strings::ToUtf8(c.attributes);
        if (c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text().find("forcing"), std::string::npos);
        }
    }
}

// Type 2 stands for both WAV and BWF and type 1 for AIFF, with the value read in any case. The
// second argument is the fallback, returned unchanged when the attribute is absent.
TEST(GFSWriterAudio, FileTypeAndConflicts) {
    EXPECT_EQ(tnGFSWriterPlugin::audioFileType(L"AUDIO_FILE_TYPE=wav;", 1), 2);
    EXPECT_EQ(tnGFSWriterPlugin::audioFileType(L"AUDIO_FILE_TYPE=Aiff;", 2), 1);
    EXPECT_EQ(tnGFSWriterPlugin::audioFileType(L"AUDIO_FILE_TYPE=BWF;", 2), 2);
    EXPECT_EQ(tnGFSWriterPlugin::audioFileType(L"", 1), 1);

    halvex::test::CapturedLog log;
    // A conflict is an explicit choice together with the attribute that keeps the source's own:
    // file type against byte order, layout against layout. Layout and file type are independent
    // and may be combined.
    EXPECT_FALSE(tnGFSWriterPlugin::hasConflictingAudioAttributes(L"AUDIO_FILE_LAYOUT=MONO;AUDIO_FILE_TYPE=WAV;"));
    EXPECT_TRUE(tnGFSWriterPlugin::hasConflictingAudioAttributes(L"AUDIO_FILE_TYPE=WAV;KEEP_SRC_AUDIO_ENDIAN=1;"));
    EXPECT_NE(log.text().find("Conflicting Server Attributes (KEEP_SRC_AUDIO_ENDIAN) and (AUDIO_FILE_TYPE)"),
              std::string::npos);
    EXPECT_TRUE(tnGFSWriterPlugin::hasConflictingAudioAttributes(L"KEEP_SRC_AUDIO_LAYOUT=1;AUDIO_FILE_LAYOUT=MONO;"));
}

// A source with audio figures only. The byte order defaults to 2 because the layout cases don't
// depend on it; the byte order test passes 1 for big endian.
compositionInfo audioSource(std::uint32_t channels, std::uint32_t tracks, std::uint32_t byteOrder = 2) {
    compositionInfo source;
    source.channelCount = channels;
    source.audioTrackCount = tracks;
    source.byteOrder = byteOrder;
    return source;
}

// The expected value is 32 for mono, 64 for stereo pairs and 0 for a grouping that is neither.
struct LayoutCase {
    const wchar_t* attributes;
    std::uint32_t channels;
    std::uint32_t tracks;
    std::uint8_t expected;
};

TEST(GFSWriterAudio, MxfLayout) {
    // Keeping the source's layout divides channels by tracks: 4 over 4 gives single channels and
    // 32, 4 over 2 gives pairs and 64, 6 over 2 gives threes and 0. An explicit AUDIO_FILE_LAYOUT
    // wins over both the kept layout and the XDCAM preset, which by itself means mono.
    const LayoutCase cases[] = {
        {L"", 4, 2, 64},
        {L"AUDIO_FILE_LAYOUT=mono;", 0, 0, 32},
        {L"AUDIO_FILE_LAYOUT=stereo;", 0, 0, 64},
        {L"KEEP_SRC_AUDIO_LAYOUT=1;", 6, 2, 0},
        {L"KEEP_SRC_AUDIO_LAYOUT=1;", 4, 4, 32},
        {L"KEEP_SRC_AUDIO_LAYOUT=1;", 4, 2, 64},
        {L"MXF_PRESET=XDCAM;", 4, 2, 32},
        {L"MXF_PRESET=xdcam;", 4, 2, 64},  // the preset is compared exactly
        {L"MXF_PRESET=XDCAM;AUDIO_FILE_LAYOUT=STEREO;", 4, 2, 64},
        {L"KEEP_SRC_AUDIO_LAYOUT=1;AUDIO_FILE_LAYOUT=Mono;", 6, 2, 32},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tnGFSWriterPlugin::mxfAudioLayout(c.attributes, audioSource(c.channels, c.tracks)), c.expected)
            << tnUtils::Strings::ToUtf8(c.attributes) << " " << c.channels << "/" << c.tracks;
    }
}

TEST(GFSWriterAudio, MxfLayoutLogsTheKeptGroups) {
    halvex::test::CapturedLog log;
    // Six channels in two tracks make groups of three, which the log spells out because the value
    // 0 doesn't tell the group size.
    EXPECT_EQ(tnGFSWriterPlugin::mxfAudioLayout(L"KEEP_SRC_AUDIO_LAYOUT=1;", audioSource(6, 2)), 0);
    EXPECT_NE(log.text().find("Keeping source clip's audio track layout : [A1A2A3] [A4A5A6] "), std::string::npos)
        << log.text();
}

TEST(GFSWriterAudio, MxfByteOrder) {
    // Order 8 needs three things at once: the attribute, a big-endian source and at least one
    // channel. This call lacks the attribute, the next one the channels, and the last one below
    // has a source of order 2.
    EXPECT_EQ(tnGFSWriterPlugin::mxfAudioByteOrder(L"", audioSource(2, 1, 1)), 2);
    EXPECT_EQ(tnGFSWriterPlugin::mxfAudioByteOrder(L"KEEP_SRC_AUDIO_ENDIAN=1;", audioSource(0, 0, 1)), 2);
    halvex::test::CapturedLog log;
    EXPECT_EQ(tnGFSWriterPlugin::mxfAudioByteOrder(L"KEEP_SRC_AUDIO_ENDIAN=1;", audioSource(2, 1, 1)), 8);
    EXPECT_NE(log.text().find("Keeping source clip's audio byte order : Big Endian / AIFF"), std::string::npos);
    EXPECT_EQ(tnGFSWriterPlugin::mxfAudioByteOrder(L"KEEP_SRC_AUDIO_ENDIAN=1;", audioSource(2, 1, 2)), 2);
}

TEST(GFSWriterAudio, AacBitRates) {
    // A rate between two steps goes up, 100000 to 112000. One above the highest isn't cut to
    // 384000 but falls back to the default 256000, and text that is no number gives 32000, not the
    // default.
    const std::pair<const wchar_t*, std::uint32_t> cases[] = {
        {L"", 256000},
        {L"AAC_AUDIO_BITRATE=100000;", 112000},
        {L"AAC_AUDIO_BITRATE=384000;", 384000},
        {L"AAC_AUDIO_BITRATE=500000;", 256000},
        {L"AAC_AUDIO_BITRATE=abc;", 32000},
        {L"AAC_AUDIO_BITRATE=32000;", 32000},
    };
    for (const auto& [attributes, rate] : cases) {
        EXPECT_EQ(tnGFSWriterPlugin::aacBitRate(attributes), rate) << tnUtils::Strings::ToUtf8(attributes);
    }
    halvex::test::CapturedLog log;
    tnGFSWriterPlugin::aacBitRate(L"AAC_AUDIO_BITRATE=500000;");
    EXPECT_NE(log.text().find("Setting default AAC audio encoding bit rate 256000"), std::string::npos);
}

// markXdcam both returns the flavour and changes the sampling it is given: the brand becomes xdcam
// exactly when the flavour is 2. That takes MPEG-2, a GOP longer than one frame and the preset,
// all together; the preset is accepted in lower case here, unlike in mxfAudioLayout.
TEST(GFSWriterMovOutput, XdcamMarkingOnlyForLongGopMpeg2) {
    namespace keys = tnAttributeKeys;
    struct Case {
        const wchar_t* codec;
        std::int32_t gop;
        const wchar_t* attributes;
        std::int32_t flavour;
    };
    const Case cases[] = {
        {L"mpeg2", 12, L"MOV_PRESET=xdcam;", 2},
        {L"mpeg2", 1, L"MOV_PRESET=xdcam;", 0},
        {L"mpeg2", 12, L"", 0},
        {L"h264", 12, L"MOV_PRESET=XDCAM;", 0},
    };
    for (const auto& c : cases) {
        tnVS sampling;
        sampling.set(keys::kCodec, c.codec);
        sampling.set(keys::kMpegMaxGopLength, c.gop);
        EXPECT_EQ(tnGFSWriterPlugin::markXdcam(sampling, c.attributes), c.flavour) << c.gop;
        EXPECT_EQ(sampling.isEqual(keys::kBrand, L"xdcam"), c.flavour == 2);
    }
}

TEST(GFSWriterMovOutput, FileNameFollowsTheServerType) {
    SrvrParam d;
    d.file = L"clip7";
    d.movieName = L"Seq1";
    EXPECT_EQ(tnGFSWriterPlugin::movieFileName(d, tnGFSWriterPlugin::kWrapperMp4), L"clip7.mp4");
    EXPECT_EQ(tnGFSWriterPlugin::movieFileName(d, tnGFSWriterPlugin::kWrapperMov), L"clip7.mov");
    // For a sequence archive the name comes from movieName, and file is ignored.
    d.eSrvrType = SRVR_SEQUENCE_ARCHIVE;
    EXPECT_EQ(tnGFSWriterPlugin::movieFileName(d, tnGFSWriterPlugin::kWrapperMov), L"Seq1.mov");
    // A name that carries the extension keeps it once.
    d.eSrvrType = SRVR_UNKNOWN;
    // Only the extension of the wrapper being written counts, in any case, so promo.mov written as
    // MP4 becomes promo.mov.mp4. A name that is nothing but the extension has no base name and
    // gets a second one.
    const struct {
        const wchar_t* file;
        std::uint32_t wrapper;
        const wchar_t* written;
    } names[] = {
        {L"promo.mov", tnGFSWriterPlugin::kWrapperMov, L"promo.mov"},
        {L"PROMO.MOV", tnGFSWriterPlugin::kWrapperMov, L"PROMO.MOV"},
        {L"promo.mov", tnGFSWriterPlugin::kWrapperMp4, L"promo.mov.mp4"},
        {L"promo.mp4", tnGFSWriterPlugin::kWrapperMp4, L"promo.mp4"},
        {L".mov", tnGFSWriterPlugin::kWrapperMov, L".mov.mov"},
    };
    for (const auto& n : names) {
        d.file = n.file;
        EXPECT_EQ(tnGFSWriterPlugin::movieFileName(d, n.wrapper), n.written) << n.file;
    }
}

// NTSC DV with 16-bit stereo: 8008 samples per cadence of 5 frames.
compositionInfo ntscDv(std::uint32_t frames) {
    compositionInfo info;
    info.videoSamplings = {tnVideoSampling2::makeDV25_525(L"interlaced", false)};
    info.videoTrackCount = 1;
    info.videoFrameRate = TN_FR_29_97;
    info.duration = frames;
    info.channelCount = 2;
    info.audioTrackCount = 1;
    info.bitsPerSample = 16;
    // At 48 kHz an NTSC frame lasts 1601.6 samples, so whole numbers come out only after five
    // frames: 5 * 1601.6 = 8008.
    info.audioFrameGroup = 5;
    info.audioSamplesPerGroup = 8008;
    return info;
}

// Compares 100 frames, exactly 20 cadences, with 102, which leave two frames over. Taking the
// known audio off the first estimate leaves the video size for a single frame, and the difference
// between both estimates shows how the rest is counted.
TEST(GFSWriterDiskSpace, AudioCountsWholeCadencesAndTheRest) {
    tnGFSWriterPlugin writer;
    writer.setWriteComposition(std::make_shared<tnWriteComposition>(ntscDv(100)));
    const std::uint64_t hundred = writer.diskSpaceNeeded().value_or(0);
    writer.setWriteComposition(std::make_shared<tnWriteComposition>(ntscDv(102)));
    const std::uint64_t hundredTwo = writer.diskSpaceNeeded().value_or(0);
    tnWriteComposition probe(ntscDv(100));
    // 20 cadences of 8008 samples at 4 bytes (two channels of 16 bits) are 640640 bytes; the
    // remaining 12000000 are video.
    const std::uint64_t video = hundred - 20ull * 8008 * 4;
    // The division below tells the frame size only if nothing is left over.
    ASSERT_EQ(video % 100, 0u);
    EXPECT_EQ(video / 100, 120000u);  // the DV frame of 525 lines
    // Two more frames: their video and the first two frames of the cadence.
    EXPECT_EQ(hundredTwo - hundred, 2 * 120000u + probe.getAudioBytes(2));
    // The samples of the first two frames are 1602 and 1601, so 3203 * 4 = 12812 bytes. An average
    // of 1601.6 per frame would not give a whole count.
    EXPECT_EQ(probe.getAudioBytes(2), (1602u + 1601u) * 4);
}

// A write of no frames (a cut of no length) needs no space; it is not a
// frame size nobody knows.
TEST(GFSWriterDiskSpace, NoFramesOfAKnownSizeNeedNoSpace) {
    halvex::test::CapturedLog log;
    tnGFSWriterPlugin writer;
    writer.setWriteComposition(std::make_shared<tnWriteComposition>(ntscDv(0)));
    // A present value of 0 and an empty optional mean different things: the first passes the
    // check, the second makes checkDiskSpace fail.
    EXPECT_EQ(writer.diskSpaceNeeded(), std::optional<std::uint64_t>(0));
    SrvrParam destination;
    destination.path = tnUtils::Strings::ToWide(halvex::test::freshDir("space").string());
    EXPECT_EQ(writer.checkDiskSpace(destination), TN_S_OK);
    EXPECT_EQ(log.text().find("don't know avg frame size"), std::string::npos);
}

// A transport stream's length is not known: its stand-in length is no size
// (134217727 DV frames would ask for some 15 TB).
TEST(GFSWriterDiskSpace, AnUnknownLengthNeedsNoSpace) {
    halvex::test::CapturedLog log;
    tnGFSWriterPlugin writer;
    writer.setWriteComposition(std::make_shared<tnWriteComposition>(ntscDv(tnBaseComposition::kUnknownDuration)));
    // The placeholder length must be caught before it is multiplied by the frame size. The
    // estimate is then 0 and the check passes, with a line in the log to say why.
    EXPECT_EQ(writer.diskSpaceNeeded(), std::optional<std::uint64_t>(0));
    SrvrParam destination;
    destination.path = tnUtils::Strings::ToWide(halvex::test::freshDir("space").string());
    EXPECT_EQ(writer.checkDiskSpace(destination), TN_S_OK);
    EXPECT_NE(log.text().find("The source's length is not known"), std::string::npos);
    // One frame less is taken at its word: 134217726 * 120000 is about 16.1 * 10^12 bytes, well
    // above 2^40.
    writer.setWriteComposition(std::make_shared<tnWriteComposition>(ntscDv(tnBaseComposition::kUnknownDuration - 1)));
    EXPECT_GT(writer.diskSpaceNeeded().value_or(0), 1ull << 40) << "a length below it is a real one";
}

TEST(GFSWriterDiskSpace, UnknownFrameSizeFails) {
    halvex::test::CapturedLog log;
    tnGFSWriterPlugin writer;
    compositionInfo audioOnly = ntscDv(100);
    // The sampling list and the track count are cleared together, so that the source describes
    // audio alone. Its 100 frames then have no known size, which must not be mistaken for needing
    // no space.
    audioOnly.videoSamplings.clear();
    audioOnly.videoTrackCount = 0;
    writer.setWriteComposition(std::make_shared<tnWriteComposition>(audioOnly));
    SrvrParam destination;
    EXPECT_EQ(writer.diskSpaceNeeded(), std::nullopt);
    EXPECT_EQ(writer.checkDiskSpace(destination), TN_E_FAIL);
    EXPECT_NE(log.text().find("don't know avg frame size"), std::string::npos);
}

}  // namespace
