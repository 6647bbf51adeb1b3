#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tnResult.h"

// Cuts an MPEG video elementary stream, fed in the pieces its PES packets
// carry, into frames. A frame is a picture with the headers before it
// (sequence header, GOP header and their extensions); it is complete when the
// next sequence header, GOP header or picture starts. A start code split
// between two pieces is held back until the rest arrives.
//
// The latest sequence header (with its extensions) met before a GOP header is
// kept, and a frame that begins with a GOP header but no sequence header gets
// that one put in front, so every GOP can be decoded from its own first frame.
class tnMpegVideoAssembler {
public:
    // A frame grew past the limit, or its headers past kStoredHeaderLimit.
    static constexpr tnResult kFrameTooLarge = TN_E_MPEG_PS_MALFORMED;
    static constexpr std::size_t kStoredHeaderLimit = 65536;

    // Complete frames go to the sink with their number.
    using Sink = std::function<void(std::uint64_t number, std::span<const std::uint8_t> frame)>;

    // Room for initialCapacity bytes is made at once (held to the limit); a
    // frame may grow to limit bytes.
    tnMpegVideoAssembler(std::size_t initialCapacity, std::size_t limit);

    // Takes the next bytes of the stream; 0, or kFrameTooLarge.
    tnResult feed(std::span<const std::uint8_t> bytes, const Sink& sink);
    // At the end of the stream: the frame being assembled is complete when it
    // holds a picture.
    void flush(const Sink& sink);
    // Forgets the frame being assembled and what was held back; the next
    // frame gets the number, and bytes before its first header are dropped.
    void restart(std::uint64_t number);

    // The number of the frame being assembled.
    std::uint64_t counter() const { return m_counter; }
    bool holdsData() const { return !m_frame.empty(); }
    const std::vector<std::uint8_t>& storedSequenceHeader() const { return m_storedHeader; }
    // False, nothing kept, past kStoredHeaderLimit.
    bool setStoredSequenceHeader(std::span<const std::uint8_t> header);

private:
    tnResult append(std::span<const std::uint8_t> bytes);
    // A sequence header, GOP header or picture begins at the offset of the
    // piece: the frame so far may be complete.
    tnResult split(std::uint8_t code, const Sink& sink);

    std::vector<std::uint8_t> m_frame;
    std::vector<std::uint8_t> m_work;
    std::vector<std::uint8_t> m_storedHeader;
    std::array<std::uint8_t, 3> m_carry{};
    std::size_t m_carried = 0;
    std::size_t m_limit;
    std::uint64_t m_counter = 0;
    bool m_hasPicture = false;
    bool m_started = false;
};
