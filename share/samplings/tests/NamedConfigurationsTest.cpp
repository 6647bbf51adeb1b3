/*
 * These tests check the named configuration builders: the exact name each one stores, how that
 * name changes with the arguments, and selected keys behind it. The name is read back from the
 * sampling under the configuration name key, so it is tested as data and not as display text. The
 * first table covers each builder once, the second covers the branches in naming, and the last two
 * tests look at attribute values and at errors raised by the presets underneath. Since the codec
 * list looks entries up by such names, spacing and punctuation count as much as the words.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "StringUtilities.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2.h"
#include "tnVideoSampling2Configs.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
namespace vs2 = tnVideoSampling2;
using vs2::W;

namespace {

const std::wstring kI = keys::kScanInterlace;
const std::wstring kP = keys::kScanProgressive;

// The builder's name is held as text for failure messages and for the count at the end. The
// function object postpones the build until the loop runs it.
struct NamedCase {
    const char* builder;
    std::function<tnVS()> build;
    const wchar_t* name;
};

}  // namespace

TEST(NamedConfigurations, EveryBuilderNamesItsConfigurationExactly) {
    // Names print their arguments literally, so an open value appears as its number: ProRes
    // without a height ends in 2147483647, which is W. Defaults show up too: XDCAM EX without a
    // height is named with width 1920, while the next test passes 720 and gets 1280.
    const NamedCase cases[] = {
        {"configDV25", [] { return vs2::configDV25(); }, L"DV25"},
        {"configDVCPRO25", [] { return vs2::configDVCPRO25(); }, L"DVCPRO25"},
        {"configDVCPRO50", [] { return vs2::configDVCPRO50(); }, L"DVCPRO50"},
        {"configDVCPROHD", [] { return vs2::configDVCPROHD(kI, 1080); }, L"DVCPROHD 1080 interlace"},
        {"configMPEG2SD", [] { return vs2::configMPEG2SD(); }, L"MPEG2 SD"},
        {"configMPEG2", [] { return vs2::configMPEG2(kP, 720); }, L"MPEG2 720 progressive"},
        {"configMPEG2PassThrough", [] { return vs2::configMPEG2PassThrough(kI, 1080); },
         L"MPEG2 1080 interlace pass-through"},
        {"configMPEG2IFrameSD", [] { return vs2::configMPEG2IFrameSD(); }, L"MPEG2 IFrame SD"},
        {"configMPEG2IFrame", [] { return vs2::configMPEG2IFrame(kP, 1080); }, L"MPEG2 IFrame 1080 progressive"},
        {"configMPEG2IMX", [] { return vs2::configMPEG2IMX(30000000); }, L"MPEG2 IMX 30000000b"},
        {"configXDCAMHD422_50", [] { return vs2::configXDCAMHD422_50(kI, 1080); }, L"XDCAM HD422 50Mb 1080 interlace"},
        {"configXDCAMHD420_35", [] { return vs2::configXDCAMHD420_35(kI); }, L"XDCAM HD420 35Mb interlace"},
        {"configXDCAMEX35", [] { return vs2::configXDCAMEX35(kP); }, L"XDCAM EX 35Mb progressive:1920"},
        {"configXDCAMHD420_25", [] { return vs2::configXDCAMHD420_25(kI, 1080); }, L"XDCAM HD420 25Mb 1080interlace"},
        {"configAVCIntra50", [] { return vs2::configAVCIntra50(kP, 720); }, L"AVCIntra 50Mb 720 progressive"},
        {"configAVCIntra100", [] { return vs2::configAVCIntra100(kI, 1080); }, L"AVCIntra 100Mb 1080 interlace"},
        {"configH264", [] { return vs2::configH264(kP, 720); }, L"H.264/AVC 720p"},
        {"configH264Proxy", [] { return vs2::configH264Proxy(kI, 1080); }, L"H.264/AVC Proxy 1080i"},
        {"configH264SD", [] { return vs2::configH264SD(); }, L"H.264/AVC SD"},
        {"configH264ProxySD", [] { return vs2::configH264ProxySD(); }, L"H.264/AVC Proxy SD"},
        {"configH264PassThrough", [] { return vs2::configH264PassThrough(kP); }, L"H.264/AVC 1080p pass-through"},
        {"configAVCLongGOP", [] { return vs2::configAVCLongGOP(kI, 1080, 50000000); }, L"AVC LongGOP 50 1080i"},
        {"configXAVC", [] { return vs2::configXAVC(kP, 1080, 40000000); }, L"XAVC  1080p (mp4)"},
        {"configAVC4KLongGOP", [] { return vs2::configAVC4KLongGOP(105); }, L"AVC 4K LongGOP:105"},
        {"configXAVC4KIntra", [] { return vs2::configXAVC4KIntra(102); }, L"XAVC 4K I-Frame Class 480 CBG"},
        {"configProRes", [] { return vs2::configProRes(L"hq"); }, L"ProRes hq 2147483647"},
        {"configProResHD", [] { return vs2::configProResHD(L"lt", kP, 720); }, L"ProRes lt 720 progressive"},
        {"configDNxHDId", [] { return vs2::configDNxHDId(1237); }, L"DNxHD 1237"},
        {"configDNxHD", [] { return vs2::configDNxHD(); }, L"DNxHD 1253 1080i"},
        {"configDNxHR4K", [] { return vs2::configDNxHR4K(1271); }, L"DNxHR 4K 1271"},
        {"configYUVSD", [] { return vs2::configYUVSD(10); }, L"YUV 10bit SD"},
        {"configYUV", [] { return vs2::configYUV(8, kI, 1080); }, L"YUV 8bit 1080 interlace"},
        {"configJ2K", [] { return vs2::configJ2K(kI, 576, 2); }, L"Jpeg 2000 (Lossless) SD"},
        {"configUncompressedScale", [] { return vs2::configUncompressedScale(kP, 2160); }, L"Scale 4Kp to 1080p"},
        {"configXAVCIntraClass100", [] { return vs2::configXAVCIntraClass100(kI, 1080); },
         L"XAVC-I Class 100 1080 interlace"},
        {"configJFIF", [] { return vs2::configJFIF(15, 1); }, L"JFIF 15:1s"},
        {"configFFV1SD", [] { return vs2::configFFV1SD(); }, L"FFMPEG ffv1 (lossless) SD"},
        {"configFFV1", [] { return vs2::configFFV1(kI, 1080); }, L"FFMPEG ffv1 (lossless) 1080i"},
    };
    std::set<std::string> builders;
    for (const auto& c : cases) {
        builders.insert(c.builder);
        // The fallback differs from every expected name, so a sampling that lacks the key fails
        // with a readable "(none)".
        EXPECT_EQ(c.build().getString(keys::kConfigName, L"(none)"), c.name) << c.builder;
    }
    // The set drops repeats, so 38 here means 38 different builders were exercised. Adding a
    // builder to the table means raising this number.
    EXPECT_EQ(builders.size(), 38u);
}

// These rows are built while the table is being initialised, so a builder that throws ends the
// test before any name is compared.
TEST(NamedConfigurations, NamesFollowTheirParameters) {
    // Rates are written in different ways: AVC LongGOP turns 12000000 into "12", while IMX prints
    // 50000000 in full with a "b". XAVC is "(mxf)" at 50000000 here and "(mp4)" at 40000000 above.
    // For XAVC 4K intra, 100 and 102 give CBG at 300 and 480, and 103 and 104 give VBR at 300 and
    // 480; a number outside these, such as 7, gives a plain H.264 name with an open height. A
    // scaling name shows source then target, so 1080 goes to SD and 576 to 1080i.
    const std::pair<tnVS, const wchar_t*> cases[] = {
        {vs2::configXAVC(kI, 720, 50000000), L"XAVC  720i (mxf)"},
        {vs2::configAVCLongGOP(kP, 720, 12000000), L"AVC LongGOP 12 720p"},
        {vs2::configH264(L"*", 1080), L"H.264/AVC 1080*"},
        {vs2::configXAVC4KIntra(100), L"XAVC 4K I-Frame Class 300 CBG"},
        {vs2::configXAVC4KIntra(103), L"XAVC 4K I-Frame Class 300 VBR"},
        {vs2::configXAVC4KIntra(104), L"XAVC 4K I-Frame Class 480 VBR"},
        {vs2::configXAVC4KIntra(7), L"H.264/AVC 2147483647p"},
        {vs2::configJ2K(kP, 720, 0), L"Jpeg 2000 (unknown profile) 720p"},
        {vs2::configJ2K(kI, 1080, 1), L"Jpeg 2000 (Default) 1080i"},
        {vs2::configJ2K(kP, 1080, 3), L"Jpeg 2000 (DCI 2K) 1080p"},
        {vs2::configJ2K(kP, 1080, 4), L"Jpeg 2000 (DCI 4K) 1080p"},
        {vs2::configJ2K(kP, 1080, 5), L"Jpeg 2000 (D-Cinema) 1080p"},
        {vs2::configUncompressedScale(kI, 1080), L"Scale 1080i to SD"},
        {vs2::configUncompressedScale(kI, 576), L"Scale SD to 1080i"},
        {vs2::configMPEG2IMX(50000000), L"MPEG2 IMX 50000000b"},
        {vs2::configXDCAMEX35(kP, 720), L"XDCAM EX 35Mb progressive:1280"},
        {vs2::configXAVCIntraClass100(kP, 720), L"XAVC-I Class 100 720 progressive"},
        {vs2::configJFIF(10, 0), L"JFIF 10:1"},
        {vs2::configJFIF(4, 2), L"JFIF 4:1m"},
        {vs2::configFFV1(kP, 720), L"FFMPEG ffv1 (lossless) 720p"},
        {vs2::configFFV1(kI, 576), L"FFMPEG ffv1 (lossless) "},
    };
    // No expected name is empty, so the empty fallback still makes a missing key fail.
    for (const auto& [vs, name] : cases) EXPECT_EQ(vs.getString(keys::kConfigName, L""), name);
}

// Most reads use 0 or empty text as the fallback, values that no check expects, so an absent key
// cannot pass for an open one. An open attribute is present and holds W or "*".
TEST(NamedConfigurations, KeysOfTheClass) {
    // The display size is fixed while the stored width stays open, so this configuration does not
    // settle how many samples a line is coded with.
    const tnVS dvcprohd = vs2::configDVCPROHD(kI, 1080);
    EXPECT_EQ(dvcprohd.getInt(keys::kStoredWidth, 0), W);
    EXPECT_EQ(dvcprohd.getInt(keys::kDisplayWidth, 0), 1920);
    EXPECT_EQ(dvcprohd.getInt(keys::kDisplayHeight, 0), 1080);

    // Only the display height comes from the argument; stored height and bit depth are present but
    // open.
    const tnVS h264 = vs2::configH264(kP, 720);
    EXPECT_EQ(h264.getString(keys::kBrand, L""), L"avc");
    EXPECT_EQ(h264.getInt(keys::kDisplayHeight, 0), 720);
    EXPECT_EQ(h264.getInt(keys::kStoredHeight, 0), W);
    EXPECT_EQ(h264.getString(keys::kCodec, L""), L"h264");
    EXPECT_EQ(h264.getInt(keys::kBitDepth, 0), W);

    // The rate also selects the coding tools. 50000000 at 1080i gives preset 152 with 10-bit
    // 4:2:2, while 12000000 at 720p gives preset 160 with 8-bit 4:2:0.
    const tnVS longGop50 = vs2::configAVCLongGOP(kI, 1080, 50000000);
    EXPECT_EQ(longGop50.getInt(keys::kH264Preset, 0), 152);
    EXPECT_EQ(longGop50.getInt(keys::kBitDepth, 0), 10);
    EXPECT_EQ(longGop50.getString(keys::kChromaSampling, L""), L"422");
    const tnVS longGop12 = vs2::configAVCLongGOP(kP, 720, 12000000);
    EXPECT_EQ(longGop12.getInt(keys::kH264Preset, 0), 160);
    EXPECT_EQ(longGop12.getInt(keys::kBitDepth, 0), 8);
    EXPECT_EQ(longGop12.getString(keys::kChromaSampling, L""), L"420");
    EXPECT_EQ(vs2::configAVCLongGOP(kP, 1080, 25000000).getInt(keys::kH264Preset, 0), 171);
    // A rate with no matching preset leaves the key out altogether, so callers must test for its
    // presence before relying on it.
    EXPECT_FALSE(vs2::configAVCLongGOP(kP, 1080, 35000000).hasAttribute(keys::kH264Preset));

    // The picture is stored 1440 samples wide and shown at 1920, so the two widths must not be
    // used interchangeably.
    const tnVS xdcam25 = vs2::configXDCAMHD420_25(kI, 1080);
    EXPECT_EQ(xdcam25.getInt(keys::kDisplayWidth, 0), 1920);
    EXPECT_EQ(xdcam25.getInt(keys::kStoredWidth, 0), 1440);
    EXPECT_EQ(xdcam25.getString(keys::kBrand, L""), L"xdcam");

    const tnVS j2k = vs2::configJ2K(kI, 576, 2);
    EXPECT_EQ(j2k.getInt(keys::kStoredWidth, 0), 720);
    EXPECT_EQ(j2k.getInt(keys::kDisplayWidth, 0), W);
    EXPECT_EQ(j2k.getInt(keys::kBitRate, 0), W) << "even the lossless profile gets a wildcard rate";

    // Pass-through leaves profile and level open and names no encoder preset, which keeps it from
    // being tied to one particular H.264 stream.
    const tnVS passThrough = vs2::configH264PassThrough(kI);
    EXPECT_FALSE(passThrough.hasAttribute(keys::kH264Preset));
    EXPECT_EQ(passThrough.getString(keys::kH264Profile, L""), L"*");
    EXPECT_EQ(passThrough.getInt(keys::kH264Level, 0), W);

    const tnVS proxySD = vs2::configH264ProxySD();
    EXPECT_EQ(proxySD.getInt(keys::kH264Proxy, 0), 1);
    EXPECT_EQ(proxySD.getInt(keys::kStoredWidth, 0), 720);
    EXPECT_EQ(tnVideoSamplingHelper::codecType(proxySD), 24);

    // 104 stands for the 480 VBR class, hence a rate of 480000000. A GOP length of 1 makes it
    // intra-only.
    const tnVS xavc4k = vs2::configXAVC4KIntra(104);
    EXPECT_EQ(xavc4k.getInt(keys::kBitRate, 0), 480000000);
    EXPECT_EQ(xavc4k.getInt(keys::kMpegMaxGopLength, 0), 1);
    EXPECT_EQ(tnVideoSamplingHelper::codecType(xavc4k), 28);
    EXPECT_TRUE(xavc4k.is4K());

    // The ordinary geometry keys describe the source, here 720 samples for SD, and the target is
    // held only under the upscaling key. Code that reads the stored width of a scaling entry as
    // the output width would get the wrong raster.
    const tnVS scale = vs2::configUncompressedScale(kI, 576);
    EXPECT_EQ(scale.getInt(keys::kStoredWidth, 0), 720);
    EXPECT_EQ(scale.getInt(keys::kDisplayWidth, 0), W);
    EXPECT_EQ(scale.getString(keys::kUpscaling, L""), L"1080i");
}

TEST(NamedConfigurations, PassOnTheFailuresOfTheirPresets) {
    // A try block is used instead of EXPECT_THROW because the message must be checked too. If
    // nothing is thrown, the explicit failure is reached; an exception of another type escapes and
    // fails the test.
    try {
        vs2::configProRes(L"4444");
        ADD_FAILURE() << "4444 at SD accepted";
    } catch (const tnException& e) {
        EXPECT_EQ(e.message(), L"Prores quality 4444 not supported at SD");
    }
    try {
        // The same rate is refused directly by the IMX preset. Here both the code and the message
        // must come through the configuration builder unchanged.
        vs2::configMPEG2IMX(45000000);
        ADD_FAILURE() << "45 Mb/s IMX accepted";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_INVALID_PARAMETERS);
        EXPECT_EQ(e.message(), L"Bit rate 45000000 invalid for MPEG2_IMX");
    }
    // 1236 is refused, while its neighbour 1237 is accepted in the first table, so the identifier
    // is checked against known values.
    EXPECT_THROW(vs2::configDNxHDId(1236), tnException);
}
