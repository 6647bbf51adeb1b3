#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tnResult.h"

// The H.264 encoder's output stream: the coded bytes of one picture gather
// here until the library says the picture is complete, then leave as one
// frame through the owner's emitter (an end-of-sequence unit alone never
// does). With field coding (interlace mode 1) a
// frame is two coded pictures, so only every second notice emits.
class H264Video {
public:
    // The notice that ends a coded picture.
    static constexpr std::uint32_t kEndOfPicture = 0xF0001;
    // The emitter may change the bytes in place (up to the capacity) before
    // they leave; its result is the notice's.
    using Emitter = std::function<tnResult(std::vector<std::uint8_t>& bytes, std::uint32_t length)>;

    // capacity: what one confirm may bring before the gathered bytes leave
    // on their own (twice the largest frame).
    H264Video(Emitter emitter, std::uint32_t capacity, std::int32_t interlaceMode);

    // n bytes of the library's output. When they would fill the capacity,
    // what is gathered leaves first. Answers n; 0 for none. Without an
    // emitter the bytes are logged as misuse and dropped.
    std::uint32_t Confirm(const std::uint8_t* bytes, std::uint32_t n);
    // A notice of the library: kEndOfPicture emits, any other does nothing.
    tnResult notice(std::uint32_t code);
    // The end of the stream: what is gathered leaves.
    tnResult done();

    std::uint32_t gathered() const { return m_count; }
    std::uint32_t capacity() const { return m_capacity; }

private:
    tnResult emit();

    Emitter m_emitter;
    std::uint32_t m_capacity;
    std::int32_t m_interlaceMode;
    std::int32_t m_fieldCount = 0;
    std::vector<std::uint8_t> m_bytes;
    std::uint32_t m_count = 0;
};
