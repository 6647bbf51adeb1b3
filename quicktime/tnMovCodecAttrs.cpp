// Sample descriptions of the intra-frame families: DNxHD (in the layout Avid
// editing systems read), ProRes, DV, uncompressed 4:2:2, FFV1 and JPEG 2000.
#include <cstring>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnDNxHDAttr.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMov.h"
#include "tnMovAttr.h"
#include "tnVideoSamplingHelper.h"
#include "tnWriteComposition.h"

using tnQtBytes::put16;
using tnQtBytes::put32;

namespace {

namespace keys = tnAttributeKeys;
constexpr auto fcc = tnQtAtom::fourCC;

// Stored size first, display size as the fallback, 0 when neither is there. displayHeight goes the
// other way round, because the DV types are chosen by visible lines.
std::uint32_t storedWidth(const tnVS& s) {
    return static_cast<std::uint32_t>(s.getInt(keys::kStoredWidth, s.getInt(keys::kDisplayWidth, 0)));
}
std::uint32_t storedHeight(const tnVS& s) {
    return static_cast<std::uint32_t>(s.getInt(keys::kStoredHeight, s.getInt(keys::kDisplayHeight, 0)));
}
std::uint32_t displayHeight(const tnVS& s) {
    return static_cast<std::uint32_t>(s.getInt(keys::kDisplayHeight, s.getInt(keys::kStoredHeight, 0)));
}

// ---- DNxHD ----

std::int32_t dnxStd(std::int32_t bitRate, bool tenBit) {
    // Turns a nominal bit rate into a small class number, so that a sampling and a resolution row
    // can be compared. Bit depth matters only at 90, 175, 185 and 220 Mbit/s: 185000000 gives 10
    // for ten bits and 9 for eight. 0 means the rate is not known, and must not be taken as a
    // match.
    switch (bitRate) {
        case 36000000:
            return 4;
        case 45000000:
            return 14;
        case 60000000:
            return 1;
        case 90000000:
            return tenBit ? 3 : 2;
        case 115000000:
            return 5;
        case 120000000:
            return 8;
        case 145000000:
            return 11;
        case 175000000:
            return tenBit ? 7 : 6;
        case 185000000:
            return tenBit ? 10 : 9;
        case 220000000:
            return tenBit ? 13 : 12;
        default:
            return 0;
    }
}

// The scan is derived from the resolution id: whatever the helper does not list as 1080i counts as
// progressive.
bool rowProgressive(const tnDNxHDResolution& row) { return !tnVideoSamplingHelper::isDNxHD1080i(row.resolutionId); }

tnMovDNxHDAttr::Resolution fromRow(const tnDNxHDResolution& row) {
    return {row.resolutionId, row.width, row.height, rowProgressive(row)};
}

void dnxhdEntryFill(tnQtAtom&, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    tnMovDNxHDAttr::Resolution row;
    // The lookup is made at fill time, since sampleDescription adds the entry without checking the
    // sampling. A sampling without a row stops the save here.
    if (!tnMovDNxHDAttr::findResolution(tnMovAttr::compositionSampling(c), c.videoFrameRate(), row)) {
        TN_THROW(tnException, L"Failed to match Avid Resolution ID", TN_E_FAIL);
    }
    tnMovAttr::VisualEntry e;
    e.version = 1;
    e.revision = 1;
    e.vendor = "AVID";
    e.spatial = 768;
    e.width = static_cast<std::uint32_t>(row.width);
    e.height = static_cast<std::uint32_t>(row.height);
    e.name = "Avid DNxHD Codec";
    tnMovAttr::fillVisualEntry(p, e);
    // Has to come after fillVisualEntry: the four bytes cover offsets 38 to 41 and so replace the
    // frame count of 1 that it put at offset 40.
    std::memset(p + 38, 0xFF, 4);
}

// Serves both 'ACLR' and 'APRG': the payload repeats the atom's own type, most significant byte
// first, then a version text and one value that depends on the type. The last 4 of the 16 bytes
// are not written.
void avidHeaderFill(tnQtAtom& atom, std::uint8_t* p, tnMov&, tnWriteComposition&, std::int32_t) {
    const std::uint32_t type = atom.type;
    p[0] = static_cast<std::uint8_t>(type >> 24);
    p[1] = static_cast<std::uint8_t>(type >> 16);
    p[2] = static_cast<std::uint8_t>(type >> 8);
    p[3] = static_cast<std::uint8_t>(type);
    tnQtBytes::putText(p + 4, "0001");
    // 'ACLR' 2 says full-range samples, which readers then stretch: the
    // encoder codes video range, 1.
    put32(p + 8, type == fcc("ACLR") ? 1 : 2);
}

void aresFill(tnQtAtom& atom, std::uint8_t* p, tnMov& movie, tnWriteComposition& c, std::int32_t tag) {
    tnQtBytes::putText(p, "ARES");
    tnQtBytes::putText(p + 4, "0001");
    put32(p + 20, 2);
    tnMovDNxHDAttr::Resolution row;
    // Finding no row is not an error in this fill: the id and the size are simply not written, and
    // the field count keeps the 2 set above.
    if (!tnMovDNxHDAttr::findResolution(tnMovAttr::compositionSampling(c), c.videoFrameRate(), row)) return;
    // The fields of a frame: readers take 2 for an interlaced picture.
    if (row.progressive) put32(p + 20, 1);
    put32(p + 8, static_cast<std::uint32_t>(row.id));
    put32(p + 12, static_cast<std::uint32_t>(row.width));
    // This is the height of one field for interlaced pictures: 1080 lines become 540, while a
    // progressive 720 stays 720.
    put32(p + 16, static_cast<std::uint32_t>(row.progressive ? row.height : row.height / 2));
    // Only progressive 1080 gets 5; progressive 720 and interlaced 1080 both get 4.
    put32(p + 28, row.progressive && row.height == 1080 ? 5 : 4);
    (void)atom;
    (void)movie;
    (void)tag;
}

// Attached to an entry as a table of one 4-byte element, which is how the four zero bytes are
// counted in the atom's size without being part of the 78-byte body.
void trailingZeros(tnQtAtom&, tnEssence& out, tnMov&, tnWriteComposition&, std::int32_t) {
    const std::uint8_t zeros[4] = {};
    out.write(zeros, 4);
}

// ---- ProRes ----

struct ProResRow {
    const wchar_t* quality;
    const char* type;
    const char* name;
};

// Searched in two directions: by quality when the entry is made, and by type when its name is
// filled in. Both columns must therefore stay free of duplicates, and each type must have four
// characters.
constexpr ProResRow kProRes[] = {
    {L"normal", "apcn", "Apple ProRes 422"},  {L"hq", "apch", "Apple ProRes 422 (HQ)"},
    {L"lt", "apcs", "Apple ProRes 422 (LT)"}, {L"proxy", "apco", "Apple ProRes 422 (Proxy)"},
    {L"4444", "ap4h", "Apple ProRes 4444"},
};

// The comparison is exact, including case. A missing or unknown quality answers null, which
// sampleDescription passes on as no description.
const ProResRow* proResRow(const tnVS& s) {
    const std::wstring quality = s.getString(keys::kProResQuality, L"");
    for (const ProResRow& row : kProRes) {
        if (quality == row.quality) return &row;
    }
    return nullptr;
}

// Packs the first character into the top byte, so "apcn" gives 0x6170636E and can be compared with
// an atom's type. The step through uint8_t keeps a character above 0x7F from spreading its sign
// over the other bytes.
std::uint32_t typeOf(const char* text) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3]));
}

