/*
 * Converts a caption packet between bytes and editable sections, and edits the captions and time
 * code inside it. Parsing walks a cursor through the header, the optional sections in fixed order,
 * any later sections and the footer. The editing methods change the entry table and also set the
 * header's presence flags, because serialize writes the time code, cc_data and service sections
 * only when their flags are set. serialize works out the length and checksum afresh and takes the
 * footer's counter from the header. The 608 entries and the DTVCC entries share one table, with
 * 608 expected at its front.
 */
#include "CaptionDistributionPacket.h"

#include <algorithm>
#include <iterator>

#include "TolvernLog.h"
#include "tnByteCursor.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace {

// cdp_frame_rate codes by EFrameRate (TN_FR_UNDEF to TN_FR_59_94).
constexpr std::uint8_t kRateCodes[] = {0, 3, 5, 4, 2, 1, 6, 8, 7};

// Each section opens with its id. The parser goes by these ids, while serialize goes by the
// header's presence flags.
constexpr std::uint8_t kTimeCodeSection = 0x71;
constexpr std::uint8_t kCcDataSection = 0x72;
constexpr std::uint8_t kServiceInfoSection = 0x73;
constexpr std::uint8_t kFooterSection = 0x74;
constexpr std::size_t kMinCcEntries = 10;

// Relies on the two field types being the lowest CcType values, 0 and 1.
bool is608(std::uint8_t type) { return type <= CaptionDistributionPacket::kField2; }

void putBe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::uint8_t bit(bool flag, std::uint8_t mask) { return flag ? mask : 0; }

CaptionServiceDescriptor readService(tn::ByteCursor& in) {
    CaptionServiceDescriptor service;
    const std::uint8_t first = in.u8();
    service.csnSize = (first >> 6) & 1;
    service.captionServiceNumber = service.csnSize ? (first & 0x1F) : (first & 0x3F);
    for (std::uint8_t& c : service.language) c = in.u8();
    const std::uint8_t kind = in.u8();
    service.digitalCc = kind >> 7;
    if (service.digitalCc)
        service.captionServiceNumber6 = kind & 0x3F;
    else
        service.line21Field = kind & 1;
    const std::uint8_t flags = in.u8();
    service.easyReader = flags >> 7;
    service.wideAspectRatio = (flags >> 6) & 1;
    // A filler byte, which serialize writes as 0xFF.
    in.skip(1);
    return service;
}

}  // namespace

std::uint8_t CaptionDistributionPacket::frameRateCode(EFrameRate rate) {
    const auto index = static_cast<std::size_t>(rate);
    // A rate outside the table gives 0, the same code as TN_FR_UNDEF.
    return index < std::size(kRateCodes) ? kRateCodes[index] : 0;
}

EFrameRate CaptionDistributionPacket::frameRateOfCode(std::uint8_t code) {
    // Index 0 is skipped because it is the undefined rate, which is also the fallback below. Code
    // 4 is found at index 3, so the result is the EFrameRate whose value is 3.
    for (std::size_t rate = 1; rate < std::size(kRateCodes); ++rate) {
        if (kRateCodes[rate] == code) return static_cast<EFrameRate>(rate);
    }
    return TN_FR_UNDEF;
}

bool CaptionDistributionPacket::parse(std::span<const std::uint16_t> samples, std::size_t dataCount) {
    std::vector<std::uint8_t> bytes;
    // Taking the smaller count keeps an overstated dataCount from reading past the samples.
    const std::size_t count = std::min(dataCount, samples.size());
    bytes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(samples[i]));
    return parse(bytes);
}

bool CaptionDistributionPacket::parse(std::span<const std::uint8_t> bytes) {
    tn::ByteCursor in(bytes, TN_E_FAIL, L"Too few samples in SCC packet");
    try {
        // The cursor reports a short packet by throwing, and the handler below turns that into the
        // false result. Fields are stored as they are read, so there is no rollback.
        parseFields(in);
        return true;
    } catch (const tnException&) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Too few samples in SCC packet");
        return false;
    }
}

