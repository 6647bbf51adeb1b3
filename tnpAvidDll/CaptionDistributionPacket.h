#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tnFrameRateHelper.h"
#include "tnTimecode.h"

namespace tn {
class ByteCursor;
}

// One caption service a packet announces.
struct CaptionServiceDescriptor {
    std::uint8_t csnSize = 0;
    std::uint8_t captionServiceNumber = 0;
    std::uint8_t language[3] = {0, 0, 0};
    std::uint8_t digitalCc = 0;
    std::uint8_t line21Field = 0;
    std::uint8_t captionServiceNumber6 = 0;
    std::uint8_t easyReader = 0;
    std::uint8_t wideAspectRatio = 0;

    bool operator==(const CaptionServiceDescriptor&) const = default;
};

// A caption distribution packet (the data of an ANC packet DID 0x61 SDID
// 0x01): its header, time code, cc_data, service information and any later
// sections, parsed from the packet's data and written back with a fresh
// length and checksum.
class CaptionDistributionPacket {
public:
    static constexpr std::uint8_t kDid = 0x61;
    static constexpr std::uint8_t kSdid = 0x01;
    // What the sections can count: 5 bits of cc_data entries, 4 bits of
    // services.
    static constexpr std::size_t kMaxCcEntries = 31;
    static constexpr std::size_t kMaxServices = 15;

    enum CcType : std::uint8_t { kField1 = 0, kField2 = 1, kDtvccData = 2, kDtvccStart = 3 };

    struct Header {
        std::uint16_t identifier = 0x9669;
        std::uint8_t length = 0;
        std::uint8_t frameRateCode = 0;
        bool timeCodePresent = false;
        bool ccdataPresent = false;
        bool svcinfoPresent = false;
        bool svcInfoStart = false;
        bool svcInfoChange = false;
        bool svcInfoComplete = false;
        bool captionServiceActive = false;
        std::uint16_t sequenceCounter = 0;
    };
    struct TimeCode {
        std::uint8_t hoursTens = 0, hoursUnits = 0;
        std::uint8_t minutesTens = 0, minutesUnits = 0;
        std::uint8_t secondsTens = 0, secondsUnits = 0;
        std::uint8_t framesTens = 0, framesUnits = 0;
        bool fieldFlag = false;
        bool dropFrame = false;
    };
    struct CcEntry {
        bool valid = false;
        std::uint8_t type = 0;
        std::uint8_t byte1 = 0;
        std::uint8_t byte2 = 0;
        bool operator==(const CcEntry&) const = default;
    };
    struct ServiceInfo {
        bool start = false;
        bool change = false;
        bool complete = false;
        std::vector<CaptionServiceDescriptor> services;
    };
    struct FutureSection {
        std::uint8_t id = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Footer {
        std::uint16_t sequenceCounter = 0;
        std::uint8_t checksum = 0;
    };

    // Parses the low 8 bits of the first dataCount samples; false (after
    // "Too few samples in SCC packet") when the bytes end inside a field,
    // keeping what was parsed.
    bool parse(std::span<const std::uint16_t> samples, std::size_t dataCount);
    bool parse(std::span<const std::uint8_t> bytes);
    // The packet's bytes; none (after a log line) when it holds more cc_data
    // entries or services than its sections can count, rather than a packet
    // that silently lost the rest.
    std::vector<std::uint8_t> serialize() const;

    void setFrameRate(EFrameRate rate);
    EFrameRate frameRate() const;
    // All zero when no time code is present.
    tnTimecode timecode() const;
    void setTimecode(const tnTimecode& timecode);

    // The first CEA-608 entry of the field (0 or 1), made first when missing.
    CcEntry& cc608Slot(int field);
    void blankCaptionData();
    void blank608Field(int field);
    // The DTVCC bytes of the valid DTVCC entries; false when there are none.
    bool dtvccBytes(std::vector<std::uint8_t>& bytes) const;
    void putDtvccBytes(const std::vector<std::uint8_t>& bytes);

    Header& header() { return m_header; }
    const Header& header() const { return m_header; }
    TimeCode& timeCode() { return m_timeCode; }
    const TimeCode& timeCode() const { return m_timeCode; }
    std::vector<CcEntry>& ccData() { return m_ccData; }
    const std::vector<CcEntry>& ccData() const { return m_ccData; }
    ServiceInfo& serviceInfo() { return m_serviceInfo; }
    const ServiceInfo& serviceInfo() const { return m_serviceInfo; }
    std::vector<FutureSection>& futureSections() { return m_futureSections; }
    const Footer& footer() const { return m_footer; }

    static std::uint8_t frameRateCode(EFrameRate rate);
    static EFrameRate frameRateOfCode(std::uint8_t code);

private:
    void parseFields(tn::ByteCursor& in);

    Header m_header;
    TimeCode m_timeCode;
    std::vector<CcEntry> m_ccData;
    ServiceInfo m_serviceInfo;
    std::vector<FutureSection> m_futureSections;
    Footer m_footer;
};
