/*
 * Recognises DV by the order of its first DIF blocks and derives the variant, raster, rate and
 * aspect from header and VAUX fields. senseDif runs a DifSensing over the caller's attributes and
 * flags, whose steps depend on each other: the number of passing frames leads to the bit rate,
 * that to the preset, and the flags set on the way to the raster. Once the opening blocks have
 * passed, inconsistent fields are logged and the sensing goes on. difSequenceHeaders stands apart
 * and only locates sequence starts in a frame.
 */
#include "tnDifSense.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnByteCursor.h"
#include "tnCodec.h"
#include "tnException.h"
#include "tnFormat.h"
#include "tnLogModule.h"
#include "tnRateText.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

constexpr std::size_t kBlockBytes = 80;
// 12000 bytes, so 12 sequences make the 144000 of kStride625 and 10 make the 120000 of kStride525.
constexpr std::size_t kSequenceBytes = 150 * kBlockBytes;
constexpr std::uint32_t kStride625 = 144000;  // 12 DIF sequences
constexpr std::uint32_t kStride525 = 120000;  // 10 DIF sequences
// Four strides are enough, because the two bits decideBitRate compares can take only four values.
constexpr std::uint32_t kMostStrides = 4;

// The values equal the top three bits of a block's first byte, as checkBlock extracts them, and
// sectionName uses them as indexes. Neither the numbers nor their order can change alone.
enum SectionType : int { kHeader = 0, kSubcode = 1, kVaux = 2, kAudio = 3, kVideo = 4 };

struct ExpectedBlock {
    int sectionType;
    int blockNumber;
};

// The first blocks of a frame's first DIF sequence.
constexpr std::array<ExpectedBlock, 8> kFirstBlocks{{
    {kHeader, 0},
    {kSubcode, 0},
    {kSubcode, 1},
    {kVaux, 0},
    {kVaux, 1},
    {kVaux, 2},
    {kAudio, 0},
    {kVideo, 0},
}};

// Where the VAUX and subcode blocks of the first sequence stand.
constexpr std::size_t kFirstSubcodeBlock = 1;
// Follows from kFirstBlocks: the header is block 0, subcode blocks 1 and 2, VAUX blocks 3 to 5. A
// change to that table has to be matched here.
constexpr std::size_t kFirstVauxBlock = 3;

// Packs are numbered across the VAUX blocks, 15 to a block: 39 is pack 9 of the third block, as 39
// / 15 is 2 and 39 % 15 is 9.
constexpr int kVsPack = 39;
constexpr int kVscPack = 40;
constexpr std::uint8_t kVsHeader = 0x60;
constexpr std::uint8_t kVscHeader = 0x61;
constexpr std::uint8_t kTimecodeHeader = 0x13;
constexpr std::uint8_t kBinaryGroupHeader = 0x14;
constexpr std::uint8_t kFirstFieldFlag = 0x40;  // VSC pack, byte 3: FS
constexpr std::uint8_t kStype50Mbps = 4;
constexpr std::uint8_t kStype720 = 0x18;

struct ExpectedSsyb {
    int number;
    std::uint8_t header;
};

constexpr std::array<ExpectedSsyb, 6> kSsybs{{
    {3, kTimecodeHeader},
    {5, kTimecodeHeader},
    {9, kTimecodeHeader},
    {11, kTimecodeHeader},
    {4, kBinaryGroupHeader},
    {10, kBinaryGroupHeader},
}};

std::wstring sectionName(int type) {
    static constexpr std::array<const wchar_t*, 5> kNames{L"HEADER", L"SUBCODE", L"VAUX", L"AUDIO", L"VIDEO"};
    if (type >= 0 && type < static_cast<int>(kNames.size())) return kNames[static_cast<std::size_t>(type)];
    // Reached by damaged or foreign data, since a three-bit type runs up to 7 and only 0 to 4 have
    // names.
    return tn::wformat(L"unknown SCT code %02X", type);
}

// Takes the three ID bytes in order, so the reads cannot be rearranged. A wrong section type or
// block number rejects the block, while a sequence other than 0 is only logged. The bytes 1F 07 00
// pass as header block 0, because 0x1F >> 5 and 0x07 >> 4 are both 0.
bool checkBlock(const ExpectedBlock& expected, tn::ByteCursor block) {
    const int type = block.u8() >> 5;
    const int sequence = block.u8() >> 4;
    const int number = block.u8();
    if (type != expected.sectionType) {
        TL_WriteLog(5, tnLogModule().c_str(), L"Unexpected Section Type %s, %d - expected %s, %d", sectionName(type),
                    number, sectionName(expected.sectionType), expected.blockNumber);
        return false;
    }
    if (sequence != 0)
        TL_WriteLog(6, tnLogModule().c_str(), L"Unexpected DIF Sequence %02X - expected %02X", sequence << 4, 0);
    if (number != expected.blockNumber) {
        TL_WriteLog(5, tnLogModule().c_str(), L"Unexpected DIF block %s,%d - expected %d", sectionName(type), number,
                    expected.blockNumber);
        return false;
    }
    return true;
}