// Reads the sections in the order serialize writes them: time code, cc_data, service information,
// later sections, footer. Each must start exactly where the one before it ended, so the number of
// bytes consumed matters as much as the values.
void CaptionDistributionPacket::parseFields(tn::ByteCursor& in) {
    m_header.identifier = in.be16();
    m_header.length = in.u8();
    // The code is in the upper four bits: 0x4F gives 4.
    m_header.frameRateCode = in.u8() >> 4;
    const std::uint8_t flags = in.u8();
    m_header.timeCodePresent = flags & 0x80;
    m_header.ccdataPresent = flags & 0x40;
    m_header.svcinfoPresent = flags & 0x20;
    m_header.svcInfoStart = flags & 0x10;
    m_header.svcInfoChange = flags & 0x08;
    m_header.svcInfoComplete = flags & 0x04;
    m_header.captionServiceActive = flags & 0x02;
    m_header.sequenceCounter = in.be16();

    // Looks at the id without consuming it, so when the section is absent the same byte can be
    // tested against the next id.
    if (in.byteAt(in.position()) == kTimeCodeSection) {
        in.skip(1);
        const std::uint8_t hours = in.u8();
        // Digits are packed two to a byte under marker bits, which the masks remove: 0xD2 gives
        // tens 1 and units 2, so 12 hours.
        m_timeCode.hoursTens = (hours >> 4) & 0x03;
        m_timeCode.hoursUnits = hours & 0x0F;
        const std::uint8_t minutes = in.u8();
        m_timeCode.minutesTens = (minutes >> 4) & 0x07;
        m_timeCode.minutesUnits = minutes & 0x0F;
        const std::uint8_t seconds = in.u8();
        // The top bit of the seconds byte is the field flag; in the frames byte below it is the
        // drop-frame flag.
        m_timeCode.fieldFlag = seconds & 0x80;
        m_timeCode.secondsTens = (seconds >> 4) & 0x07;
        m_timeCode.secondsUnits = seconds & 0x0F;
        const std::uint8_t frames = in.u8();
        m_timeCode.dropFrame = frames & 0x80;
        m_timeCode.framesTens = (frames >> 4) & 0x03;
        m_timeCode.framesUnits = frames & 0x0F;
    }
    if (in.byteAt(in.position()) == kCcDataSection) {
        in.skip(1);
        // The count is the low five bits: 0xF4 gives 20 entries.
        const std::uint8_t count = in.u8() & 0x1F;
        m_ccData.clear();
        for (std::uint8_t i = 0; i < count; ++i) {
            // An entry takes three bytes, the first holding validity in bit 2 and the type in bits
            // 0 and 1. 0xFD is a valid field 2 entry; 0xFA is an invalid entry of type kDtvccData.
            const std::uint8_t marker = in.u8();
            CcEntry entry{static_cast<bool>(marker & 0x04), static_cast<std::uint8_t>(marker & 0x03), 0, 0};
            entry.byte1 = in.u8();
            entry.byte2 = in.u8();
            m_ccData.push_back(entry);
        }
    }
    if (in.byteAt(in.position()) == kServiceInfoSection) {
        in.skip(1);
        const std::uint8_t info = in.u8();
        m_serviceInfo.start = info & 0x40;
        m_serviceInfo.change = info & 0x20;
        m_serviceInfo.complete = info & 0x10;
        m_serviceInfo.services.clear();
        // The low four bits of the info byte count the services; the flags above came from its
        // upper half.
        for (std::uint8_t i = 0; i < (info & 0x0F); ++i) m_serviceInfo.services.push_back(readService(in));
    }
    m_futureSections.clear();
    // Sections with other ids are kept as raw bytes so that serialize can write them back. Each
    // pass uses at least the id and length bytes, so the loop moves on until it meets the footer
    // id or the bytes run out.
    while (in.byteAt(in.position()) != kFooterSection) {
        FutureSection section;
        section.id = in.u8();
        const std::uint8_t length = in.u8();
        const auto bytes = in.bytes(length);
        section.bytes.assign(bytes.begin(), bytes.end());
        m_futureSections.push_back(std::move(section));
    }
    in.skip(1);
    m_footer.sequenceCounter = in.be16();
    m_footer.checksum = in.u8();
}

