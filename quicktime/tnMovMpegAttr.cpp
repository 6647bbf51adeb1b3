// MPEG-2 and H.264 sample descriptions: the entry type (IMX, XDCAM, HDV,
// generic MPEG-2, H.264, AVC-Intra), its body and extension atoms, and the
// video sample table with sync samples, composition offsets and, for XDCAM
// output, sample dependencies.
#include <algorithm>
#include <cstring>

#include "SPS_PPS_set.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnEssence.h"
#include "tnException.h"
#include "tnH264Attr.h"
#include "tnLogModule.h"
#include "tnMov.h"
#include "tnMovAttr.h"
#include "tnWriteComposition.h"

using tnQtBytes::put16;
using tnQtBytes::put32;
using tnQtBytes::writeBE32;

namespace {

namespace keys = tnAttributeKeys;
constexpr auto fcc = tnQtAtom::fourCC;

// Callers that wrap this function pass their own site on, so the exception names the place that
// found the problem. With logged false it throws without a log line.
[[noreturn]] void fail(const std::wstring& message, tnResult code, bool logged = true,
                       const tn::ThrowSite& site = tn::ThrowSite::here()) {
    if (logged) TL_WriteLog(3, tnLogModule().c_str(), L"%s", message);
    TN_THROW_FROM(site, tnException, message, code);
}

// Used while an error message is being built: a rate that has no text becomes "0", so a
// tnException from toText does not replace the error being reported.
std::wstring rateText(EFrameRate rate) {
    try {
        return tnFrameRateHelper::toText(rate);
    } catch (const tnException&) {
        return L"0";
    }
}

[[noreturn]] void unsupportedRate(const tnVS& sampling, EFrameRate rate, const wchar_t* what, tnResult code,
                                  const tn::ThrowSite& site = tn::ThrowSite::here()) {
    fail(L"Unsupported frame rate " + rateText(rate) + L" for " + what + L":\n" + sampling.toXmlText(), code, true,
         site);
}

// A sampling without the attribute counts as length 1 and so as intra-only; any other length, 0
// included, counts as long GOP.
bool longGop(const tnVS& sampling) { return sampling.getInt(keys::kMpegMaxGopLength, 1) != 1; }
bool progressive(const tnVS& sampling) { return sampling.isEqual(keys::kScan, L"progressive"); }

// The tests run from special to general: IMX by brand, then intra-only, then exact matches of bit
// rate and chroma, and last the generic 'mpeg'. Once a family has matched, a rate it has no type
// for throws and does not fall back to 'mpeg'.
std::uint32_t mpeg2Type(const tnVS& s, EFrameRate rate) {
    const std::int32_t bitRate = s.getInt(keys::kBitRate, 0);
    if (s.isEqual(keys::kBrand, L"imx")) {
        // Only the last two characters vary: the digit gives the bit rate and the letter tells
        // fractional rates (n) from the others (p). 40000000 at 25 fps gives 'mx4p'; 30000000 at a
        // fractional rate gives 'mx3n'.
        char type[5] = "mx5p";
        if (bitRate == 30000000) {
            type[2] = '3';
        } else if (bitRate == 40000000) {
            type[2] = '4';
        } else if (bitRate != 50000000) {
            fail(L"Unsupported bit rate " + std::to_wstring(bitRate) + L" for IMX. must be 30/40/50Mb:\n" +
                     s.toXmlText(),
                 tnMovAttr::kUnsupported);
        }
        if (tnFrameRateHelper::isFractional(rate)) type[3] = 'n';
        return fcc(type);
    }
    if (!longGop(s)) return fcc("mpeg");
    const bool p = progressive(s);
    // Bit rates are compared exactly, so 49999999 would pass all the families below and end as
    // 'mpeg'. Only 25 and 29.97 have separate types for progressive and interlaced pictures.
    if (bitRate == 50000000 && s.isEqual(keys::kChromaSampling, L"422")) {
        switch (rate) {
            case TN_FR_25:
                return p ? fcc("xd5e") : fcc("xd5c");
            case TN_FR_29_97:
                return p ? fcc("xd5f") : fcc("xd5b");
            case TN_FR_23_976:
                return fcc("xd5d");
            case TN_FR_50:
                return fcc("xd5a");
            case TN_FR_59_94:
                return fcc("xd59");
            default:
                unsupportedRate(s, rate, L"XDCAM HD422 50Mb", tnMovAttr::kUnsupported);
        }
    }
    if (bitRate == 35000000 && s.isEqual(keys::kChromaSampling, L"420")) {
        // A scan value that is absent or unknown is taken as progressive here, while the 50 Mb
        // branch takes it as interlaced.
        const bool interlaced = s.isEqual(keys::kScan, L"interlace");
        // Each case of the inner switch returns or throws, so the second switch sees only widths
        // other than 1440; there the scan plays no part.
        if (s.getInt(keys::kStoredWidth, 0) == 1440) {
            switch (rate) {
                case TN_FR_25:
                    return interlaced ? fcc("xdv3") : fcc("xdv7");
                case TN_FR_29_97:
                    return interlaced ? fcc("xdv2") : fcc("xdv8");
                case TN_FR_23_976:
                    return fcc("xdv6");
                default:
                    unsupportedRate(s, rate, L"XDCAM 35Mb", tnMovAttr::kUnsupported);
            }
        }
        switch (rate) {
            case TN_FR_25:
                return fcc("xdvc");
            case TN_FR_29_97:
                return fcc("xdvb");
            default:
                unsupportedRate(s, rate, L"XDCAM EX 35Mb", tnMovAttr::kUnsupported);
        }
    }
    if (bitRate == 25000000 && s.isEqual(keys::kMpeg2Level, L"high1440") && s.isEqual(keys::kChromaSampling, L"420")) {
        // A height other than 720, or none at all, gives 'hdv2' whatever the rate. For 720 lines,
        // whole and fractional rates share a type: 60 and 59.94 both give 'hdv9'.
        if (s.getInt(keys::kStoredHeight, 0) != 720) return fcc("hdv2");
        switch (rate) {
            case TN_FR_25:
                return fcc("hdv5");
            case TN_FR_30:
            case TN_FR_29_97:
                return fcc("hdv1");
            case TN_FR_24:
            case TN_FR_23_976:
                return fcc("hdv4");
            case TN_FR_50:
                return fcc("hdva");
            case TN_FR_60:
            case TN_FR_59_94:
                return fcc("hdv9");
            default:
                unsupportedRate(s, rate, L"HDV XDCAM 25Mb", tnMovAttr::kUnsupported);
        }
    }
    return fcc("mpeg");
}

// H.264 returns at once, so the limits on height, scan and rate further down apply to the two
// AVC-Intra codecs alone.
std::uint32_t mpeg4Type(const tnVS& s, EFrameRate rate) {
    const std::wstring codec = s.getString(keys::kCodec, L"");
    if (codec == L"h264") return fcc("avc1");
    const bool fifty = codec == L"avc intra 50";
    if (!fifty && codec != L"avc intra 100") {
        fail(L"Unsupported codec \"" + codec + L"\" for MPEG4", tnMovAttr::kUnsupportedCodec);
    }
    const std::int32_t height = s.getInt(keys::kDisplayHeight, 0);
    if (height > 720 && progressive(s)) {
        fail(std::wstring(L"Unsupported 1080p for AVC-I ") + (fifty ? L"50" : L"100") + L":\n" + s.toXmlText(),
             tnMovAttr::kUnsupportedCodec);
    }
    // Sorts the rates into two groups for the last character of the type: 24, 25 and 50 in one,
    // 23.976, 29.97 and 59.94 in the other. Whole 30 and 60 belong to neither and are refused.
    bool fiftyHz = false;
    switch (rate) {
        case TN_FR_25:
        case TN_FR_24:
        case TN_FR_50:
            fiftyHz = true;
            break;
        case TN_FR_29_97:
        case TN_FR_23_976:
        case TN_FR_59_94:
            break;
        default:
            // The two codecs report the same condition with different result codes, so callers
            // that test the code must expect both.
            if (fifty) unsupportedRate(s, rate, L"AVC-I 50", tnMovAttr::kUnsupported);
            unsupportedRate(s, rate, L"AVC-I 100", tnMovAttr::kUnsupportedCodec);
    }
    // Starts as the type for class 100 at 720 lines and is patched from there. AVC-Intra 50 with
    // 1080 lines at 29.97 turns 'ai1q' into 'ai5q' and then 'ai56'. Any height but 720, even an
    // absent one, takes the 5 or 6 ending.
    char type[5] = "ai1q";
    if (fifty) type[2] = '5';
    if (height == 720) {
        type[3] = fiftyHz ? 'q' : 'p';
    } else {
        type[3] = fiftyHz ? '5' : '6';
    }
    return fcc(type);
}

// Compares the first two characters, which fourCC packs into the upper 16 bits: 'mx3n' matches,
// while 'mpeg' differs in its second character.
bool isImxType(std::uint32_t type) { return (type >> 16) == ((std::uint32_t{'m'} << 8) | 'x'); }
// Covers the 'xd' types and the 'hd' types of HDV, so both get the XDCAM entry and the width check
// of xdcamRaster.
bool isXdcamType(std::uint32_t type) {
    const std::uint32_t head = type >> 16;
    return head == ((std::uint32_t{'x'} << 8) | 'd') || head == ((std::uint32_t{'h'} << 8) | 'd');
}

std::string narrow(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }

// The raster an XDCAM or HDV entry names by its width; a picture of another
// width would be described as one it is not.
std::string xdcamRaster(const tnVS& s) {
    const std::int32_t width = s.getInt(keys::kStoredWidth, s.getInt(keys::kDisplayWidth, 0));
    switch (width) {
        case 1280:
            return "720p";
        case 1440:
        case 1920:
            return progressive(s) ? "1080p" : "1080i";
        default:
            // Not logged: the exception alone carries the message.
            fail(L"Unsupported XDCAM width " + std::to_wstring(width), tnMovAttr::kUnsupported, false);
    }
}

// Runs when the atom is written and reads the sampling again from the composition. The branches go
// by atom.type, which entryType chose earlier, so a new type prefix there needs a matching test
// here or it lands in the H.264 branch.
void entryFill(tnQtAtom& atom, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    tnVS s;
    c.getVideoSampling(s);
    const EFrameRate rate = c.videoFrameRate();
    const std::int32_t bitRate = s.getInt(keys::kBitRate, 0);
    tnMovAttr::VisualEntry e;
    e.width = static_cast<std::uint32_t>(s.getInt(keys::kStoredWidth, s.getInt(keys::kDisplayWidth, 0)));
    e.height = static_cast<std::uint32_t>(s.getInt(keys::kStoredHeight, s.getInt(keys::kDisplayHeight, 0)));
    const std::string rateName = narrow(rateText(rate));
    const std::string megabits = std::to_string(bitRate / 1000000);
    if (isImxType(atom.type)) {
        e.version = 1;
        e.spatial = rate == TN_FR_29_97 ? 1023 : 512;
        // IMX stores 32 or 26 lines more than the visible picture, and the entry declares the
        // visible height. trackSize in tnMovStatics.cpp makes the same change for the track
        // header; keep the two in step.
        if (e.height == 512) e.height = 486;
        if (e.height == 608) e.height = 576;
        e.name = "MPEG IMX " + rateName + "Hz (" + megabits + "Mbs)";
    } else if (isXdcamType(atom.type)) {
        e.version = 1;
        e.spatial = 512;
        e.name = "XDCAM HD " + xdcamRaster(s) + "(" + megabits + " Mb/s)";
    } else if (atom.type == fcc("mpeg")) {
        e.temporal = 1023;
        e.spatial = 1023;
        e.name = "MPEG";
    } else {
        e.version = 1;
        e.vendor = "    ";
        const bool proxy = s.getInt(keys::kH264Proxy, 0) == 1;
        e.spatial = proxy ? 256 : 512;
        // A proxy is described by the size of its format, not by that of the source sampling; if
        // no format matches, the sampling's size stays.
        if (proxy) {
            if (const tnH264ProxyFormat* format = tnH264Attr::GetProxyFormat(s, rate)) {
                e.width = static_cast<std::uint32_t>(format->storedWidth);
                e.height = static_cast<std::uint32_t>(format->storedHeight);
            }
        }
        e.name = s.isEqual(keys::kCodec, L"h264") ? std::string("H.264")
                                                  : "MPEG4 AVC " + rateName + "Hz (" + megabits + "Mbs)";
    }
    tnMovAttr::fillVisualEntry(p, e);
}

// Fills the 12 bytes reserved by sampleDescription; the first four are left as they come. A level
// or profile that is not listed is written as 0.
void mpegPrivateFill(tnQtAtom&, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    tnVS s;
    c.getVideoSampling(s);
    put32(p + 4, static_cast<std::uint32_t>(s.getInt(keys::kBitRate, 0)));
    const std::wstring level = s.getString(keys::kMpeg2Level, L"");
    const std::wstring profile = s.getString(keys::kMpeg2Profile, L"");
    put16(p + 8, level == L"main" ? 1 : level == L"high" ? 2 : level == L"high1440" ? 3 : 0);
    put16(p + 10, profile == L"main" ? 1 : profile == L"422" ? 2 : 0);
}

// Must give exactly the bytes avcConfigFill writes: 6 leading bytes, 1 for the picture set count,
// and for each set its size less a 4-byte prefix plus a 2-byte length. Sets of 30 and 8 bytes give
// 7 + 28 + 6 = 41.
std::uint32_t avcConfigBytes(const SPS_PPS_set& sets) {
    std::uint32_t total = 7;
    for (const auto& set : sets.sequenceSets()) total += static_cast<std::uint32_t>(set.size()) - 2;
    for (const auto& set : sets.pictureSets()) total += static_cast<std::uint32_t>(set.size()) - 2;
    return total;
}

void avcConfigFill(tnQtAtom&, std::uint8_t* p, tnMov& movie, tnWriteComposition&, std::int32_t) {
    const auto& sets = movie.parameterSets();
    if (!sets || (sets->sequenceSets().empty() && sets->pictureSets().empty())) {
        TN_THROW(tnException, L"Generic H.264/avc not supported in KXR indexer", tnMovAttr::kUnsupportedCodec);
    }
    p[0] = 1;
    if (!sets->sequenceSets().empty()) {
        const std::string& first = *sets->sequenceSets().begin();
        // The first set begins with a 4-byte start code and a NAL header byte, so bytes 5 to 7 are
        // profile, compatibility flags and level. A set too short for one of them yields 0.
        for (int i = 0; i < 3; ++i) {
            p[1 + i] = first.size() > static_cast<std::size_t>(5 + i) ? static_cast<std::uint8_t>(first[5 + i]) : 0;
        }
    }
    // The upper six bits are reserved ones; the lower two hold 3, which declares 4-byte NAL unit
    // lengths in the samples.
    p[4] = 0xFF;
    // Three reserved one bits and a 5-bit count, so one sequence set gives 0xE1 and 31 is the
    // largest count that fits.
    p[5] = static_cast<std::uint8_t>(0xE0 | sets->sequenceSets().size());
    std::size_t at = 6;
    // Replaces the 4-byte start code by a 16-bit length, so each set must hold at least 4 bytes.
    // With sets of 30 and 8 bytes, at goes from 6 to 34, to 35 after the picture count, and ends
    // at 41.
    auto putSet = [&](const std::string& set) {
        const std::size_t length = set.size() - 4;
        put16(p + at, static_cast<std::uint32_t>(length));
        std::memcpy(p + at + 2, set.data() + 4, length);
        at += 2 + length;
    };
    for (const auto& set : sets->sequenceSets()) putSet(set);
    p[at++] = static_cast<std::uint8_t>(sets->pictureSets().size());
    for (const auto& set : sets->pictureSets()) putSet(set);
}

std::uint32_t frameDuration(tnWriteComposition& c) {
    return static_cast<std::uint32_t>(tnMovRate(c.videoFrameRate()).toUnits(1));
}

// The composition offsets of the samples, shifted in MP4 so that none is negative.
std::vector<std::int64_t> offsetValues(tnMov& movie, tnWriteComposition& c) {
    const auto& samples = movie.samples();
    std::int32_t shift = 0;
    if (movie.mp4()) {
        // The shift starts at 0 and only goes down, so offsets that are all positive stay as they
        // are. With a frame duration of 100, offsets 0, 2, -1 become 100, 300, 0 in MP4 and 0,
        // 200, -100 in QuickTime.
        for (const tnMovSample& sample : samples) shift = std::min(shift, sample.compositionOffset);
    }
    std::vector<std::int64_t> values;
    values.reserve(samples.size());
    const std::int64_t duration = frameDuration(c);
    for (const tnMovSample& sample : samples) values.push_back((sample.compositionOffset - shift) * duration);
    return values;
}

// Runs of equal values, compared in 16 bits: the first sample of each run.
std::vector<std::size_t> runStarts(const std::vector<std::int64_t>& values) {
    // The values 0, 0, 100, 0 give the starts 0, 2, 3: only neighbours are joined, so a value that
    // comes back opens a new run. Empty input gives no runs.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i == 0 || static_cast<std::int16_t>(values[i]) != static_cast<std::int16_t>(values[i - 1])) {
            starts.push_back(i);
        }
    }
    return starts;
}