void proResEntryFill(tnQtAtom& atom, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    const tnVS s = tnMovAttr::compositionSampling(c);
    tnMovAttr::VisualEntry e;
    e.version = 1;
    e.spatial = 1023;
    e.width = storedWidth(s);
    e.height = storedHeight(s);
    // The atom's type is all that is left of the quality chosen at build time, so the name is
    // found again through it.
    for (const ProResRow& row : kProRes) {
        if (typeOf(row.type) == atom.type) e.name = row.name;
    }
    // The length byte then covers the closing zero as well: "Apple ProRes 422" has 16 characters
    // and is written with length 17.
    e.lengthCountsZero = true;
    // A depth of 32 announces colour with an alpha channel; the 4:2:2 types stay at 24.
    e.depth = atom.type == fcc("ap4h") ? 32 : 24;
    tnMovAttr::fillVisualEntry(p, e);
}

// ---- DV ----

bool isNtscDv(EFrameRate rate, std::uint32_t frameBytes) {
    // The frame rate settles most cases, but the 24 fps rates do not belong to one system, so
    // there the frame size decides: 240000 bytes count as NTSC, 288000 do not. Rates not listed,
    // such as 25, answer false.
    switch (rate) {
        case TN_FR_30:
        case TN_FR_29_97:
        case TN_FR_60:
        case TN_FR_59_94:
            return true;
        case TN_FR_24:
        case TN_FR_23_976:
            return frameBytes == 120000 || frameBytes == 240000 || frameBytes == 480000;
        default:
            return false;
    }
}