std::vector<std::uint8_t> CaptionDistributionPacket::serialize() const {
    // Checked before writing because the count is OR-ed with marker bits below: 32 entries would
    // give 0xE0 | 0x20 = 0xE0, which reads back as a count of 0. The service count has the same
    // limit with four bits.
    if (m_header.ccdataPresent && m_ccData.size() > kMaxCcEntries) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Caption packet has %d cc_data entries, more than the %d it can carry",
                    static_cast<int>(m_ccData.size()), static_cast<int>(kMaxCcEntries));
        return {};
    }
    if (m_header.svcinfoPresent && m_serviceInfo.services.size() > kMaxServices) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Caption packet has %d services, more than the %d it can carry",
                    static_cast<int>(m_serviceInfo.services.size()), static_cast<int>(kMaxServices));
        return {};
    }
    // The identifier is written as a constant, not from m_header. The zero holds the place of the
    // length, which is known only at the end.
    std::vector<std::uint8_t> out{0x96, 0x69, 0x00};
    out.push_back(static_cast<std::uint8_t>(m_header.frameRateCode << 4 | 0x0F));
    out.push_back(static_cast<std::uint8_t>(
        0x01 | bit(m_header.timeCodePresent, 0x80) | bit(m_header.ccdataPresent, 0x40) |
        bit(m_header.svcinfoPresent, 0x20) | bit(m_header.svcInfoStart, 0x10) | bit(m_header.svcInfoChange, 0x08) |
        bit(m_header.svcInfoComplete, 0x04) | bit(m_header.captionServiceActive, 0x02)));
    putBe16(out, m_header.sequenceCounter);
    if (m_header.timeCodePresent) {
        const TimeCode& tc = m_timeCode;
        out.push_back(kTimeCodeSection);
        // Mirrors the parser's masks: 12 hours give 0xC0 | 1 << 4 | 2 = 0xD2.
        out.push_back(static_cast<std::uint8_t>(0xC0 | (tc.hoursTens & 0x03) << 4 | (tc.hoursUnits & 0x0F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (tc.minutesTens & 0x07) << 4 | (tc.minutesUnits & 0x0F)));
        out.push_back(static_cast<std::uint8_t>(bit(tc.fieldFlag, 0x80) | (tc.secondsTens & 0x07) << 4 |
                                                (tc.secondsUnits & 0x0F)));
        out.push_back(
            static_cast<std::uint8_t>(bit(tc.dropFrame, 0x80) | (tc.framesTens & 0x03) << 4 | (tc.framesUnits & 0x0F)));
    }
    if (m_header.ccdataPresent) {
        out.push_back(kCcDataSection);
        out.push_back(static_cast<std::uint8_t>(0xE0 | m_ccData.size()));
        for (const CcEntry& entry : m_ccData) {
            // The upper five bits are set to ones, so a valid field 1 entry starts with 0xFC and
            // an invalid kDtvccData entry with 0xFA.
            out.push_back(static_cast<std::uint8_t>(0xF8 | bit(entry.valid, 0x04) | (entry.type & 0x03)));
            out.push_back(entry.byte1);
            out.push_back(entry.byte2);
        }
    }
    if (m_header.svcinfoPresent) {
        const ServiceInfo& info = m_serviceInfo;
        out.push_back(kServiceInfoSection);
        out.push_back(static_cast<std::uint8_t>(0x80 | bit(info.start, 0x40) | bit(info.change, 0x20) |
                                                bit(info.complete, 0x10) | info.services.size()));
        for (const CaptionServiceDescriptor& s : info.services) {
            // 0xE0 sets bit 6 and 0x80 leaves it clear, so readService takes the matching branch
            // when it reads the number back.
            out.push_back(s.csnSize ? static_cast<std::uint8_t>(0xE0 | (s.captionServiceNumber & 0x1F))
                                    : static_cast<std::uint8_t>(0x80 | (s.captionServiceNumber & 0x3F)));
            out.insert(out.end(), std::begin(s.language), std::end(s.language));
            out.push_back(s.digitalCc ? static_cast<std::uint8_t>(0xC0 | (s.captionServiceNumber6 & 0x3F))
                                      : static_cast<std::uint8_t>(0x7E | (s.line21Field & 1)));
            out.push_back(static_cast<std::uint8_t>(0x3F | bit(s.easyReader, 0x80) | bit(s.wideAspectRatio, 0x40)));
            out.push_back(0xFF);
        }
    }
    for (const FutureSection& section : m_futureSections) {
        out.push_back(section.id);
        // The length field is one byte, so a longer section is cut to 255 bytes to keep the count
        // and the bytes in step.
        const std::size_t length = std::min<std::size_t>(section.bytes.size(), 0xFF);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), section.bytes.begin(), section.bytes.begin() + static_cast<std::ptrdiff_t>(length));
    }
    out.push_back(kFooterSection);
    // The header's counter is repeated here, so the two always agree and a change to the header's
    // counter is enough.
    putBe16(out, m_header.sequenceCounter);
    // The extra 1 is the checksum byte still to come. A packet with no sections has 7 header
    // bytes, 3 footer bytes and the checksum, so its length is 11.
    out[2] = static_cast<std::uint8_t>(out.size() + 1);
    std::uint8_t sum = 0;
    // Must run after the length is filled in, since that byte is part of the sum. The checksum
    // brings the total to 0 modulo 256: a sum of 0x35 gives 0xCB.
    for (std::uint8_t byte : out) sum = static_cast<std::uint8_t>(sum + byte);
    out.push_back(static_cast<std::uint8_t>(-sum));
    return out;
}