void syncTable(tnQtAtom&, tnEssence& out, tnMov& movie, tnWriteComposition&, std::int32_t) {
    const auto& samples = movie.samples();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Sample numbers in this table count from 1. The test must stay the same as the one behind
        // syncCount in sampleTable, which sets the declared number of entries.
        if (samples[i].flags & tnMovSample::kSync) writeBE32(out, static_cast<std::uint32_t>(i + 1));
    }
}

void dependencyTable(tnQtAtom&, tnEssence& out, tnMov& movie, tnWriteComposition&, std::int32_t) {
    std::vector<std::uint8_t> bytes;
    for (const tnMovSample& sample : movie.samples()) {
        // The low three bits must equal one of the types exactly; a combination of them counts as
        // unidentified.
        const std::uint8_t type = sample.flags & 7;
        std::uint8_t value = 0;
        if (type == tnMovSample::kSync) {
            value = 0x60;
        } else if (type == tnMovSample::kPredicted) {
            value = 0x40;
        } else if (type == tnMovSample::kBidirectional) {
            value = 0x08;
        } else {
            // An unknown type is logged but still gets its zero byte, because the table has no
            // sample numbers and a skipped byte would shift all the later ones.
            TL_WriteLog(3, tnLogModule().c_str(), L"Unidentified Long GOP frame type");
        }
        bytes.push_back(value);
    }
    if (!bytes.empty()) out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void offsetTable(tnQtAtom& atom, tnEssence& out, tnMov& movie, tnWriteComposition& c, std::int32_t) {
    const std::vector<std::int64_t> values = offsetValues(movie, c);
    const std::vector<std::size_t> starts = runStarts(values);
    const bool xdcam = movie.movAttr() && movie.movAttr()->flavour() == 2;
    const std::int64_t duration = frameDuration(c);
    const std::int64_t total = static_cast<std::int64_t>(values.size()) * duration;
    // The runs are worked out again here, and entryCount, fixed in sampleTable, caps the rows so
    // that the table cannot outgrow its atom.
    for (std::size_t r = 0; r < starts.size() && r < atom.entryCount; ++r) {
        const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : values.size();
        std::int64_t value = values[starts[r]];
        if (xdcam) {
            // Limits the offset so that the run's end plus the offset does not pass the end of the
            // track. With 5 samples of 100, a run ending after sample 4 with offset 200 gives
            // min(200 + 400, 500) - 400 = 100. In the last run a positive offset becomes 0;
            // negative ones pass unchanged.
            const std::int64_t next = r + 1 < starts.size() ? static_cast<std::int64_t>(end) * duration : total;
            value = std::min(value + next, total) - next;
        }
        writeBE32(out, static_cast<std::uint32_t>(end - starts[r]));
        // Going through int32 keeps the sign bits of a negative offset: -100 is written as
        // 0xFFFFFF9C.
        writeBE32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
    }
}

}  // namespace