// Each sub call hands out the next 80 bytes, so the table is compared with eight consecutive
// blocks. The cursor is a copy, and the caller's position does not move.
bool checkFrame(tn::ByteCursor frame) {
    for (const auto& expected : kFirstBlocks) {
        if (!checkBlock(expected, frame.sub(kBlockBytes))) return false;
    }
    return true;
}

class DifSensing {
public:
    // The requested rate is copied out of the attributes here because agreeRates later overwrites
    // that field.
    DifSensing(tnEssenceAttr& attributes, tnDifFlags& flags, std::span<const std::uint8_t> buffer)
        : m_Attr(attributes),
          m_Flags(flags),
          m_Buffer(buffer, tnCodec::kNotSensed),
          m_Requested(attributes.m_FrameRate) {}

    EFrameRate run();

private:
    std::size_t passingFrames();
    void decideBitRate(std::size_t frames);
    void readHeader();
    void choosePreset();
    void sensePicture();
    void checkSubcode() const;
    void agreeRates();

    tn::ByteCursor block(std::size_t index) const { return m_Buffer.at(index * kBlockBytes).sub(kBlockBytes); }
    tn::ByteCursor vauxPack(int pack) const;
    void checkVauxPack(int pack, std::uint8_t expectedHeader) const;

    tnEssenceAttr& m_Attr;
    tnDifFlags& m_Flags;
    tn::ByteCursor m_Buffer;
    const EFrameRate m_Requested;
    // Bytes from one frame start to the next; 0 until passingFrames has accepted the first frame.
    std::uint32_t m_Stride = 0;
    std::int32_t m_BitRate = 25000000;
    // The track application ID of the header; choosePreset takes a nonzero value as DVCPRO.
    int m_Apt = 0;
    EFrameRate m_Sensed = TN_FR_UNDEF;
};

// Counts the consecutive strides that open with the expected blocks, and answers 0 when the first
// does not. The top bit of header byte 3 picks 12 or 10 sequences and with it the stride that
// decideBitRate steps by. With the bit clear, 300000 bytes allow 300000 / 120000 = 2 strides.
std::size_t DifSensing::passingFrames() {
    if (!m_Buffer.has(kFirstBlocks.size() * kBlockBytes) || !checkFrame(m_Buffer)) return 0;
    const bool dsf625 = (m_Buffer.byteAt(3) & 0x80) != 0;
    m_Flags.difSequences = dsf625 ? 12 : 10;
    TL_WriteLog(6, tnLogModule().c_str(), L"DIF sense : Sequence Count %d", int{m_Flags.difSequences});
    m_Stride = dsf625 ? kStride625 : kStride525;
    const std::size_t strides = std::min<std::size_t>(m_Buffer.size() / m_Stride, kMostStrides);
    // Starts at 1 because the first frame has already passed, even if the buffer is shorter than a
    // whole stride.
    std::size_t frames = 1;
    while (frames < strides && checkFrame(m_Buffer.at(frames * m_Stride))) ++frames;
    return frames;
}

// A DVCPRO 50 frame is two DV25-sized channels, a DVCPRO HD frame four: each
// channel carries its own FSC/FSP bits.
void DifSensing::decideBitRate(std::size_t frames) {
    std::set<std::uint8_t> channels;
    // The set keeps distinct bit patterns, so repeated frames of one channel count once: strides
    // giving 0x04, 0x0C, 0x04, 0x0C leave two entries.
    for (std::size_t i = 0; i < frames; ++i) channels.insert(m_Buffer.byteAt(i * m_Stride + 1) & 0x0C);
    const bool fastRequested = m_Requested != TN_FR_UNDEF && tnFrameRateHelper::framesPerSecond(m_Requested) > 49;
    // Two patterns alone are ambiguous: they mean DVCPRO HD when a rate above 49 was asked for,
    // and DVCPRO 50 otherwise. One or three patterns leave both flags unset and the bit rate at 25
    // Mb/s.
    if (channels.size() == 4 || (channels.size() == 2 && fastRequested)) {
        m_Flags.dvcproHD = true;
        m_BitRate = 100000000;
    } else if (channels.size() == 2) {
        m_Flags.dvcpro = true;
        m_BitRate = 50000000;
    }
}

