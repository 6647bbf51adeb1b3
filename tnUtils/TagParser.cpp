#include "TagParser.h"

#include <algorithm>

namespace tnUtils::Parsing {

Tag::Tag(std::uint32_t name, std::uint32_t length, const std::uint8_t* bytes)
    : m_name(name), m_length(length), m_value(std::make_unique<std::uint8_t[]>(length)) {
    if (length != 0) std::copy(bytes, bytes + length, m_value.get());
}

Tag::Tag(Tag&& other) noexcept : m_name(other.m_name), m_length(other.m_length), m_value(std::move(other.m_value)) {
    other.m_length = 0;
}

Tag& Tag::operator=(Tag&& other) noexcept {
    if (this != &other) {
        m_name = other.m_name;
        m_length = other.m_length;
        m_value = std::move(other.m_value);
        other.m_length = 0;
    }
    return *this;
}

Tag::~Tag() = default;

TagParser::TagParser(const std::uint8_t* data, std::uint32_t length) : m_data(data), m_length(data ? length : 0) {}

TagParser::~TagParser() = default;

void TagParser::Fail(const wchar_t* text) { throw tnException(__FILE__, __LINE__, text, kTagParseError); }

const std::uint8_t* TagParser::ReadNextValue(std::uint32_t n) {
    // In 64 bits, so a huge chunk length cannot wrap past the check.
    if (std::uint64_t{m_position} + n > m_length) Fail(L"Insufficient data for tag parse read");
    const std::uint8_t* bytes = m_data + m_position;
    m_position += n;
    return bytes;
}

std::uint32_t TagParser::ReadNextName() { return ReadBE32(ReadNextValue(4)); }

std::uint32_t TagParser::ReadNextLength() { return ReadLE32(ReadNextValue(4)); }

Tag TagParser::ReadNextTag() {
    const ChunkHeader header = ReadNextChunkHeader();
    Tag tag(header.name, header.length, ReadNextValue(header.length));
    // Odd-sized chunks are followed by a pad byte. One missing at the very end
    // of the data loses nothing, so it is not an error.
    if ((header.length & 1) != 0 && m_position < m_length) ++m_position;
    return tag;
}

TagParser::ChunkHeader TagParser::ReadNextChunkHeader() {
    const std::uint32_t start = m_position;
    const std::uint32_t name = ReadNextName();
    return ChunkHeader{name, ReadNextLength(), start};
}

void TagParser::SkipChunk(const ChunkHeader& chunk) {
    const std::uint64_t next = std::uint64_t{chunk.start} + 8 + chunk.length + (chunk.length & 1);
    m_position = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, m_length));
}

Tag TagParser::FindTag(std::uint32_t name) {
    for (;;) {
        Tag tag = ReadNextTag();
        if (tag.Name() == name) return tag;
    }
}

void AudioFormatParser::RequireLength(const Tag& tag, std::uint32_t needed, const wchar_t* text) {
    if (tag.Length() < needed) Fail(text);
}

}  // namespace tnUtils::Parsing