// Any family but "mpeg4", an absent one included, is treated as MPEG-2.
std::uint32_t tnMovMpegAttr::entryType(const tnVS& sampling, EFrameRate rate) {
    return sampling.isEqual(keys::kFamily, L"mpeg4") ? mpeg4Type(sampling, rate) : mpeg2Type(sampling, rate);
}

// Sets up the entry and its extension atoms; the fills run later, when the atoms are written.
// Choosing the type can already throw for an unsupported rate, bit rate or codec.
std::unique_ptr<tnQtAtom> tnMovMpegAttr::sampleDescription(tnMov& movie) {
    const std::uint32_t type = entryType(m_Sampling, m_FrameRate);
    // Checked here too, so that the writer refuses before the file exists.
    if (isXdcamType(type)) xdcamRaster(m_Sampling);
    auto entry = std::make_unique<tnQtAtom>(type, kVisualEntryBytes, entryFill);
    addColr(*entry);
    // Without parameter sets there is no 'avcC' atom at all, since avcConfigFill refuses to write
    // an empty one.
    if (const auto& sets = movie.parameterSets(); sets && !sets->empty()) {
        entry->add(fcc("avcC"), avcConfigBytes(*sets), avcConfigFill);
    }
    addFiel(*entry);
    addPasp(*entry);
    if (m_Sampling.getInt(tnAttributeKeys::kH264Proxy, 0) != 1) addClap(*entry);
    if (m_Sampling.hasAttribute(tnAttributeKeys::kH264Preset)) addPresetAtom(*entry, fcc("tnH1"));
    if (type == fcc("mpeg")) entry->add(fcc("tnM1"), 12, mpegPrivateFill);
    // Comes last, so that a reader meets every extension before the terminator.
    addTerminator(*entry);
    return entry;
}