// Bytes 4 to 7 carry application IDs in their low three bits. In bytes 5 to 7 the top bit is
// inverted, so a set bit says that section is absent: 0x81 in byte 5 means ID 1 and no audio.
void DifSensing::readHeader() {
    const tn::ByteCursor header = block(0);
    m_Apt = header.byteAt(4) & 7;
    m_Flags.hasAudio = (header.byteAt(5) & 0x80) == 0;
    TL_WriteLog(7, tnLogModule().c_str(), L"DIF sense : %s Audio", m_Flags.hasAudio ? L"has" : L"no");
    if ((header.byteAt(6) & 0x80) != 0)
        TL_WriteLog(6, tnLogModule().c_str(), L"DIF sense : Video flag not set.  Is Avid black (411)?");
    // Set even when the header marks the video as absent, which is only logged.
    m_Flags.hasVideo = true;
    TL_WriteLog(6, tnLogModule().c_str(), L"DIF sense : %s Video", L"has");
    m_Flags.hasSubcode = (header.byteAt(7) & 0x80) == 0;
    TL_WriteLog(7, tnLogModule().c_str(), L"DIF sense : %s Subcode", m_Flags.hasSubcode ? L"has" : L"no");
    const int ap1 = header.byteAt(5) & 7;
    const int ap2 = header.byteAt(6) & 7;
    const int ap3 = header.byteAt(7) & 7;
    // Disagreement is only logged; the track ID in m_Apt stays the one that counts.
    if (m_Apt != ap1 || m_Apt != ap2 || m_Apt != ap3) {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"DIF sense : inconsistent app ID's Track %d, Audio %d, Video %d, Subcode %d", m_Apt, ap1, ap2,
                    ap3);
    }
}

// Needs the results of decideBitRate and readHeader: with neither flag set, an m_Apt of 1 gives
// DVCPRO 25 and an m_Apt of 0 plain DV. It replaces the whole sampling, so it has to run before
// sensePicture writes the raster into it.
void DifSensing::choosePreset() {
    if (!m_Flags.dvcpro && !m_Flags.dvcproHD) m_Flags.dvcpro = m_Apt != 0;
    if (m_Flags.dvcproHD && !m_Flags.dvcpro) {
        m_Attr.m_Sampling = tnVideoSampling2::makeDVCPROHDBase();
        TL_WriteLog(5, tnLogModule().c_str(), L"DIF sense : DVCPRO HD (DV100) SMPTE 370M 100 Mb/s");
    } else if (!m_Flags.dvcpro) {
        m_Attr.m_Sampling = m_Flags.difSequences == 12 ? tnVideoSampling2::makeDV25_625(keys::kScanInterlace, false)
                                                       : tnVideoSampling2::makeDV25_525(keys::kScanInterlace, false);
        TL_WriteLog(5, tnLogModule().c_str(), L"DIF sense : DV IEC 61834 %s",
                    m_Attr.m_Sampling.getString(keys::kChromaSampling, L""));
    } else {
        m_Attr.m_Sampling =
            m_BitRate == 50000000 ? tnVideoSampling2::makeDVCPRO50Base() : tnVideoSampling2::makeDVCPRO25Base();
        TL_WriteLog(5, tnLogModule().c_str(), L"DIF sense : DVCPRO SMPTE 314M %d Mb/s %s", m_BitRate / 1000000,
                    m_Attr.m_Sampling.getString(keys::kChromaSampling, L""));
    }
}

// VAUX pack n of the first sequence: 15 packs of 5 bytes in each VAUX block.
tn::ByteCursor DifSensing::vauxPack(int pack) const {
    // The 3 skips the block's ID bytes: pack 39 starts at byte 3 + 5 * 9 = 48 of its block and
    // pack 40 at byte 53.
    return block(kFirstVauxBlock + static_cast<std::size_t>(pack / 15)).at(3 + 5 * (pack % 15)).sub(5);
}

// Only logs, and accepts 0xFF in place of the expected header. sensePicture reads the packs
// whatever this finds.
void DifSensing::checkVauxPack(int pack, std::uint8_t expectedHeader) const {
    tn::ByteCursor bytes = vauxPack(pack);
    const std::uint8_t header = bytes.u8();
    const std::uint8_t second = bytes.u8();
    if (header != expectedHeader && header != 0xFF) {
        TL_WriteLog(6, tnLogModule().c_str(), L"VAUX(%d) pack %d Unexpected  header %02X, expected %02X", pack / 15,
                    pack, int{header}, int{expectedHeader});
    }
    if (second != 0xFF) {
        TL_WriteLog(7, tnLogModule().c_str(), L"Badly formatted VAUX pack %d expected 0xFF in 2nd byte, %02X", pack,
                    int{second});
    }
}