// Chooses the entry type from codec, system, lines and scan. DVCPRO and DV at 25 Mbit/s share 'dvc
// ' in NTSC but have separate PAL types. The answer 0 means that there is no type, and the caller
// then makes no description.
std::uint32_t dvType(const tnVS& s, EFrameRate rate) {
    const std::wstring codec = s.getString(keys::kCodec, L"");
    const bool ntsc = isNtscDv(rate, tnVideoSamplingHelper::maxFrameBytesOrZero(s, rate));
    if (codec == L"dvcpro25") return ntsc ? fcc("dvc ") : fcc("dvpp");
    if (codec == L"dv25") return ntsc ? fcc("dvc ") : fcc("dvcp");
    if (codec == L"dvcpro50") return ntsc ? fcc("dv5n") : fcc("dv5p");
    if (codec != L"dvcprohd") return 0;
    const std::uint32_t lines = displayHeight(s);
    const bool progressive = s.isEqual(keys::kScan, L"progressive");
    if (lines == 1080) {
        if (rate == TN_FR_25 || rate == TN_FR_24) return progressive ? fcc("dvh2") : fcc("dvh5");
        if (rate == TN_FR_29_97 || rate == TN_FR_23_976) return progressive ? fcc("dvh3") : fcc("dvh6");
        return 0;
    }
    if (lines == 720 && rate == TN_FR_50) return fcc("dvhq");
    if (lines == 720 && rate == TN_FR_59_94) return fcc("dvhp");
    std::wstring rateText = L"0";
    // The text of the rate is only for the message. If the helper throws for this rate, the "0"
    // remains and the caller still gets the exception about the unsupported DVCProHD format
    // instead of the helper's.
    try {
        rateText = tnFrameRateHelper::toText(rate);
    } catch (const tnException&) {}
    const std::wstring message =
        L"Unsupported line height/framerate (" + std::to_wstring(lines) + L" @ " + rateText + L") for DVCProHD codec";
    TL_WriteLog(3, tnLogModule().c_str(), L"%s", message);
    TN_THROW(tnException, message, tnMovAttr::kUnsupportedDvcProHd);
}

struct DvName {
    const char* type;
    const char* name;
    std::uint32_t width;
    std::uint32_t height;  // 0: the sampling's line count
};

// Names and sizes by entry type. 'dvc ' is left out on purpose of the lookup, because its name
// depends on the codec as well; dvEntryFill handles it before it walks the rows.
constexpr DvName kDvNames[] = {
    {"dvpp", "DVCPRO - PAL", 720, 0},          {"dvcp", "DV - PAL", 720, 0},
    {"dv5n", "DVCPRO50 - NTSC", 720, 0},       {"dv5p", "DVCPRO50 - PAL", 720, 0},
    {"dvh2", "DVCPRO HD 1080p25", 1440, 1080}, {"dvh5", "DVCPRO HD 1080i50", 1440, 1080},
    {"dvh3", "DVCPRO HD 1080p30", 1280, 1080}, {"dvh6", "DVCPRO HD 1080i60", 1280, 1080},
    {"dvhq", "DVCPRO HD 720p50", 960, 720},    {"dvhp", "DVCPRO HD 720p60", 960, 720},
};