void CaptionDistributionPacket::setFrameRate(EFrameRate rate) { m_header.frameRateCode = frameRateCode(rate); }

EFrameRate CaptionDistributionPacket::frameRate() const { return frameRateOfCode(m_header.frameRateCode); }

tnTimecode CaptionDistributionPacket::timecode() const {
    if (!m_header.timeCodePresent) return tnTimecode();
    const TimeCode& tc = m_timeCode;
    // The rate isn't part of the time code section; it comes from the header's frame rate code.
    return tnTimecode(tc.hoursTens * 10u + tc.hoursUnits, tc.minutesTens * 10u + tc.minutesUnits,
                      tc.secondsTens * 10u + tc.secondsUnits, tc.framesTens * 10u + tc.framesUnits, frameRate());
}

void CaptionDistributionPacket::setTimecode(const tnTimecode& timecode) {
    // Splits a value into two decimal digits: 29 gives tens 2 and units 9.
    auto digits = [](std::uint32_t value, std::uint8_t& tens, std::uint8_t& units) {
        tens = static_cast<std::uint8_t>(value / 10 % 10);
        units = static_cast<std::uint8_t>(value % 10);
    };
    digits(timecode.hours(), m_timeCode.hoursTens, m_timeCode.hoursUnits);
    digits(timecode.minutes(), m_timeCode.minutesTens, m_timeCode.minutesUnits);
    digits(timecode.seconds(), m_timeCode.secondsTens, m_timeCode.secondsUnits);
    digits(timecode.frames(), m_timeCode.framesTens, m_timeCode.framesUnits);
    m_timeCode.fieldFlag = false;
    m_timeCode.dropFrame = tnFrameRateHelper::isDropFrameRate(timecode.rate());
    m_header.timeCodePresent = true;
    // The header's rate has to change along with the digits, because timecode() pairs them with
    // it.
    setFrameRate(timecode.rate());
}

// Makes sure the wanted field has an entry, fills the table up to kMinCcEntries with invalid DTVCC
// entries and returns the field's first entry, valid or not. The reference points into m_ccData,
// so use it before anything else adds or removes entries.
CaptionDistributionPacket::CcEntry& CaptionDistributionPacket::cc608Slot(int field) {
    auto hasType = [this](std::uint8_t type) {
        return std::any_of(m_ccData.begin(), m_ccData.end(), [type](const CcEntry& e) { return e.type == type; });
    };
    // Field 1 is made even when field 2 is asked for. That keeps field 1 ahead of a new field 2
    // and guarantees that begin() + 1 exists for the next insert. 0x80 is a zero byte with its odd
    // parity bit set, the CEA-608 null.
    if (!hasType(kField1)) m_ccData.insert(m_ccData.begin(), CcEntry{true, kField1, 0x80, 0x80});
    if (field == 1 && !hasType(kField2)) m_ccData.insert(m_ccData.begin() + 1, CcEntry{true, kField2, 0x80, 0x80});
    while (m_ccData.size() < kMinCcEntries) m_ccData.push_back(CcEntry{false, kDtvccData, 0x00, 0x00});
    m_header.ccdataPresent = true;
    const std::uint8_t type = field == 1 ? kField2 : kField1;
    return *std::find_if(m_ccData.begin(), m_ccData.end(), [type](const CcEntry& e) { return e.type == type; });
}