struct Raster {
    std::int32_t storedWidth;
    std::int32_t storedHeight;
    std::int32_t displayWidth;
    std::int32_t displayHeight;
    EFrameRate rate;
};

// The sequence count selects the system, and lines720 is looked at only for DVCPRO HD. Below HD
// the stored size ignores the aspect and only the display width follows it: ten sequences and a
// wide picture give 720x480 stored, 864x480 displayed, at 29.97.
Raster rasterOf(const tnDifFlags& flags, bool lines720, bool wide) {
    const bool system625 = flags.difSequences == 12;
    if (!flags.dvcproHD) {
        if (system625) return {720, 576, wide ? 1024 : 720, 576, TN_FR_25};
        return {720, 480, wide ? 864 : 720, 480, TN_FR_29_97};
    }
    if (lines720) return {960, 720, 1280, 720, system625 ? TN_FR_50 : TN_FR_59_94};
    return {system625 ? 1440 : 1280, 1080, 1920, 1080, system625 ? TN_FR_25 : TN_FR_29_97};
}

void DifSensing::sensePicture() {
    checkVauxPack(kVsPack, kVsHeader);
    checkVauxPack(kVscPack, kVscHeader);
    const std::uint8_t vsSignal = vauxPack(kVsPack).byteAt(3);
    const std::uint8_t vscAspect = vauxPack(kVscPack).byteAt(2);
    // On a conflict the count from the DIF header stays in force, since rasterOf reads it from
    // m_Flags.
    const int vsSequences = (vsSignal & 0x20) != 0 ? 12 : 10;
    if (vsSequences != m_Flags.difSequences) {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"DIF sense : inconsistent Dif Sequence Count : Dif Header %d VAUX pack %d",
                    int{m_Flags.difSequences}, vsSequences);
    }
    // Shares its byte with the sequence bit tested above: 0x38 means 12 sequences and an stype of
    // 0x18.
    const std::uint8_t stype = vsSignal & 0x1F;
    if (m_Flags.dvcpro) {
        // Serves the log line only; the preset already chosen is not changed by what the pack
        // says.
        const wchar_t* expected = stype == kStype50Mbps ? L"dvcpro50" : L"dvcpro25";
        const std::wstring codec = m_Attr.m_Sampling.getString(keys::kCodec, L"");
        if (codec != expected) {
            TL_WriteLog(4, tnLogModule().c_str(), L"DIF sense : inconsistent sampling: %s VAUX pack %x", codec,
                        int{stype});
        }
    }
    const bool lines720 = m_Flags.dvcproHD && stype == kStype720;
    // DVCPRO HD counts as wide whatever the pack holds. Otherwise the low three bits must be 2, so
    // 0x0A is wide and 0x08 is not.
    const bool wide = m_Flags.dvcproHD || (vscAspect & 7) == 2;
    if (!m_Flags.dvcproHD) {
        const tn::ByteCursor vsc = vauxPack(kVscPack);
        // Without a VSC header there is no flag to read, and the bottom field is taken as first.
        // With the header present, bit 0x40 of byte 3 decides. DVCPRO HD keeps the default.
        m_Flags.bottomFieldFirst = vsc.byteAt(0) != kVscHeader || (vsc.byteAt(3) & kFirstFieldFlag) != 0;
    }
    m_Attr.m_Aspect = wide ? 2 : 1;
    TL_WriteLog(7, tnLogModule().c_str(), L"DIF sense : Aspect ratio %s", wide ? L"16:9" : L"4:3");

    const Raster raster = rasterOf(m_Flags, lines720, wide);
    tnVS& sampling = m_Attr.m_Sampling;
    sampling.set(keys::kStoredWidth, raster.storedWidth);
    sampling.set(keys::kStoredHeight, raster.storedHeight);
    sampling.set(keys::kDisplayWidth, raster.displayWidth);
    sampling.set(keys::kDisplayHeight, raster.displayHeight);
    if (lines720) sampling.set(keys::kScan, keys::kScanProgressive);
    m_Sensed = raster.rate;
    // Comes last because the size is computed from the sampling, which must already hold the
    // raster and scan set above.
    m_Attr.m_FrameBytes = tnVideoSamplingHelper::maxFrameBytes(sampling, m_Sensed);
}