void dvEntryFill(tnQtAtom& atom, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    const tnVS s = tnMovAttr::compositionSampling(c);
    tnMovAttr::VisualEntry e;
    e.version = 1;
    e.spatial = 512;
    e.width = 720;
    e.height = displayHeight(s);
    if (atom.type == fcc("dvc ")) {
        // 'dvc ' is DV25 and DVCPRO 525-line alike; the name tells them apart.
        e.name = s.isEqual(keys::kCodec, L"dvcpro25") ? "DVCPRO - NTSC" : "DV/DVCPRO - NTSC";
    }
    // A matching row replaces the defaults. 'dvh6' gives 1280 x 1080 with spatial quality 1023,
    // whatever size the sampling states; 'dvcp' has height 0 in its row and keeps the sampling's
    // lines and quality 512. 'dvc ' matches no row, so the name set above survives.
    for (const DvName& row : kDvNames) {
        if (typeOf(row.type) != atom.type) continue;
        e.name = row.name;
        e.width = row.width;
        if (row.height != 0) {
            e.height = row.height;
            e.spatial = 1023;
        }
    }
    tnMovAttr::fillVisualEntry(p, e);
}

// DV needs its own 'fiel': interlaced pictures carry 14 in the second byte where the shared fill
// writes 9, and the H.264 proxy flag plays no part.
void dvFieldFill(tnQtAtom&, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    const bool progressive = tnMovAttr::compositionSampling(c).isEqual(keys::kScan, L"progressive");
    p[0] = progressive ? 1 : 2;
    p[1] = progressive ? 0 : 14;
}

// ---- uncompressed, FFV1, JPEG 2000 ----

void ownEntryFill(tnQtAtom& atom, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    const tnVS s = tnMovAttr::compositionSampling(c);
    tnMovAttr::VisualEntry e;
    e.width = storedWidth(s);
    e.height = storedHeight(s);
    // One fill serves four entry types and tells them apart by the atom's type. The uncompressed
    // ones keep the default depth of 24, 'v210' included; the others take theirs from the
    // sampling's bit depth, 8 when it is missing.
    if (atom.type == fcc("2vuy") || atom.type == fcc("v210")) {
        e.version = 2;
        e.spatial = 1024;
        e.name = atom.type == fcc("v210") ? "Uncompressed 10-bit 4:2:2" : "Uncompressed 8-bit 4:2:2";
    } else {
        e.temporal = 1023;
        e.spatial = 1023;
        e.name = atom.type == fcc("ffv1") ? "FFV1 KXR" : "J2K KXR";
        e.depth = static_cast<std::uint16_t>(s.getInt(keys::kBitDepth, 8));
    }
    tnMovAttr::fillVisualEntry(p, e);
}

void ffv1PrivateFill(tnQtAtom& atom, std::uint8_t* p, tnMov& movie, tnWriteComposition&, std::int32_t) {
    const auto& bytes = movie.codecPrivate();
    // The payload was sized from the private block when the entry was made. The size is compared
    // again because a block that has changed since then could run past the payload; in that case
    // nothing is copied.
    if (bytes && bytes->size() == atom.payloadSize) std::memcpy(p, bytes->data(), bytes->size());
}

// Two 16-bit values and one of 32 bits fill exactly the 8 bytes that sampleDescription asks for,
// so a further field needs a larger size there too.
void j2kPrivateFill(tnQtAtom&, std::uint8_t* p, tnMov&, tnWriteComposition& c, std::int32_t) {
    const tnVS s = tnMovAttr::compositionSampling(c);
    put16(p, static_cast<std::uint32_t>(s.getInt(keys::kJ2kProfile, 0)));
    const std::wstring chroma = s.getString(keys::kChromaSampling, L"420");
    put16(p + 2, chroma == L"420" ? 0x0420 : 0x0422);
    // A lossless sampling has no bit rate: 0 says so, where its absence
    // failed the whole movie.
    put32(p + 4, static_cast<std::uint32_t>(s.getInt(keys::kBitRate, 0)));
}

}  // namespace

