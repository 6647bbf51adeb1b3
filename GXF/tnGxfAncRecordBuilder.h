#pragma once

#include <cstdint>
#include <list>
#include <span>
#include <vector>

#include "tnFrameRateHelper.h"
#include "tnResult.h"
#include "tnVS.h"

class TransferBuffer;

// Gathers the ancillary data packets of a GXF output's frames into fixed
// 65536-byte RIFF records, one record per 7 frames of SD video or 5 of HD,
// two field slots per frame. Each finished record is the data of one
// ancillary media packet. A field's chunks never leave its slot: a packet
// that does not fit what is left of the slot is dropped.
class tnGxfAncRecordBuilder {
public:
    static constexpr std::uint32_t kRecordBytes = 65536;
    static constexpr tnResult kNoRecord = TN_E_NO_ANC_DATA;

    tnGxfAncRecordBuilder(const tnVS& video, EFrameRate rate);

    // Adds one frame's packets (a BE 16-bit count, then packets of a 14-byte
    // header and their data) to the newest record, opening a record first
    // when there is none, the newest is full, or the frame number starts a
    // record. Malformed frame data ends the frame where it stops making sense.
    tnResult addFrame(std::span<const std::uint8_t> frame, std::uint32_t frameNumber, std::int32_t auxType);
    tnResult addFrame(const TransferBuffer& frame, std::uint32_t frameNumber, std::int32_t auxType);
    // Closes the oldest record, copies it out (65536 bytes) with 2 × its
    // frames as the field count and drops it; kNoRecord when there is none.
    tnResult takeRecord(std::vector<std::uint8_t>& out, std::uint32_t& fieldCount);

    bool hasRecord() const { return !m_records.empty(); }
    // Frames per record: 7 for SD (display width 720), else 5.
    std::uint32_t framesPerRecord() const { return m_sd ? 7 : 5; }
    std::uint32_t slotSize() const { return m_sd ? 4676 : 6340; }

private:
    struct Record {
        std::vector<std::uint8_t> bytes;
        std::int32_t auxType = 0;
        std::uint32_t field1 = 52;
        std::uint32_t field2 = 0;
        std::uint32_t frames = 0;
    };
    struct Field;

    Record& openRecord(std::int32_t auxType);
    std::uint32_t pictureCode() const;

    tnVS m_video;
    EFrameRate m_rate;
    bool m_sd;
    std::int32_t m_displayHeight;
    std::list<Record> m_records;
};