// Subcode sync block n of the first sequence: 6 blocks of 8 bytes in each
// subcode block: two ID bytes, 0xFF, then a 5-byte pack.
void DifSensing::checkSubcode() const {
    for (const auto& expected : kSsybs) {
        // Blocks 0 to 5 lie in the first subcode block and 6 to 11 in the second: number 9 is
        // entry 3 of the second, at byte 3 + 8 * 3 = 27.
        const tn::ByteCursor ssyb = block(kFirstSubcodeBlock + static_cast<std::size_t>(expected.number / 6))
                                        .at(3 + 8 * (expected.number % 6))
                                        .sub(8);
        const int number = ssyb.byteAt(1) & 0x0F;
        if (number != expected.number) {
            TL_WriteLog(6, tnLogModule().c_str(), L"Unexpected SSYB %X - expected %d", number, expected.number);
        }
        if (ssyb.byteAt(2) != 0xFF)
            TL_WriteLog(6, tnLogModule().c_str(), L"Badly formatted SSYB expected 0xFF in 3rd byte, %02X",
                        int{ssyb.byteAt(2)});
        const std::uint8_t header = ssyb.byteAt(3);
        if (header != expected.header && header != 0xFF) {
            TL_WriteLog(6, tnLogModule().c_str(), L"SSYB%d Unexpected  payload header %02X, expected %02X",
                        expected.number, int{header}, int{expected.header});
        }
    }
}

// Film-rate material is carried at 29.97 (or 59.94) and kept at the rate asked.
void DifSensing::agreeRates() {
    // The sensed rate stands unless the film case below replaces it. 24 asked of 59.94 material
    // therefore ends as 24, while 25 asked of 29.97 ends as 29.97, which leaves the caller to
    // refuse it.
    m_Attr.m_FrameRate = m_Sensed;
    if (m_Sensed == m_Requested) return;
    const bool filmRate = m_Requested == TN_FR_24 || m_Requested == TN_FR_23_976;
    if (filmRate && (m_Sensed == TN_FR_29_97 || m_Sensed == TN_FR_59_94)) {
        m_Attr.m_FrameRate = m_Requested;
        TL_WriteLog(6, tnLogModule().c_str(), L"Found frame rate %s but will use %s instead", hzTextForLog(m_Sensed),
                    hzTextForLog(m_Requested));
        return;
    }
    TL_WriteLog(4, tnLogModule().c_str(), L"Different Frame Rates encountered : Expected %s, found %s",
                hzTextForLog(m_Requested), hzTextForLog(m_Sensed));
}

EFrameRate DifSensing::run() {
    TL_WriteLog(5, tnLogModule().c_str(), L"DIF sense ...");
    // A sensing describes only what this buffer holds.
    m_Flags = tnDifFlags{};
    const std::size_t frames = passingFrames();
    // The attributes have not been touched yet, so a buffer that is not DV changes only the flags.
    if (frames == 0) return TN_FR_UNDEF;
    decideBitRate(frames);
    readHeader();
    choosePreset();
    sensePicture();
    // Affects the log only; the sensed rate and attributes do not depend on it.
    if (m_Flags.hasSubcode) checkSubcode();
    agreeRates();
    // Set last, so that it stands only for a sensing that ran to its end.
    m_Flags.sensed = true;
    return m_Attr.m_FrameRate;
}

}  // namespace

// On entry attributes.m_FrameRate holds the rate asked for, and after a successful sensing the
// rate chosen. DifSensing writes straight into the caller's objects, so after an exception they
// may be partly filled; the returned TN_FR_UNDEF and the cleared sensed flag tell the caller not
// to use them.
EFrameRate senseDif(tnEssenceAttr& attributes, tnDifFlags& flags, std::span<const std::uint8_t> buffer) {
    try {
        return DifSensing(attributes, flags, buffer).run();
    } catch (const tnException& e) {
        // Blocks cut short are no DIF frame.
        TL_WriteLog(5, tnLogModule().c_str(), L"DIF sense : %s", e.message());
        flags.sensed = false;
        return TN_FR_UNDEF;
    }
}

// Steps through the frame 12000 bytes at a time and collects the offsets where a header block
// stands. Another block type is passed over without ending the search, and fewer than 80 remaining
// bytes end it. A frame of 120000 bytes gives at most ten offsets, 0 to 108000, and an empty one
// gives none.
std::vector<std::size_t> difSequenceHeaders(std::span<const std::uint8_t> frame) {
    std::vector<std::size_t> headers;
    const tn::ByteCursor bytes(frame, tnCodec::kNotSensed);
    for (std::size_t at = 0; bytes.has(at + kBlockBytes); at += kSequenceBytes) {
        if ((bytes.byteAt(at) >> 5) == kHeader) headers.push_back(at);
    }
    return headers;
}