// Looks for a row in three passes, from strict to loose: by bit-rate class, then by the sampling's
// resolution id with the same rate, scan and height, and last by the id alone. The first hit wins,
// so the order of the rows matters when several fit. On failure found is left unchanged.
bool tnMovDNxHDAttr::findResolution(const tnVS& sampling, EFrameRate rate, Resolution& found) {
    const bool tenBit = sampling.getInt(keys::kBitDepth, 8) == 10;
    const std::int32_t std = dnxStd(sampling.getInt(keys::kBitRate, 0), tenBit);
    // Everything but "interlace" is progressive here, a missing scan too unless isEqual says
    // otherwise; the field atoms test for "progressive" instead.
    const bool progressive = !sampling.isEqual(keys::kScan, L"interlace");
    const std::int32_t height = sampling.getInt(keys::kStoredHeight, 0);
    const auto rows = dnxhdResolutions();
    for (const tnDNxHDResolution& row : rows) {
        // Both sides go through dnxStd. Without the test for 0, an unknown rate in the sampling
        // would match a row whose rate is unknown as well.
        if (dnxStd(row.megabitsPerSecond * 1000000, row.bitDepth == 10) == std && std != 0 && row.frameRate == rate &&
            rowProgressive(row) == progressive && row.height == height) {
            found = fromRow(row);
            return true;
        }
    }
    TL_WriteLog(4, tnLogModule().c_str(), L"Failed to assign valid DNxHD resolution [Rate=%d, dnxStd=%d]",
                static_cast<int>(rate), std);
    // The default of -1 stands for a sampling without an id, so that the two passes below have
    // nothing real to look for.
    const std::int32_t id = sampling.getInt(keys::kDnxhdResolutionId, -1);
    for (const tnDNxHDResolution& row : rows) {
        if (row.resolutionId == id && row.frameRate == rate && rowProgressive(row) == progressive &&
            row.height == height) {
            found = fromRow(row);
            return true;
        }
    }
    for (const tnDNxHDResolution& row : rows) {
        if (row.resolutionId == id) {
            found = fromRow(row);
            // Only the id is known to fit in this pass, so size and scan come from the sampling
            // and not from the row.
            found.width = sampling.getInt(keys::kDisplayWidth, 0);
            found.height = sampling.getInt(keys::kDisplayHeight, 0);
            found.progressive = progressive;
            return true;
        }
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"Failed to assign valid DNxHD resolution [Rate=%d, dnxStd=%d]",
                static_cast<int>(rate), std);
    return false;
}

std::unique_ptr<tnQtAtom> tnMovDNxHDAttr::sampleDescription(tnMov&) {
    auto entry = std::make_unique<tnQtAtom>(fcc("AVdn"), kVisualEntryBytes, dnxhdEntryFill, 4, 1, trailingZeros);
    entry->add(fcc("ACLR"), 16, avidHeaderFill);
    entry->add(fcc("APRG"), 16, avidHeaderFill);
    // aresFill writes within the first 32 of these 112 bytes; the rest stays as the payload came.
    entry->add(fcc("ARES"), 112, aresFill);
    return entry;
}

std::unique_ptr<tnQtAtom> tnMovDNxHDAttr::sampleTable(bool use64BitOffsets, std::uint32_t frameCount,
                                                      std::uint32_t chunkCount, std::uint32_t, tnMov& movie) {
    // Asks for one constant size, but addSampleSizes still turns to a table when the written
    // samples differ. The 'stsc' count passed in is ignored, as intraTable gets it from the movie.
    return intraTable(use64BitOffsets, frameCount, chunkCount, movie, false);
}

std::unique_ptr<tnQtAtom> tnMovProResAttr::sampleDescription(tnMov&) {
    const ProResRow* row = proResRow(m_Sampling);
    if (!row) return nullptr;
    auto entry = std::make_unique<tnQtAtom>(typeOf(row->type), kVisualEntryBytes, proResEntryFill, 4, 1, trailingZeros);
    addPictureAtoms(*entry, true);
    return entry;
}

std::unique_ptr<tnQtAtom> tnMovProResAttr::sampleTable(bool use64BitOffsets, std::uint32_t frameCount,
                                                       std::uint32_t chunkCount, std::uint32_t, tnMov& movie) {
    // ProRes frames vary in size, so a table of sizes is requested from the start.
    return intraTable(use64BitOffsets, frameCount, chunkCount, movie, true);
}