void CaptionDistributionPacket::blankCaptionData() {
    // Keeps the number and types of the entries. 608 entries keep their valid flag and get null
    // bytes; the DTVCC ones become invalid.
    for (CcEntry& entry : m_ccData) {
        if (is608(entry.type)) {
            entry.byte1 = entry.byte2 = 0x80;
        } else {
            entry = CcEntry{false, entry.type, 0x00, 0x00};
        }
    }
}

void CaptionDistributionPacket::blank608Field(int field) {
    const std::uint8_t type = field == 1 ? kField2 : kField1;
    auto entry = std::find_if(m_ccData.begin(), m_ccData.end(), [type](const CcEntry& e) { return e.type == type; });
    // Unlike blankCaptionData this also marks the entry valid. A field without an entry is left
    // without one.
    if (entry != m_ccData.end()) *entry = CcEntry{true, type, 0x80, 0x80};
}

// Joins the byte pairs of the valid DTVCC entries in table order. A start entry in the wrong place
// is only logged, and its bytes are still collected.
bool CaptionDistributionPacket::dtvccBytes(std::vector<std::uint8_t>& bytes) const {
    bytes.clear();
    if (!m_header.ccdataPresent) return false;
    for (std::size_t i = 0; i < m_ccData.size(); ++i) {
        const CcEntry& entry = m_ccData[i];
        if (!entry.valid) {
            // The first two places can hold unused 608 entries, so an invalid one there is passed
            // over. From index 2 on, an invalid entry marks the end of the DTVCC data.
            if (i >= 2) break;
            continue;
        }
        if (is608(entry.type)) continue;
        if (entry.type == kDtvccData && bytes.empty()) {
            TL_WriteLog(4, tnLogModule().c_str(), L"DTV_DATA_DATA before DTV_DATA_START");
        } else if (entry.type == kDtvccStart && !bytes.empty()) {
            TL_WriteLog(4, tnLogModule().c_str(), L"DTV_DATA_START not at beginning of packet");
        }
        bytes.push_back(entry.byte1);
        bytes.push_back(entry.byte2);
    }
    return !bytes.empty();
}

// Writes the bytes as pairs behind the leading 608 entries, reusing the entries there and adding
// more when they run out. Growth isn't limited here; serialize returns nothing once the table
// exceeds kMaxCcEntries.
void CaptionDistributionPacket::putDtvccBytes(const std::vector<std::uint8_t>& bytes) {
    // Rounds up so that an odd byte gets a pair of its own: 5 bytes make 3 pairs.
    const std::size_t pairs = (bytes.size() + 1) / 2;
    if (!m_header.ccdataPresent) {
        // With no cc_data announced, old entries are discarded and the table gets exactly one
        // entry per pair.
        m_ccData.assign(pairs, CcEntry{false, kDtvccData, 0x00, 0x00});
        if (!m_ccData.empty()) m_ccData.front().type = kDtvccStart;
        m_header.ccdataPresent = true;
    }
    // Steps over at most two 608 entries at the front so that their captions survive.
    std::size_t at = 0;
    while (at < 2 && at < m_ccData.size() && is608(m_ccData[at].type)) ++at;
    for (std::size_t pair = 0; pair < pairs; ++pair, ++at) {
        // An odd last byte goes out with a zero beside it rather than being lost.
        const std::uint8_t second = 2 * pair + 1 < bytes.size() ? bytes[2 * pair + 1] : 0x00;
        // The first pair alone carries the start type, which is what dtvccBytes expects at the
        // head of the data.
        const CcEntry entry{true, pair == 0 ? kDtvccStart : kDtvccData, bytes[2 * pair], second};
        if (at < m_ccData.size())
            m_ccData[at] = entry;
        else
            m_ccData.push_back(entry);
    }
    // Leftover entries are made invalid, not erased, so the table keeps its size and old DTVCC
    // bytes can't trail the new ones.
    for (; at < m_ccData.size(); ++at) m_ccData[at] = CcEntry{false, kDtvccData, 0x00, 0x00};
}
