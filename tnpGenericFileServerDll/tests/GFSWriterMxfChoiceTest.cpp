// The MXF output's choice of writer, flags word, closed header, KAG and AS-11
// mode from the wrapper word, the destination's attributes and the source.
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "SrvrParam.h"
#include "compositionInfo.h"
#include "tnException.h"
#include "tnGFSWriterPlugin.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSampling2MPEG2.h"

namespace {

using Writer = tnGFSWriterPlugin::MxfWriter;

// These wrappers give the sampling factories one signature without parameters, so a table row can
// hold a function pointer and the sampling is built only when its case runs.
tnVS dvSd() { return tnVideoSampling2::makeDV25_625(L"interlace", false); }
tnVS imx50() { return tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608); }
tnVS xdcamHd1080i() { return tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 12, 1080); }
tnVS xdcamHd720p() { return tnVideoSampling2::makeXDCAM_HD422_50(L"progressive", 12, 720); }
tnVS avcIntra100() { return tnVideoSampling2::makeMPEG4_AVCIntra100(L"interlace", 1080); }

// Describes a source with one video track and, when there are channels, a single audio track
// holding them all. Zero channels must also mean zero audio tracks, so that the two counts agree.
// Byte order 2 is the default here; a test that needs a big-endian source changes it to 1
// afterwards.
compositionInfo sourceOf(tnVS (*sampling)(), std::uint32_t channels, std::uint32_t bits) {
    compositionInfo info;
    info.videoSamplings = {sampling()};
    info.videoTrackCount = 1;
    info.channelCount = channels;
    info.audioTrackCount = channels ? 1 : 0;
    info.bitsPerSample = bits;
    info.byteOrder = 2;
    return info;
}

// One row of input (wrapper, attributes, sampling, channels, bits) and the full choice expected
// for it. The flags need 64 bits: a value such as 0x1000000000402 doesn't fit in 32.
struct Case {
    const char* name;
    std::uint32_t wrapper;
    const wchar_t* attributes;
    tnVS (*sampling)();
    std::uint32_t channels;
    std::uint32_t bits;
    Writer writer;
    std::uint64_t flags;
    bool closedHeader;
    std::uint32_t kag;
    std::int32_t as11;
    // Stays 0 except in the XDCAM preset rows of wrapper 0x80 with HD video, where 16 channels at
    // 16 bits come down to 8, 8 channels at 24 bits come down to 4, and 4 channels stay 4.
    std::uint32_t outputChannels;
};

