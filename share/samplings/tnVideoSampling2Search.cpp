/*
 * Finds the preset that a described sampling stands for, without knowing the frame rate.
 * findPreset completes the sizes into a Search and hands it to the function of the family, which
 * builds candidate presets from the described values. For most families a candidate is accepted
 * when the description covers it, and the first accepted one is returned, so the order of the
 * attempts is an order of preference. Finding nothing is a failure; hasPreset turns that into a
 * plain yes or no.
 */
#include "tnVideoSampling2Search.h"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <optional>

#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2.h"
#include "tnVideoSamplingHelper.h"

namespace tnVideoSampling2 {

namespace keys = tnAttributeKeys;

namespace {

// The place is a default argument so that it is evaluated for the call to failNoMatch, not for the
// call to fail inside it.
[[noreturn]] void failNoMatch(const Where& where = Where::here()) { fail(L"No matching preset", where); }

// The described sampling with its sizes completed from each other, and the
// values the candidate presets are built from.
struct Search {
    // What candidates are compared with. The fields below are what they are built from, so a
    // change to one usually needs the same change in the other.
    tnVS probe;
    // None of the four sizes is zero after makeSearch.
    std::int32_t storedWidth = 0;
    std::int32_t storedHeight = 0;
    std::int32_t displayWidth = 0;
    std::int32_t displayHeight = 0;
    // Empty when the description has no scan; the bit rate and depth below are 0 when missing.
    std::wstring scan;
    std::int32_t bitRate = 0;
    std::int32_t bitDepth = 0;

