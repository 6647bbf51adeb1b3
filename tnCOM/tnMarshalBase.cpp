/*
 * Makes and reads message bodies built from typed items, an item being a 16-bit tag and then its
 * value. The buffer carries the shared state: its mode selects measuring, writing or reading, and
 * its position advances with each item. A derived class's marshal lists the items and runs twice
 * to make a message, once to read one.
 */
#include "tnMarshalBase.h"

#include "tnComResults.h"
#include "tnMarshalFailure.h"
#include "tnMarshalTags.h"

// Because marshal runs once to measure and once to write, both runs must move the same items at
// the same sizes. A value that grows in between fails with the write-past-end code.
void tnMarshalBase::marshalMessage(std::uint16_t methodId, tnMarshalBuffer& buffer) {
    marshalBody([&](tnMarshalBuffer& b) { marshal(methodId, b); }, buffer);
}

void tnMarshalBase::unmarshalMessage(std::uint16_t methodId, tnMarshalBuffer& buffer) {
    buffer.setMode(tnMarshalBuffer::kRead);
    buffer.setPosition(0);
    marshal(methodId, buffer);
}

void tnMarshalBase::marshalTag(std::uint16_t tag, tnMarshalBuffer& buffer) {
    if (buffer.mode() != tnMarshalBuffer::kRead) {
        marshalRaw(tag, buffer);
        return;
    }
    std::uint16_t found = 0;
    marshalRaw(found, buffer);
    // The position has already passed the two tag bytes here, so a caller cannot simply retry with
    // another tag.
    if (found != tag) TNCOM_FAIL(tnCom::kWrongTag);
}

namespace {

template <typename T>
void taggedValue(std::uint16_t tag, T& value, tnMarshalBuffer& buffer) {
    tnMarshalBase::marshalTag(tag, buffer);
    tnMarshalBase::marshalRaw(value, buffer);
}

}  // namespace

void tnMarshalBase::marshalBool(bool& value, tnMarshalBuffer& buffer) {
    marshalTag(tnCom::Tag::kBool, buffer);
    // The value travels as a whole byte because marshalRaw needs a type with an unsigned
    // counterpart, which bool lacks. With its tag the item takes 3 bytes.
    std::uint8_t byte = value ? 1 : 0;
    marshalRaw(byte, buffer);
    if (buffer.mode() == tnMarshalBuffer::kRead) value = byte != 0;
}

void tnMarshalBase::marshalUChar(std::uint8_t& value, tnMarshalBuffer& buffer) {
    taggedValue(tnCom::Tag::kUChar, value, buffer);
}
void tnMarshalBase::marshalUShort(std::uint16_t& value, tnMarshalBuffer& buffer) {
    taggedValue(tnCom::Tag::kUShort, value, buffer);
}
void tnMarshalBase::marshalULong(std::uint32_t& value, tnMarshalBuffer& buffer) {
    taggedValue(tnCom::Tag::kULong, value, buffer);
}
void tnMarshalBase::marshalULongLong(std::uint64_t& value, tnMarshalBuffer& buffer) {
    taggedValue(tnCom::Tag::kULongLong, value, buffer);
}
void tnMarshalBase::marshalShort(std::int16_t& value, tnMarshalBuffer& buffer) {
    taggedValue(tnCom::Tag::kShort, value, buffer);
}
void tnMarshalBase::marshalInt(std::int32_t& value, tnMarshalBuffer& buffer) {
    taggedValue(tnCom::Tag::kInt, value, buffer);
}
void tnMarshalBase::marshalLongLong(std::int64_t& value, tnMarshalBuffer& buffer) {
    taggedValue(tnCom::Tag::kLongLong, value, buffer);
}

void tnMarshalBase::marshalBytes(std::vector<std::uint8_t>& value, tnMarshalBuffer& buffer) {
    marshalTag(tnCom::Tag::kBytes, buffer);
    if (buffer.mode() != tnMarshalBuffer::kRead) {
        if (value.size() > 0xFFFFFFFFu) TNCOM_FAIL(tnCom::kWritePastEnd);
        auto length = static_cast<std::uint32_t>(value.size());
        marshalRaw(length, buffer);
        buffer.transferBytes(value.data(), length, true);
        return;
    }
    std::uint32_t length = 0;
    marshalRaw(length, buffer);
    // The length is checked against the body before value is resized, so an oversized length
    // allocates nothing. The span points into the buffer, hence the copy.
    const auto bytes = buffer.readSpan(length);
    value.assign(bytes.begin(), bytes.end());
}