// The flags of the spine rows can be read from the audio rules. In SpineXdcamBigEndianKept, byte
// order 8 shifted left by 32 gives 0x800000000, layout 64 shifted by 8 gives 0x4000, and with the
// low 2 that makes 0x800004002. SpineXdcamExact has order 2 and mono layout 32, hence 0x200002002.
// The IMX rows share 0x1000000000402 and a closed header whatever the wrapper.
const Case kCases[] = {
    {"BwfMonoComposed", 0x80, L"AUDIO_FILE_LAYOUT=MONO;AUDIO_FILE_TYPE=BWF;", dvSd, 2, 16, Writer::Plain, 0x200002002,
     false, 512, 0, 0},
    {"ComposedWithoutAttributes", 0x80, L"", dvSd, 2, 16, Writer::Plain, 0x400000002, false, 512, 0, 0},
    {"StereoComposedClosedOnRequest", 0x80, L"AUDIO_FILE_LAYOUT=stereo;MXF_CLOSED_HEADER=yes;", dvSd, 2, 16,
     Writer::Plain, 0x400004002, true, 512, 0, 0},
    {"D10", 0x40, L"", imx50, 4, 24, Writer::Plain, 0x1000000000402, true, 512, 0, 0},
    {"XdcamPresetSixteenChannels", 0x80, L"MXF_PRESET=XDCAM;", xdcamHd1080i, 16, 16, Writer::Plain, 0x1000200002002,
     false, 512, 0, 8},
    {"XdcamPresetFourChannels", 0x80, L"MXF_PRESET=xdcam;", xdcamHd1080i, 4, 16, Writer::Plain, 0x1000200002002, false,
     512, 0, 4},
    {"XdcamPresetTwentyFourBits", 0x80, L"MXF_PRESET=XDCAM;", xdcamHd1080i, 8, 24, Writer::Plain, 0x1000200002002,
     false, 512, 0, 4},
    {"XdcamPresetImx", 0x80, L"MXF_PRESET=XDCAM;", imx50, 4, 24, Writer::Plain, 0x1000000000402, true, 512, 0, 0},
    {"SpineMono", 0x80, L"MXF_PRESET=OP1A-SPINE;AUDIO_FILE_LAYOUT=MONO;", dvSd, 2, 16, Writer::Legacy, 0x400002002,
     false, 512, 0, 0},
    {"SpinePairs", 0x80, L"MXF_PRESET=op1a-spine;", dvSd, 2, 16, Writer::Legacy, 0x400004002, false, 512, 0, 0},
    // Wrapper 0x20000: the XDCAM-style spine writer, its flags composed from
    // the byte order and layout rules; only the exact "XDCAM" closes.
    {"SpineXdcamExact", 0x20000, L"MXF_PRESET=XDCAM;", xdcamHd1080i, 8, 24, Writer::XdcamStyle, 0x200002002, true, 512,
     0, 0},
    {"SpineXdcamLowerCase", 0x20000, L"MXF_PRESET=xdcam;", xdcamHd1080i, 8, 24, Writer::XdcamStyle, 0x200004002, false,
     512, 0, 0},
    {"SpineXdcamImx", 0x20000, L"", imx50, 4, 24, Writer::Plain, 0x1000000000402, true, 512, 0, 0},
    {"SpineXdcamBigEndianKept", 0x20000, L"KEEP_SRC_AUDIO_ENDIAN=1;", dvSd, 2, 16, Writer::XdcamStyle, 0x800004002,
     false, 512, 0, 0},
    {"As11Sd", 0x20000, L"MXF_PRESET=for_as_11_dpp;", imx50, 4, 24, Writer::XdcamStyle, 0x1000000000402, true, 512, 1,
     0},
    {"As11Hd", 0x20000, L"MXF_PRESET=FOR_AS_11_DPP;", avcIntra100, 4, 24, Writer::XdcamStyle, 0x400002002, true, 1, 1,
     0},
    {"DppImx", 0x400000, L"", imx50, 4, 24, Writer::XdcamStyle, 0x1000000000402, true, 512, 2, 0},
    {"DppAvcIntra100", 0x400000, L"", avcIntra100, 4, 24, Writer::XdcamStyle, 0x400002002, true, 1, 2, 0},
};

TEST(GFSWriterMxfChoice, WriterAndFlagsFollowTheWrapperThePresetAndTheSource) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        compositionInfo source = sourceOf(c.sampling, c.channels, c.bits);
        // Keeping the source's byte order shows only with a big-endian source. Left at 2, this row
        // would get 0x200000000 in its flags in place of 0x800000000.
        if (std::wstring(c.attributes).find(L"KEEP_SRC_AUDIO_ENDIAN") != std::wstring::npos) source.byteOrder = 1;
        // Starts as a failure, so the success checked below must have been written by the call.
        tnResult result = TN_E_FAIL;
        const auto choice = tnGFSWriterPlugin::chooseMxfWriter(c.attributes, c.wrapper, source, result);
        // Stops the whole table at the first refused case, since the fields of a refused choice
        // mean nothing.
        ASSERT_EQ(result, TN_S_OK);
        EXPECT_EQ(choice.writer, c.writer);
        EXPECT_EQ(choice.wrapFlags, c.flags) << std::hex << choice.wrapFlags;
        EXPECT_EQ(choice.closedHeader, c.closedHeader);
        EXPECT_EQ(choice.kag, c.kag);
        EXPECT_EQ(choice.as11Mode, c.as11);
        EXPECT_EQ(choice.outputChannels, c.outputChannels);
    }
}