    // The direction matters: the description must cover the candidate, and what the description
    // leaves as a wildcard does not rule a candidate out.
    bool accepts(const tnVS& candidate) const { return probe.covers(candidate); }
};

Search makeSearch(const tnVS& sampling) {
    Search s;
    s.probe = sampling;
    s.storedWidth = sampling.getInt(keys::kStoredWidth, 0);
    // Each width stands in for the other: a stored width of 1440 alone gives a display width of
    // 1440. Only when both are missing does the search fail.
    s.displayWidth = sampling.getInt(keys::kDisplayWidth, s.storedWidth);
    if (s.displayWidth == 0) failNoMatch();
    if (s.storedWidth == 0) s.storedWidth = s.displayWidth;
    s.displayHeight = sampling.getInt(keys::kDisplayHeight, 0);
    // The heights follow the same rule, starting from the display height.
    s.storedHeight = sampling.getInt(keys::kStoredHeight, s.displayHeight);
    if (s.storedHeight == 0) failNoMatch();
    if (s.displayHeight == 0) s.displayHeight = s.storedHeight;
    // The completed sizes go back into the probe, so that candidates are compared with the same
    // sizes they are built from.
    s.probe.set(keys::kDisplayWidth, s.displayWidth);
    s.probe.set(keys::kDisplayHeight, s.displayHeight);
    s.probe.set(keys::kStoredWidth, s.storedWidth);
    s.probe.set(keys::kStoredHeight, s.storedHeight);
    s.scan = sampling.getString(keys::kScan, L"");
    s.bitRate = sampling.getInt(keys::kBitRate, 0);
    s.bitDepth = sampling.getInt(keys::kBitDepth, 0);
    return s;
}

using Found = std::optional<tnVS>;
using Candidate = std::function<tnVS()>;

// Candidates are built one at a time, so a later one's refusal is only met
// when every earlier one was not covered.
Found firstAccepted(const Search& s, std::initializer_list<Candidate> candidates) {
    for (const auto& build : candidates) {
        // A failure in a maker is not caught here. It ends the whole search, even if a later
        // candidate would have been accepted.
        tnVS candidate = build();
        if (s.accepts(candidate)) return candidate;
    }
    return std::nullopt;
}

Found findDV(const Search& s) {
    // From 720 lines up only DVCPRO HD is tried.
    if (s.displayHeight >= 720) {
        return firstAccepted(s,
                             {[&] { return makeDVCPROHDAllowingWildcards(s.scan, s.storedWidth, s.displayHeight); }});
    }
    // The wide forms come first, so a description that covers both gets the wide one. Within each
    // round plain DV is tried before DVCPRO.
    for (const bool wide : {true, false}) {
        Found found = firstAccepted(s, {
                                           [&] { return makeDV25_625(s.scan, wide); },
                                           [&] { return makeDV25_525(s.scan, wide); },
                                           [&] { return makeDVCPRO25(s.scan, wide, s.displayHeight); },
                                           [&] { return makeDVCPRO50(s.scan, wide, s.displayHeight); },
                                       });
        if (found) return found;
    }
    return std::nullopt;
}

Found findDNxHD(const Search& s) {
    if (!s.probe.hasAttribute(keys::kDnxhdResolutionId)) return std::nullopt;
    const std::int32_t id = s.probe.get(keys::kDnxhdResolutionId).asInt();
    if (tnVideoSamplingHelper::isDNxHR(id)) {
        tnVS candidate = makeDNxHDSized(id, s.storedWidth, s.storedHeight);
        // The described bit rate replaces the candidate's, so the rate cannot be what rules out a
        // DNxHR preset.
        if (s.probe.hasAttribute(keys::kBitRate)) candidate.set(keys::kBitRate, s.probe.get(keys::kBitRate).asInt());
        if (s.accepts(candidate)) return candidate;
    }
    // Also reached by a DNxHR id whose sized candidate was not accepted. Without a bit rate
    // nothing more is tried.
    if (s.bitRate != 0) return firstAccepted(s, {[&] { return makeDNxHDWithBitRate(s.bitRate, id); }});
    return std::nullopt;
}

// A covered 4:2:0 Long-GOP candidate at an XDCAM rate is the XDCAM preset.
tnVS asXdcam420(const Search& s, std::int32_t gopLength, const tnVS& candidate) {
    // At 35 Mb/s with 1080 lines, a stored width of 1440 gives XDCAM HD and 1920 gives XDCAM EX,
    // while other widths keep the general candidate. With 720 lines the display width must be
    // 1280.
    if (s.bitRate == 35000000) {
        if (s.displayHeight == 1080) {
            if (s.storedWidth == 1440) return makeXDCAM_HD420_35(s.scan, gopLength);
            if (s.storedWidth == 1920) return makeXDCAM_EX_35(s.scan, 1080, gopLength);
            return candidate;
        }
        if (s.displayHeight == 720 && s.displayWidth == 1280) return makeXDCAM_EX_35(s.scan, 720, gopLength);
        // Any other raster at this rate, such as 576 lines, is refused outright instead of keeping
        // the candidate.
        fail(L"No matching XDCAM35 preset");
    }
    if (s.bitRate == 25000000) return makeXDCAM_HD420_25(s.scan, s.displayHeight, gopLength);
    return candidate;
}

// Makes up to four comparisons: 4:2:2 with its own profile, 4:2:2 with the profile made neutral,
// then 4:2:0 in the same two ways. An XDCAM preset can come only from a match that includes the
// maker's profile.
Found findMPEG2LongGop(const Search& s, const std::wstring& level, std::int32_t gopLength) {
    tnVS candidate = makeMPEG2_422_LongGop(s.scan, s.bitRate, gopLength, s.displayHeight, s.displayWidth,
                                           s.storedHeight, s.storedWidth, level);
    // Without its brand the candidate is judged on its other values; where an XDCAM preset is due,
    // it is built afresh after the match.
    candidate.remove(keys::kBrand);
    if (s.accepts(candidate)) {
        if (s.bitRate == 50000000 && s.storedHeight >= 720) {
            return makeXDCAM_HD422_50(s.scan, gopLength, s.storedHeight);
        }
        return candidate;
    }
    // For the second comparison the candidate takes over the described profile, or loses its own
    // if none is described, so that the profile no longer decides.
    if (s.probe.hasAttribute(keys::kMpeg2Profile)) {
        candidate.set(keys::kMpeg2Profile, s.probe.get(keys::kMpeg2Profile).asString());
    } else {
        candidate.remove(keys::kMpeg2Profile);
    }
    if (s.accepts(candidate)) return candidate;

    candidate = makeMPEG2_420_LongGop(s.scan, s.bitRate, gopLength, s.displayHeight, s.displayWidth, s.storedHeight,
                                      s.storedWidth, level);
    candidate.remove(keys::kBrand);
    if (s.accepts(candidate)) return asXdcam420(s, gopLength, candidate);
    // Here the profile is dropped even if the description has one, and a match returns the
    // candidate without it.
    candidate.remove(keys::kMpeg2Profile);
    if (s.accepts(candidate)) return candidate;
    return std::nullopt;
}

Found findMPEG2(const Search& described) {
    // The MPEG-2 presets are all 8-bit; a description without a depth is not
    // refused for that.
    Search s = described;
    if (!s.probe.hasAttribute(keys::kBitDepth)) s.probe.set(keys::kBitDepth, tnAttributes::kWildcardText);
    if (s.probe.getString(keys::kBrand, L"") == L"imx") {
        // An IMX candidate that is not accepted does not end the search; the general presets are
        // tried next.
        tnVS imx = makeMPEG2_IMX(s.bitRate, s.displayHeight, s.storedHeight);
        if (s.accepts(imx)) return imx;
    }
    const std::wstring level = s.probe.getString(keys::kMpeg2Level, L"resolutiondefault");
    // A missing GOP length counts as 1 and leads to the I-frame presets, as in matchMPEG2.
    const std::int32_t gopLength = s.probe.getInt(keys::kMpegMaxGopLength, 1);
    if (gopLength >= 2) return findMPEG2LongGop(s, level, gopLength);
    // 4:2:2 is tried first, so a description that covers both chroma forms gets 4:2:2.
    return firstAccepted(s, {
                                [&] {
                                    return makeMPEG2_422_IFrame(s.scan, s.bitRate, s.displayHeight, s.displayWidth,
                                                                s.storedHeight, s.storedWidth, level);
                                },
                                [&] {
                                    return makeMPEG2_420_IFrame(s.scan, s.bitRate, s.displayHeight, s.displayWidth,
                                                                s.storedHeight, s.storedWidth, level);
                                },
                            });
}

Found findAvc(const Search& s) {
    // The AVC-Intra presets come before the general H.264 one, which is built from the described
    // rate and sizes.
    Found found =
        firstAccepted(s, {
                             [&] { return makeMPEG4_AVCIntra50(s.scan, s.storedHeight); },
                             [&] { return makeMPEG4_AVCIntra100(s.scan, s.storedHeight); },
                             [&] {
                                 return makeH264Generic(s.scan, s.bitRate, s.displayHeight, s.displayWidth,
                                                        s.storedHeight, s.storedWidth);
                             },
                             [&] {
                                 // The GOP length and chroma are read inside the candidate, so
                                 // they are asked for only after the three earlier ones were not
                                 // accepted.
                                 return makeXAVC(s.scan, s.bitRate, s.probe.get(keys::kMpegMaxGopLength).asInt(),
                                                 s.displayHeight, s.displayWidth, s.storedHeight, s.storedWidth,
                                                 s.probe.get(keys::kChromaSampling).asString());
                             },
                         });
    // An H.264 stream of no preset is taken as it is described, if fully.
    if (!found && !s.probe.hasWildcards()) found = s.probe;
    return found;
}

Found findXAVC(const Search& s) {
    const std::int32_t preset = s.probe.get(keys::kH264Preset).asInt();
    // A description that names an encoder preset is returned as it is, without a comparison. Past
    // this line the preset number is 0.
    if (preset != 0) return s.probe;
    // Gives a candidate the described preset number and bit rate, so that neither can be the cause
    // of a mismatch.
    const auto withProbeRate = [&](tnVS candidate) {
        candidate.set(keys::kH264Preset, preset);
        candidate.set(keys::kBitRate, s.probe.get(keys::kBitRate).asInt());
        return candidate;
    };
    return firstAccepted(
        s, {
               [&] {
                   // This maker takes each width before its height, while makeXAVC below takes the
                   // height first. They are plain integers, so the compiler would not notice a
                   // swap.
                   return withProbeRate(
                       makeXAVC_HD50(s.scan, s.displayWidth, s.displayHeight, s.storedWidth, s.storedHeight));
               },
               [&] {
                   return withProbeRate(makeXAVC(s.scan, s.probe.getInt(keys::kBitRate, W),
                                                 s.probe.getInt(keys::kMpegMaxGopLength, 1), s.displayHeight,
                                                 s.displayWidth, s.storedHeight, s.storedWidth, L"422"));
               },
           });
}

Found findMPEG4(const Search& s) {
    // The brand alone selects the group, and its case counts: "avc", "MPEG4" and "XAVC" are known,
    // and any other brand finds nothing.
    const std::wstring brand = s.probe.getString(keys::kBrand, L"");
    if (brand == L"avc") return findAvc(s);
    if (brand == L"MPEG4") {
        return firstAccepted(s, {[&] {
                                 return makeMPEG4_422(s.scan, s.bitRate, 45, s.displayHeight, s.displayWidth,
                                                      s.storedHeight, s.storedWidth);
                             }});
    }
    if (brand == L"XAVC") return findXAVC(s);
    return std::nullopt;
}

Found findProRes(const Search& s) {
    // 4444 has to stay last: its maker refuses a width of 720, and that refusal would end an SD
    // search before the qualities after it were tried.
    for (const std::wstring* quality :
         {&keys::kProResNormal, &keys::kProResHq, &keys::kProResLt, &keys::kProResProxy, &keys::kProRes4444}) {
        tnVS candidate = makeProResWithBitRate(*quality, s.scan, s.storedHeight, s.storedWidth, s.displayHeight,
                                               s.displayWidth, s.bitRate);
        if (s.accepts(candidate)) return candidate;
    }
    return std::nullopt;
}

Found findUncompressed(const Search& s) {
    const std::wstring yuvType = s.probe.get(keys::kYuvType).asString();
    // A missing scan is passed to the maker as a wildcard instead of as empty text.
    const std::wstring scan = s.scan.empty() ? std::wstring(tnAttributes::kWildcardText) : s.scan;
    tnVS candidate = makeYUV(s.bitDepth, yuvType, scan, s.storedWidth, s.storedHeight, s.displayWidth);
    // Taken off so that the row size is not compared; the returned preset has none either.
    candidate.remove(keys::kUncompressedBytesPerRow);
    if (s.accepts(candidate)) return candidate;
    return std::nullopt;
}

// The remaining families are built from the description without a cover test.
Found findJFIF(const Search& s) {
    if (!s.probe.hasAttribute(keys::kJfifCompressionRatio)) return std::nullopt;
    return tnVideoSampling::JFIF(s.displayWidth, s.displayHeight, s.probe.get(keys::kJfifCompressionRatio).asInt());
}

Found findJ2K(const Search& s) {
    tnVS vs = makeJ2K(s.scan, s.displayWidth, s.displayHeight, s.storedWidth, s.storedHeight,
                      s.probe.getInt(keys::kJ2kProfile, 0), s.bitRate);
    vs.set(keys::kBitDepth, s.bitDepth);
    // Used only when the description has no chroma: 8-bit gives 4:2:0, any other depth 4:2:2.
    const wchar_t* const chromaByDepth = s.bitDepth == 8 ? L"420" : L"422";
    vs.set(keys::kChromaSampling, s.probe.getString(keys::kChromaSampling, chromaByDepth));
    return vs;
}

Found findFFV1(const Search& s) { return makeFFV1Sized(s.displayWidth, s.displayHeight, s.scan); }

struct FamilySearch {
    const wchar_t* family;
    // An empty result means no match, which findPreset reports; a function may also fail with a
    // message of its own.
    Found (*find)(const Search&);
};

// The count must follow the list, since surplus entries would hold null pointers that the lookup
// in findPreset compares.
constexpr std::array<FamilySearch, 9> kFamilies{{
    {L"dv", findDV},
    {L"dnxhd", findDNxHD},
    {L"mpeg2", findMPEG2},
    {L"mpeg4", findMPEG4},
    {L"prores", findProRes},
    {L"uncompressed", findUncompressed},
    {L"jfif", findJFIF},
    {L"j2k", findJ2K},
    {L"ffmpeg", findFFV1},
}};

}  // namespace

tnVS findPreset(const tnVS& sampling) {
    if (!sampling.hasAttribute(keys::kFamily)) failNoMatch();
    const std::wstring family = sampling.get(keys::kFamily).asString();
    // The sizes are completed before the family is looked up, so a description without any width
    // or any height fails for every family, even one identified by an id.
    const Search search = makeSearch(sampling);
    const auto entry =
        std::find_if(kFamilies.begin(), kFamilies.end(), [&](const FamilySearch& f) { return family == f.family; });
    if (entry == kFamilies.end()) failNoMatch();
    Found found = entry->find(search);
    if (!found) failNoMatch();
    return std::move(*found);
}

bool hasPreset(const tnVS& sampling) {
    if (!tnVS::wildcard().matches(sampling)) return false;
    try {
        // The preset itself is dropped; what counts is whether the search ends without a failure.
        findPreset(sampling);
        return true;
    } catch (const tnException&) {
        // Any tnException means no preset, including a maker's refusal of a single value. Other
        // exceptions pass through to the caller.
        return false;
    }
}

}  // namespace tnVideoSampling2
