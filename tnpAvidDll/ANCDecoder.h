#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class TransferBuffer;

// One ANC packet of a line: DID, SDID, its data count and the data samples.
struct ANCPacket {
    std::uint8_t did = 0;
    std::uint8_t sdid = 0;
    std::uint8_t dataCount = 0;
    std::vector<std::uint16_t> data;

    // Replaces the data; the data count follows (at most 255 bytes).
    void setData(const std::vector<std::uint8_t>& bytes);
};

// One line of the vertical interval as an ANC data element carries it.
struct ANCLine {
    static constexpr std::uint8_t kCoding8BitLuma = 4;

    std::uint16_t lineNumber = 0;
    std::uint8_t wrappingType = 0;
    std::uint8_t sampleCoding = kCoding8BitLuma;
    std::uint16_t sampleCount = 0;
    std::vector<ANCPacket> packets;

    // Cuts the samples into packets; a packet whose data would run past the
    // samples ends the list.
    void splitPackets(const std::vector<std::uint16_t>& samples);
    // Appends the line's header and payload. Only 8-bit luma samples can be
    // written: any other coding throws tnException E_FAIL "Bad ANC sample coding".
    void encode(std::vector<std::uint8_t>& out) const;
    bool sameLine(const ANCLine& other) const {
        return lineNumber == other.lineNumber && wrappingType == other.wrappingType;
    }
};

// A frame's ANC data element: its lines in element order. Malformed bytes
// (a count running past the bytes present) leave the decoder with no lines.
class ANCDecoder {
public:
    static constexpr std::uint16_t kCaptionLine = 9;
    static constexpr std::uint8_t kWrapVanc = 1;
    static constexpr std::uint16_t kMaxSamples = 2000;

    ANCDecoder() = default;
    ANCDecoder(const std::uint8_t* data, std::size_t size) { parseAncElement(data, size); }
    explicit ANCDecoder(const TransferBuffer& frame);

    const std::vector<ANCLine>& lines() const { return m_lines; }

    // A copy of the first line 9 of the vertical interval, or none.
    std::optional<ANCLine> findCaptionLine() const;
    // Overwrites the line of the same number and wrapping type, or adds the
    // line and sorts the lines by number, then wrapping type (stable).
    void replaceLine(const ANCLine& line);

    // The element's bytes; throws like ANCLine::encode.
    std::vector<std::uint8_t> encode() const;
    // Writes the element into the frame and sets its length.
    void encode(TransferBuffer& frame) const;

private:
    void parseAncElement(const std::uint8_t* data, std::size_t size);

    std::vector<ANCLine> m_lines;
};
