#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// One message body: the bytes of its typed items, written (marshalled) or
// read (unmarshalled) in place. A buffer is used in three passes: measure
// (mode 0: only the position moves), write (mode 1) and read (mode 2). Bodies
// of up to 1024 bytes live in the inline store; larger ones in one heap block
// of exactly their size (a received body grows to it as its bytes arrive).
//
// Every failure throws tnException with the protocol's code: 0x81406001 for a
// write past the end (or a measured size beyond 32 bits), 0x81406002 for a
// read past the end. A failed step moves nothing.
class tnMarshalBuffer {
public:
    enum Mode : std::uint32_t { kMeasure = 0, kWrite = 1, kRead = 2 };
    static constexpr std::uint32_t kInlineBytes = 1024;

    explicit tnMarshalBuffer(std::uint32_t size = 0, const void* source = nullptr);
    ~tnMarshalBuffer() { release(); }
    tnMarshalBuffer(const tnMarshalBuffer&) = delete;
    tnMarshalBuffer& operator=(const tnMarshalBuffer&) = delete;

    // A body of size bytes at position 0, copied from source when given; mode
    // and byte order stay.
    void assign(std::uint32_t size, const void* source = nullptr);
    // A longer body that keeps the bytes it holds (those after them are not
    // set); position, mode and byte order stay. A shorter size changes nothing.
    void grow(std::uint32_t size);
    // After measuring: a body of the measured size at position 0.
    void allocateMeasured();
    // No body at all.
    void release();

    // The one step under every item: n bytes between the address and the body
    // at the position, by mode. Bytes are reversed when the byte-order flag
    // is set and raw is false.
    void transferBytes(void* address, std::uint32_t n, bool raw);
    // Mode 2: the next n bytes of the body, read in place.
    std::span<const std::uint8_t> readSpan(std::uint32_t n);
    // Mode 2: fails with 0x81406002 unless count items of at least itemBytes
    // bytes each could still follow; a count read from a body is checked so
    // before anything is made for it.
    void requireReadable(std::uint64_t count, std::uint64_t itemBytes) const;

    std::uint32_t capacity() const { return m_capacity; }
    std::uint32_t position() const { return m_position; }
    void setPosition(std::uint32_t position) { m_position = position; }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }
    // Set: multi-byte values travel most significant byte first. Clear (the
    // default on every host): least significant first, the protocol's order.
    bool swap() const { return m_swap; }
    void setSwap(bool swap) { m_swap = swap; }

    const std::uint8_t* data() const { return m_data; }
    std::uint8_t* data() { return m_data; }
    std::span<const std::uint8_t> bytes() const { return {m_data, m_capacity}; }
    bool usesInlineStore() const { return m_data == m_inline; }

private:
    void takeStore(std::uint32_t size);

    std::uint32_t m_capacity = 0;
    std::uint32_t m_position = 0;
    std::uint8_t* m_data = nullptr;
    Mode m_mode = kMeasure;
    bool m_swap = false;
    std::uint8_t m_inline[kInlineBytes];
};
