#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "tnMarshalBuffer.h"

// The base of every conversation's interface class: the primitive items of a
// message body and the two passes that make or read a whole message. Each item
// operation takes a reference to the value's place and does, by the buffer's
// mode, the same thing with it: count its size, write it, or read it into the
// place. So one sequence of calls measures, writes and reads a message.
//
// Failures throw tnException with 0x81406001 (write past the end), 0x81406002
// (read past the end) or 0x81406003 (a tag read is not the one expected). A
// failed step moves nothing (a wrong tag is read, so the position is after
// it); values read before it stay read, and the caller abandons the buffer.
class tnMarshalBase {
public:
    virtual ~tnMarshalBase() = default;

    // The single place where a conversation's bodies are defined: moves the
    // values of the message with this id, in order, in the buffer's mode.
    virtual void marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) = 0;

    // Measures the message, sizes the buffer to it (the inline store up to
    // 1024 bytes) and writes it: afterwards the buffer holds the body.
    void marshalMessage(std::uint16_t methodId, tnMarshalBuffer& buffer);
    // Reads a received body from its start.
    void unmarshalMessage(std::uint16_t methodId, tnMarshalBuffer& buffer);
    // The two passes of marshalMessage over any body: whatever body(buffer) moves.
    template <typename Body>
    static void marshalBody(Body body, tnMarshalBuffer& buffer);

    static void marshalTag(std::uint16_t tag, tnMarshalBuffer& buffer);
    static void marshalBool(bool& value, tnMarshalBuffer& buffer);
    static void marshalUChar(std::uint8_t& value, tnMarshalBuffer& buffer);
    static void marshalUShort(std::uint16_t& value, tnMarshalBuffer& buffer);
    static void marshalULong(std::uint32_t& value, tnMarshalBuffer& buffer);
    static void marshalULongLong(std::uint64_t& value, tnMarshalBuffer& buffer);
    static void marshalShort(std::int16_t& value, tnMarshalBuffer& buffer);
    static void marshalInt(std::int32_t& value, tnMarshalBuffer& buffer);
    static void marshalLongLong(std::int64_t& value, tnMarshalBuffer& buffer);
    // A 4-byte length (no tag of its own), then the bytes as they are.
    static void marshalBytes(std::vector<std::uint8_t>& value, tnMarshalBuffer& buffer);

    // An integer of the value's width, without a tag, in the buffer's byte
    // order (least significant byte first unless its flag says otherwise).
    template <typename T>
    static void marshalRaw(T& value, tnMarshalBuffer& buffer);
};

template <typename T>
void tnMarshalBase::marshalRaw(T& value, tnMarshalBuffer& buffer) {
    static_assert(sizeof(T) <= 8);
    using Unsigned = std::make_unsigned_t<T>;
    std::uint8_t bytes[sizeof(T)] = {};
    if (buffer.mode() != tnMarshalBuffer::kRead) {
        auto bits = static_cast<Unsigned>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes[buffer.swap() ? sizeof(T) - 1 - i : i] = static_cast<std::uint8_t>(bits & 0xFF);
            if constexpr (sizeof(T) > 1) bits = static_cast<Unsigned>(bits >> 8);
        }
        buffer.transferBytes(bytes, sizeof(T), true);
        return;
    }
    buffer.transferBytes(bytes, sizeof(T), true);
    Unsigned bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bits = static_cast<Unsigned>(
            bits |
            static_cast<Unsigned>(static_cast<Unsigned>(bytes[buffer.swap() ? sizeof(T) - 1 - i : i]) << (8 * i)));
    }
    value = static_cast<T>(bits);
}

template <typename Body>
void tnMarshalBase::marshalBody(Body body, tnMarshalBuffer& buffer) {
    buffer.setMode(tnMarshalBuffer::kMeasure);
    buffer.setPosition(0);
    body(buffer);
    buffer.allocateMeasured();
    buffer.setMode(tnMarshalBuffer::kWrite);
    buffer.setPosition(0);
    body(buffer);
}