// An unsuitable AS-11 or DPP source is reported by an exception, not through the result argument.
// The two wrappers refuse with different texts: 0x20000 with the preset turns down 720 lines,
// while 0x400000 turns down XDCAM HD even at 1080i because it wants IMX-50 or AVCI-100.
TEST(GFSWriterMxfChoice, AnAs11ChoiceTheSourceCannotMeetIsRefused) {
    struct Refusal {
        std::uint32_t wrapper;
        const wchar_t* attributes;
        tnVS (*sampling)();
        const wchar_t* text;
    };
    const Refusal refusals[] = {
        {0x20000, L"MXF_PRESET=FOR_AS_11_DPP;", xdcamHd720p, L"DPP/AS-11 Wrappers only SD or 1080i"},
        {0x400000, L"", xdcamHd1080i, L"DPP/AS-11 Wrappers must contain IMX-50 or AVCI-100"},
    };
    for (const Refusal& r : refusals) {
        tnResult result = TN_S_OK;
        try {
            tnGFSWriterPlugin::chooseMxfWriter(r.attributes, r.wrapper, sourceOf(r.sampling, 2, 16), result);
            // Records the failure without leaving the loop, so the next refusal is still tried.
            ADD_FAILURE() << "accepted";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), tnGFSWriterPlugin::kMxfDppUnsuitable);
            EXPECT_EQ(e.message(), r.text);
        }
    }
}

TEST(GFSWriterMxfChoice, MxfBitsThatNameNoFlavourAreRefused) {
    // The last two words add bit 0x1 to bits that name no flavour (0xC001 is 0x8000 + 0x4000 +
    // 0x1), which doesn't make them acceptable. Here the refusal comes back in the result and
    // nothing is thrown.
    for (const std::uint32_t wrapper : {0x4000u, 0x8000u, 0xC001u, 0x4001u}) {
        tnResult result = TN_S_OK;
        tnGFSWriterPlugin::chooseMxfWriter(L"", wrapper, sourceOf(dvSd, 2, 16), result);
        EXPECT_EQ(result, tnGFSWriterPlugin::kUnsupportedOutput) << std::hex << wrapper;
    }
    // D-10 holds IMX alone: DV for it is refused, the preset's writer not
    // even asked.
    halvex::test::CapturedLog log;
    tnResult d10 = TN_S_OK;
    tnGFSWriterPlugin::chooseMxfWriter(L"", 0x40, sourceOf(dvSd, 2, 16), d10);
    EXPECT_EQ(d10, tnGFSWriterPlugin::kUnsupportedOutput);
    EXPECT_NE(log.text().find("D-10 (wrapper 0x40) holds IMX video only; the video to write is dv"), std::string::npos)
        << log.text();
    // A preset still names one.
    tnResult result = TN_E_FAIL;
    // The same 0x4000 was refused above with empty attributes; the preset alone makes the
    // difference.
    const auto choice =
        tnGFSWriterPlugin::chooseMxfWriter(L"MXF_PRESET=OP1A-SPINE;", 0x4000, sourceOf(dvSd, 2, 16), result);
    EXPECT_EQ(result, TN_S_OK);
    EXPECT_EQ(choice.writer, Writer::Legacy);
}

// The extension is recognised in any case, so clip.MXF is neither extended nor rewritten. With
// SEACHANGE_NO_FILE_EXTENSION set, nothing is appended to a bare name.
TEST(GFSWriterMxfChoice, TheFileNameKeepsOrDropsItsExtension) {
    SrvrParam d;
    d.file = L"clip";
    EXPECT_EQ(tnGFSWriterPlugin::mxfFileName(d), L"clip.mxf");
    d.file = L"clip.MXF";
    EXPECT_EQ(tnGFSWriterPlugin::mxfFileName(d), L"clip.MXF");
    // Back to a bare name, as the one before already carried its extension and couldn't show the
    // attribute's effect.
    d.file = L"clip";
    d.serverAttributes = L"SEACHANGE_NO_FILE_EXTENSION=1;";
    EXPECT_EQ(tnGFSWriterPlugin::mxfFileName(d), L"clip");
}

}  // namespace