std::unique_ptr<tnQtAtom> tnMovMpegAttr::sampleTable(bool use64BitOffsets, std::uint32_t frameCount,
                                                     std::uint32_t chunkCount, std::uint32_t, tnMov& movie) {
    auto stbl = tableWithDescription(sampleDescription(movie), movie);
    addTimeAndChunkTables(*stbl, movie);
    addSampleSizes(*stbl, frameCount, movie, movie.typedSamples());
    // The sync, dependency and offset tables need the frame type of each sample, and the offsets
    // also need the composition's frame rate.
    if (movie.typedSamples() && movie.composition()) {
        const auto& samples = movie.samples();
        const std::uint32_t syncCount = static_cast<std::uint32_t>(std::count_if(
            samples.begin(), samples.end(), [](const tnMovSample& s) { return (s.flags & tnMovSample::kSync) != 0; }));
        // offsetTable repeats this calculation when it writes, so the samples and the MP4 setting
        // must not change between here and the writing.
        const auto runs = static_cast<std::uint32_t>(runStarts(offsetValues(movie, *movie.composition())).size());
        // A movie with no sync sample gets none of the three tables.
        if (syncCount != 0 && runs != 0) {
            stbl->add(fcc("stss"), 8, movie.fillFunction(1), 4, syncCount, syncTable);
            if (m_Flavour == 2) {
                // 'sdtp' has no count field: its header is 4 bytes instead of 8 and needs no fill,
                // and readers take the number of entries from the sample sizes.
                stbl->add(fcc("sdtp"), 4, nullptr, 1, static_cast<std::uint32_t>(samples.size()), dependencyTable);
            }
            stbl->add(fcc("ctts"), 8, movie.fillFunction(1), 8, runs, offsetTable);
        }
    }
    addChunkOffsets(*stbl, use64BitOffsets, chunkCount, movie);
    return stbl;
}
