#pragma once

#include <cstdint>
#include <memory>

#include "UtilValue.h"
#include "tnByteCursor.h"
#include "tnExport.h"

// Readers of the chunk structure of audio file headers held in memory.
namespace tnUtils::Parsing {

// The code and text of every failed header parse.
constexpr tnResult kTagParseError = TN_E_WAV_PARSE;
constexpr const wchar_t* kTagReadFailure = L"Insufficient data for tag parse read";

// One chunk: its four-character name read big-endian ("fmt " is 0x666D7420),
// its length and its own copy of the bytes. A tag owns its bytes alone, so it
// can be moved but not copied; a moved-from tag holds nothing.
class TN_EXPORT Tag {
public:
    Tag(std::uint32_t name, std::uint32_t length, const std::uint8_t* bytes);
    Tag(Tag&& other) noexcept;
    Tag& operator=(Tag&& other) noexcept;
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;
    ~Tag();

    std::uint32_t Name() const { return m_name; }
    std::uint32_t Length() const { return m_length; }
    const std::uint8_t* Value() const { return m_value.get(); }

private:
    std::uint32_t m_name;
    std::uint32_t m_length;
    std::unique_ptr<std::uint8_t[]> m_value;
};

// Walks the chunks of a header in memory (not owned). Every read goes through
// a cursor over the data and fails with kTagParseError.
class TN_EXPORT TagParser {
public:
    TagParser(const std::uint8_t* data, std::uint32_t length);
    virtual ~TagParser();
    TagParser(const TagParser&) = delete;
    TagParser& operator=(const TagParser&) = delete;

    virtual void Parse() = 0;

protected:
    // The length field of a chunk; little-endian here.
    virtual std::uint32_t ReadNextLength();

    // Where a chunk lies, for walks that look at a few fields of a chunk
    // whose content may run past the data held (the audio of a file).
    struct ChunkHeader {
        std::uint32_t name;
        std::uint32_t length;
        // Position of its name.
        std::uint32_t start;
    };

    // The first following chunk with that name; chunks before it are skipped.
    Tag FindTag(std::uint32_t name);
    Tag ReadNextTag();
    // Reads the name and length and stops at the first byte of the content.
    ChunkHeader ReadNextChunkHeader();
    // Moves to the chunk after this one, past its pad byte; a chunk that ends
    // beyond the data leaves nothing more to read.
    void SkipChunk(const ChunkHeader& chunk);
    std::uint32_t Remaining() const { return static_cast<std::uint32_t>(m_cursor.remaining()); }
    std::uint32_t ReadNextName();
    // The next n bytes (inside the data) and advances past them.
    const std::uint8_t* ReadNextValue(std::uint32_t n);
    std::uint32_t Position() const { return static_cast<std::uint32_t>(m_cursor.position()); }
    // The next 4 bytes as a chunk length of either byte order.
    std::uint32_t ReadNextLE32() { return m_cursor.le32(); }
    std::uint32_t ReadNextBE32() { return m_cursor.be32(); }

    // Throws kTagParseError with the text.
    [[noreturn]] static void Fail(const wchar_t* text, const tn::ThrowSite& site = tn::ThrowSite::here());

private:
    tn::ByteCursor m_cursor;
};

// A parser that yields the sample rate and sample size of an audio header.
class TN_EXPORT AudioFormatParser : public TagParser {
public:
    using TagParser::TagParser;

    // Unset before a successful Parse: throws tnUnsetValueException.
    std::uint32_t GetSamplesPerSecond() const { return m_samplesPerSecond.get(); }
    std::uint32_t GetBitsPerSample() const { return m_bitsPerSample.get(); }

protected:
    // A chunk's bytes must hold at least the fields a parser reads from it;
    // the cursor over them fails like every read of the parser.
    static tn::ByteCursor Fields(const Tag& tag, std::uint32_t needed, const wchar_t* text);

    UtilValue<std::uint32_t> m_samplesPerSecond;
    UtilValue<std::uint32_t> m_bitsPerSample;
};

// Four characters as a big-endian chunk name.
constexpr std::uint32_t FourCC(const char (&text)[5]) {
    return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
           (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

}  // namespace tnUtils::Parsing
