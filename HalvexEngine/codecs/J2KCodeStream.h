#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <vector>

#include "tnResult.h"

// The JPEG 2000 wrappers' memory streams and message handlers over
// libopenjp2.
namespace j2k {

inline constexpr tnResult kLibraryError = TN_E_J2K_DECODER;
inline constexpr tnResult kInvalidCodeStream = TN_E_J2K_CODESTREAM;

// Offset just past the end-of-code-stream marker of the code-stream that
// starts at start, walking its marker segments (a tile-part is skipped by its
// length). Bytes at start that are not a start-of-code-stream marker, a
// segment that runs past the buffer or a tile-part length below 6 throw
// tnException TN_E_J2K_CODESTREAM "Invalid J2K code stream"; a walk that reaches the
// buffer's end without an end marker answers the buffer's end.
std::size_t codeStreamEnd(const std::uint8_t* bytes, std::size_t length, std::size_t start);

// Worker threads for a count of processors: 8 when none is reported, none
// when the count is negative.
int threadCount(int processors);

// One code-stream of a frame buffer as the decoder reads it: reads never go
// past its end marker (bytes after it are not the code-stream's).
class source_stream {
public:
    source_stream(const std::uint8_t* buffer, std::size_t length);
    // Moves to the code-stream that follows the current one (the next field's).
    void nextCodeStream();
    std::size_t read(std::uint8_t* to, std::size_t n);
    bool seek(std::size_t offset);
    std::size_t position() const { return m_position; }
    std::size_t size() const { return m_end - m_start; }

private:
    const std::uint8_t* m_buffer;
    std::size_t m_length;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    std::size_t m_position = 0;
};

// The encoder's output: code-streams written one after another into a
// block that starts at 4 MiB and grows in steps of 512 KiB. A seek back (the
// library's rewrite of a length it learned late) keeps the length.
class j2c_output {
public:
    bool write(const std::uint8_t* bytes, std::size_t n);
    bool seek(std::size_t position);
    void clear();
    // Drops what lies after length (a code-stream coded again) and writes on from there.
    void truncate(std::size_t length);
    std::size_t position() const { return m_position; }
    const std::uint8_t* data() const { return m_bytes.data(); }
    std::size_t length() const { return m_length; }
    std::size_t capacity() const { return m_bytes.size(); }

private:
    void sizeRequest(std::size_t bytes);

    std::size_t m_position = 0;
    std::size_t m_length = 0;
    std::vector<std::uint8_t> m_bytes;
};

// The library's messages into the engine's log (module "Kakadu J2K"): the
// error handler at level 3, the warning handler at level 4. The error handler
// remembers that it spoke, for the coder to fail the frame.
class kdu_to_mw_logger {
public:
    explicit kdu_to_mw_logger(int level) : m_level(level) {}
    void message(const char* text);
    bool seen() const { return m_seen; }
    void clearSeen() { m_seen = false; }
    std::wstring lastText() const;

private:
    int m_level;
    bool m_seen = false;
    mutable std::mutex m_lock;
    std::wstring m_text;
};

}  // namespace j2k