std::unique_ptr<tnQtAtom> tnMovDifAttr::sampleDescription(tnMov&) {
    const std::uint32_t type = dvType(m_Sampling, m_FrameRate);
    if (type == 0) return nullptr;
    // Dropping the last character leaves 'dvh' for the HD types, for example from 'dvh5' or
    // 'dvhq'. These entries get no trailing zeros; the SD ones do.
    const bool hd = (type >> 8) == ((std::uint32_t{'d'} << 16) | (std::uint32_t{'v'} << 8) | 'h');
    std::unique_ptr<tnQtAtom> entry =
        hd ? std::make_unique<tnQtAtom>(type, kVisualEntryBytes, dvEntryFill)
           : std::make_unique<tnQtAtom>(type, kVisualEntryBytes, dvEntryFill, 4, 1, trailingZeros);
    // The atoms are added one by one, in the order of addPictureAtoms, because the 'fiel' in the
    // middle must use the DV fill.
    addColr(*entry);
    entry->add(fcc("fiel"), 2, dvFieldFill);
    addPasp(*entry);
    addClap(*entry);
    addTerminator(*entry);
    return entry;
}

std::unique_ptr<tnQtAtom> tnMovDifAttr::sampleTable(bool use64BitOffsets, std::uint32_t frameCount,
                                                    std::uint32_t chunkCount, std::uint32_t, tnMov& movie) {
    return intraTable(use64BitOffsets, frameCount, chunkCount, movie, false);
}

std::unique_ptr<tnQtAtom> tnMovYuvAttr::sampleDescription(tnMov&) {
    // Only 4:2:2 with 8 or 10 bits has an entry type here. A missing bit depth reads as 0 and so
    // gives no description either.
    if (!m_Sampling.isEqual(keys::kChromaSampling, L"422")) return nullptr;
    const std::int32_t depth = m_Sampling.getInt(keys::kBitDepth, 0);
    if (depth != 8 && depth != 10) return nullptr;
    auto entry = std::make_unique<tnQtAtom>(depth == 10 ? fcc("v210") : fcc("2vuy"), kVisualEntryBytes, ownEntryFill, 4,
                                            1, trailingZeros);
    addPictureAtoms(*entry, true);
    return entry;
}

std::unique_ptr<tnQtAtom> tnMovYuvAttr::sampleTable(bool use64BitOffsets, std::uint32_t frameCount,
                                                    std::uint32_t chunkCount, std::uint32_t, tnMov& movie) {
    return intraTable(use64BitOffsets, frameCount, chunkCount, movie, false);
}

std::unique_ptr<tnQtAtom> tnMovFFV1Attr::sampleDescription(tnMov& movie) {
    auto entry = std::make_unique<tnQtAtom>(fcc("ffv1"), kVisualEntryBytes, ownEntryFill);
    // Without the terminator for now: 'ffhd' still has to go in front of it.
    addPictureAtoms(*entry, false);
    // An empty private block has nothing to carry: no 'ffhd' at all.
    if (const auto& bytes = movie.codecPrivate(); bytes && !bytes->empty()) {
        entry->add(fcc("ffhd"), static_cast<std::uint32_t>(bytes->size()), ffv1PrivateFill);
    }
    addTerminator(*entry);
    return entry;
}

std::unique_ptr<tnQtAtom> tnMovFFV1Attr::sampleTable(bool use64BitOffsets, std::uint32_t frameCount,
                                                     std::uint32_t chunkCount, std::uint32_t, tnMov& movie) {
    // Compressed frames differ in size, so each gets its own entry. tnMovJ2KAttr inherits this and
    // changes only the description.
    return intraTable(use64BitOffsets, frameCount, chunkCount, movie, true);
}

std::unique_ptr<tnQtAtom> tnMovJ2KAttr::sampleDescription(tnMov&) {
    auto entry = std::make_unique<tnQtAtom>(fcc("_j2k"), kVisualEntryBytes, ownEntryFill);
    // The codec's own atom goes first, which lets addPictureAtoms close the entry with the
    // terminator itself.
    entry->add(fcc("tnJ2"), 8, j2kPrivateFill);
    addPictureAtoms(*entry, true);
    return entry;
}
