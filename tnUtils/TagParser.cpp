/*
 * Reads a buffer of chunks, each a big-endian 32-bit name, a little-endian 32-bit length and the
 * value, padded to an even size. All reads move the one cursor, so their order matters. A caller
 * either takes whole tags with ReadNextTag, or reads a header and passes it to SkipChunk.
 */
#include "TagParser.h"

#include <algorithm>

namespace tnUtils::Parsing {

Tag::Tag(std::uint32_t name, std::uint32_t length, const std::uint8_t* bytes)
    : m_name(name), m_length(length), m_value(std::make_unique<std::uint8_t[]>(length)) {
    if (length != 0) std::copy(bytes, bytes + length, m_value.get());
}

Tag::Tag(Tag&& other) noexcept : m_name(other.m_name), m_length(other.m_length), m_value(std::move(other.m_value)) {
    // The bytes have moved away, so the length must drop to 0 to match the null value.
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

TagParser::TagParser(const std::uint8_t* data, std::uint32_t length)
    : m_cursor(data, length, kTagParseError, kTagReadFailure) {}

TagParser::~TagParser() = default;

void TagParser::Fail(const wchar_t* text, const tn::ThrowSite& site) {
    TN_THROW_FROM(site, tnException, text, kTagParseError);
}

const std::uint8_t* TagParser::ReadNextValue(std::uint32_t n) { return m_cursor.bytes(n).data(); }

std::uint32_t TagParser::ReadNextName() { return m_cursor.be32(); }

std::uint32_t TagParser::ReadNextLength() { return m_cursor.le32(); }

Tag TagParser::ReadNextTag() {
    const ChunkHeader header = ReadNextChunkHeader();
    Tag tag(header.name, header.length, ReadNextValue(header.length));
    // Odd-sized chunks are followed by a pad byte. One missing at the very end
    // of the data loses nothing, so it is not an error.
    if ((header.length & 1) != 0 && !m_cursor.atEnd()) m_cursor.skip(1);
    return tag;
}

TagParser::ChunkHeader TagParser::ReadNextChunkHeader() {
    const auto start = static_cast<std::uint32_t>(m_cursor.position());
    // Read in its own statement to keep the name before the length.
    const std::uint32_t name = ReadNextName();
    return ChunkHeader{name, ReadNextLength(), start};
}

void TagParser::SkipChunk(const ChunkHeader& chunk) {
    // The sum is 64-bit because a length near the 32-bit limit would wrap. A chunk at 12 with
    // length 5 gives 12 + 8 + 5 + 1 = 26; a result past the end is cut to the buffer size.
    const std::uint64_t next = std::uint64_t{chunk.start} + 8 + chunk.length + (chunk.length & 1);
    m_cursor.seek(std::min<std::uint64_t>(next, m_cursor.size()));
}

Tag TagParser::FindTag(std::uint32_t name) {
    // Tags before the match are consumed, and an absent name ends the loop only through an
    // exception from a read.
    for (;;) {
        Tag tag = ReadNextTag();
        if (tag.Name() == name) return tag;
    }
}

tn::ByteCursor AudioFormatParser::Fields(const Tag& tag, std::uint32_t needed, const wchar_t* text) {
    // Checked first, so a short chunk fails with the caller's text.
    if (tag.Length() < needed) Fail(text);
    return tn::ByteCursor(tag.Value(), tag.Length(), kTagParseError, kTagReadFailure);
}

}  // namespace tnUtils::Parsing
