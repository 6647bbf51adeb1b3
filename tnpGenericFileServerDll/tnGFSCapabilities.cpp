/*
 * Tells a host what the plug-in can do: a word of capability bits for a category, and the list of
 * video samplings it supports. Both come from fixed tables below, so all instances answer alike.
 * The samplings pass through two stages: a list of functions in display order, then the list those
 * functions build at the first request. That second list is kept for the life of the process and
 * handed out by reference.
 */
#include "tnGFSCapabilities.h"

#include <array>
#include <climits>
#include <functional>
#include <vector>

#include "tnCapabilityWords.h"
#include "tnVideoSampling2Configs.h"

using namespace tnVideoSampling2;

namespace {

// Each row pairs a category with its word of bits. In category 2 a wrapper is one bit: 0x20000 is
// accepted because 0xDB0CC3 & 0x20000 is not zero, while 0x4 is absent from the word. The 3 is the
// number of rows and must grow with them, or a further row does not compile.
constexpr std::array<tnCategoryWord, 3> kWords{{
    {1, 0x441D},    // browses, deletes
    {2, 0xDB0CC3},  // the wrappers the writer accepts
    {16, 0x8164},
}};

// At namespace scope the lambdas below can name these texts without a capture. They are built when
// the library loads, so the first request for the samplings must come after that, not from another
// file's static initialiser.
const std::wstring i = L"interlace";
const std::wstring p = L"progressive";
const std::wstring any = L"*";
// Goes where a line count such as 720 would stand, in three entries of the SD group. As the
// largest 32-bit value it cannot equal a real picture height.
constexpr std::int32_t kAnyHeight = INT_MAX;

using Config = std::function<tnVS()>;

// The supported samplings in the order hosts show them: SD, 720p, 1080i,
// 1080p, 4K.
std::vector<Config> supportedSamplings() {
    // Filling this list builds no sampling yet, as it holds functions. Each lambda fixes its
    // arguments, so factories with different parameters share the one signature of Config:
    // configDV25() and configXAVC(p, 720, 50000000) are both called with nothing. The order here
    // becomes the order of the result, so a new sampling belongs inside its group, not at the end.
    std::vector<Config> list = {
        // SD
        [] { return configDV25(); },
        [] { return configDVCPRO25(); },
        [] { return configDVCPRO50(); },
        [] { return configMPEG2IMX(30000000); },
        [] { return configMPEG2IMX(40000000); },
        [] { return configMPEG2IMX(50000000); },
        [] { return configYUVSD(8); },
        [] { return configYUVSD(10); },
        [] { return configYUVSD(16); },
        [] { return configMPEG2SD(); },
        [] { return configMPEG2IFrameSD(); },
        [] { return configProRes(L"proxy"); },
        [] { return configProRes(L"lt"); },
        [] { return configProRes(L"normal"); },
        [] { return configProRes(L"hq"); },
        [] { return configH264SD(); },
        [] { return configH264ProxySD(); },
        [] { return configJ2K(any, kAnyHeight, 1); },
        [] { return configJ2K(any, kAnyHeight, 2); },
        [] { return configUncompressedScale(i, kAnyHeight); },
        [] { return configDNxHDId(1252); },
        [] { return configDNxHDId(1251); },
        [] { return configDNxHDId(1250); },
        // 720p
        [] { return configMPEG2(p, 720); },
        [] { return configMPEG2IFrame(p, 720); },
        [] { return configDVCPROHD(p, 720); },
        [] { return configYUV(8, p, 720); },
        [] { return configYUV(10, p, 720); },
        [] { return configProResHD(L"proxy", p, 720); },
        [] { return configProResHD(L"lt", p, 720); },
        [] { return configProResHD(L"normal", p, 720); },
        [] { return configProResHD(L"hq", p, 720); },
        [] { return configAVCIntra50(p, 720); },
        [] { return configAVCIntra100(p, 720); },
        [] { return configXDCAMHD420_25(p, 720); },
        [] { return configXDCAMHD422_50(p, 720); },
        [] { return configH264(p, 720); },
        [] { return configH264Proxy(p, 720); },
        [] { return configJ2K(p, 720, 1); },
        [] { return configJ2K(p, 720, 2); },
        [] { return configXAVC(p, 720, 50000000); },
        [] { return configXAVC(p, 720, 40000000); },
        [] { return configAVCLongGOP(p, 720, 12000000); },
        [] { return configAVCLongGOP(p, 720, 25000000); },
        [] { return configAVCLongGOP(p, 720, 50000000); },
        [] { return configMPEG2PassThrough(p, 720); },
        [] { return configDNxHDId(1242); },
        [] { return configDNxHDId(1243); },
        [] { return configDNxHDId(1241); },
        [] { return configDNxHD(); },
        // 1080i
        [] { return configMPEG2(i, 1080); },
        [] { return configMPEG2IFrame(i, 1080); },
        [] { return configDVCPROHD(i, 1080); },
        [] { return configYUV(8, i, 1080); },
        [] { return configYUV(10, i, 1080); },
        [] { return configProResHD(L"proxy", i, 1080); },
        [] { return configProResHD(L"lt", i, 1080); },
        [] { return configProResHD(L"normal", i, 1080); },
        [] { return configProResHD(L"hq", i, 1080); },
        [] { return configAVCIntra50(i, 1080); },
        [] { return configAVCIntra100(i, 1080); },
        [] { return configXDCAMEX35(i); },
        [] { return configXDCAMHD420_35(i); },
        [] { return configXDCAMHD420_25(i, 1080); },
        [] { return configXDCAMHD422_50(i, 1080); },
        [] { return configH264(i, 1080); },
        [] { return configH264Proxy(i, 1080); },
        [] { return configJ2K(i, 1080, 1); },
        [] { return configJ2K(i, 1080, 2); },
        [] { return configXAVC(i, 1080, 50000000); },
        [] { return configXAVC(i, 1080, 40000000); },
        [] { return configH264PassThrough(i); },
        [] { return configAVCLongGOP(i, 1080, 12000000); },
        [] { return configAVCLongGOP(i, 1080, 25000000); },
        [] { return configAVCLongGOP(i, 1080, 50000000); },
        [] { return configUncompressedScale(i, 1080); },
        [] { return configMPEG2PassThrough(i, 1080); },
        [] { return configDNxHDId(1237); },
        [] { return configDNxHDId(1238); },
        [] { return configDNxHDId(1235); },
        [] { return configDNxHDId(1253); },
        // 1080p
        [] { return configMPEG2(p, 1080); },
        [] { return configMPEG2IFrame(p, 1080); },
        [] { return configDVCPROHD(p, 1080); },
        [] { return configYUV(8, p, 1080); },
        [] { return configYUV(10, p, 1080); },
        [] { return configProResHD(L"proxy", p, 1080); },
        [] { return configProResHD(L"lt", p, 1080); },
        [] { return configProResHD(L"normal", p, 1080); },
        [] { return configProResHD(L"hq", p, 1080); },
        [] { return configAVCIntra50(p, 1080); },
        [] { return configAVCIntra100(p, 1080); },
        [] { return configXDCAMHD420_25(p, 1080); },
        [] { return configXDCAMHD420_35(p); },
        [] { return configXDCAMEX35(p); },
        [] { return configXDCAMHD422_50(p, 1080); },
        [] { return configH264(p, 1080); },
        [] { return configH264Proxy(p, 1080); },
        [] { return configJ2K(p, 1080, 1); },
        [] { return configJ2K(p, 1080, 2); },
        [] { return configXAVC(p, 1080, 50000000); },
        [] { return configXAVC(p, 1080, 40000000); },
        [] { return configH264PassThrough(p); },
        [] { return configAVCLongGOP(p, 1080, 12000000); },
        [] { return configAVCLongGOP(p, 1080, 25000000); },
        [] { return configAVCLongGOP(p, 1080, 50000000); },
        [] { return configMPEG2PassThrough(p, 1080); },
        // 4K
        [] { return configAVC4KLongGOP(110); },
        [] { return configAVC4KLongGOP(101); },
        [] { return configAVC4KLongGOP(105); },
        [] { return configXAVC4KIntra(103); },
        [] { return configXAVC4KIntra(100); },
        [] { return configXAVC4KIntra(104); },
        [] { return configXAVC4KIntra(102); },
        [] { return configDNxHR4K(1270); },
        [] { return configDNxHR4K(1271); },
        [] { return configDNxHR4K(1272); },
        [] { return configDNxHR4K(1273); },
        [] { return configDNxHR4K(1274); },
        [] { return configUncompressedScale(p, 2160); },
    };
    // 23 for SD, 27 for 720p, 31 for 1080i, 26 for 1080p and 13 for 4K make the 120 that the
    // header states, so a change here changes that number too.
    return list;
}

}  // namespace

tnGFSCapabilities::tnGFSCapabilities() = default;

// Made once for the process: the samplings never change, and a job asks for
// the plug-in's capabilities more than once (each sampling is a map of texts
// to build).
const tnVSList& tnGFSCapabilities::videoSamplings() const {
    // The language runs this initialiser once and makes other threads wait for it, so no lock is
    // needed. If a factory throws, the static stays unbuilt, the exception reaches the caller, and
    // the next call starts again from an empty list.
    static const tnVSList samplings = [] {
        tnVSList list;
        for (const Config& make : supportedSamplings()) list.add(make());
        return list;
    }();
    return samplings;
}

// Looks the category up in kWords; the caller then tests single bits of the word. What a category
// without a row, such as 3, gets is decided by capabilityWordOf.
std::uint32_t tnGFSCapabilities::capabilities(std::uint32_t category) const {
    return capabilityWordOf(kWords, category);
}
