/*
 * Builds the archive plug-in's list of video samplings and answers its capability words. The list
 * is first described as an ordered vector of functions, with addHD appending the entries that each
 * high-definition raster shares; the constructor then runs them in turn and stores the results.
 * Reordering the pushes therefore reorders what hosts see. Capability words come from a fixed
 * table and do not depend on the samplings.
 */
#include "tnGEACapabilities.h"

#include <array>
#include <functional>
#include <vector>

#include "tnCapabilityWords.h"
#include "tnVideoSampling2Configs.h"

using namespace tnVideoSampling2;

namespace {

// Pairs of category and word; a category without a pair, such as 3, yields 0.
constexpr std::array<tnCategoryWord, 4> kWords{{{1, 0x81D}, {2, 0x30CC2}, {4, 0x40}, {16, 0x9140}}};

using Config = std::function<tnVS()>;

// The high-definition entries of one raster, in the order hosts show them.
void addHD(std::vector<Config>& list, const std::wstring& scan, std::int32_t height) {
    // Two entries exist at 1080 lines only, ProRes 4444 and XDCAM HD420 35, so a 720 raster adds
    // 12 entries and a 1080 raster 14.
    const bool full = height == 1080;
    // The lambdas capture by value because they run after this function has returned, when
    // references to scan or to the loop's quality would dangle.
    list.push_back([=] { return configMPEG2(scan, height); });
    list.push_back([=] { return configMPEG2IFrame(scan, height); });
    list.push_back([=] { return configDVCPROHD(scan, height); });
    list.push_back([=] { return configYUV(8, scan, height); });
    list.push_back([=] { return configYUV(10, scan, height); });
    std::vector<std::wstring> qualities{L"proxy", L"lt", L"normal", L"hq"};
    if (full) qualities.push_back(L"4444");
    for (const std::wstring& quality : qualities) {
        list.push_back([=] { return configProResHD(quality, scan, height); });
    }
    list.push_back([=] { return configAVCIntra50(scan, height); });
    list.push_back([=] { return configAVCIntra100(scan, height); });
    if (full) list.push_back([=] { return configXDCAMHD420_35(scan); });
    list.push_back([=] { return configXDCAMHD422_50(scan, height); });
}

std::vector<Config> supportedSamplings() {
    const std::wstring i = L"interlace";
    const std::wstring p = L"progressive";
    std::vector<Config> list = {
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
    };
    for (const wchar_t* quality : {L"proxy", L"lt", L"normal", L"hq"}) {
        list.push_back([quality] { return configProRes(quality); });
    }
    // Each group of three DNxHD ids goes in just ahead of the addHD raster it precedes in the
    // list.
    for (const std::int32_t id : {1252, 1251, 1250}) list.push_back([id] { return configDNxHDId(id); });
    addHD(list, p, 720);
    for (const std::int32_t id : {1242, 1243, 1241}) list.push_back([id] { return configDNxHDId(id); });
    addHD(list, i, 1080);
    for (const std::int32_t id : {1237, 1238, 1235}) list.push_back([id] { return configDNxHDId(id); });
    addHD(list, p, 1080);
    return list;
}

}  // namespace

tnGEACapabilities::tnGEACapabilities() {
    for (const Config& make : supportedSamplings()) m_videoSamplings.add(make());
}

std::uint32_t tnGEACapabilities::capabilities(std::uint32_t category) const {
    return capabilityWordOf(kWords, category);
}
