// The engine's side of the copy messages: it writes them into its transfer
// buffers, which only the media core knows.
#include <algorithm>

#include "StringUtilities.h"
#include "TransferBuffer.h"
#include "tnCopyMessage.h"
#include "tnException.h"

namespace tnCopyMessage {

namespace {

// The capacity of a name field in UTF-16 units of two bytes each, terminator included.
constexpr std::size_t kMaxNameUnits = kNameFieldBytes / 2;

// Little-endian fields into a message, each checked against the buffer's block.
class FieldWriter {
public:
    // Both arguments are held by reference: each field written moves the caller's own length on,
    // so successive messages follow one another in the buffer.
    FieldWriter(TransferBuffer& buffer, std::uint32_t& length) : m_buffer(buffer), m_length(length) {}

    void le(std::uint64_t value, std::size_t bytes) {
        std::uint8_t* out = room(bytes);
        // Lowest byte first whatever the machine's own order: 0x01020304 in 4 bytes is stored as
        // 04 03 02 01.
        for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    // UTF-16LE units and a terminator, in a field of fieldBytes (0: just the text).
    void text(const std::wstring& text, std::size_t fieldBytes) {
        std::u16string units = tnUtils::Strings::ToUtf16(text);
        // One unit stays free for the terminator. The cut applies to text without a fixed field
        // too.
        if (units.size() > kMaxNameUnits - 1) units.resize(kMaxNameUnits - 1);
        const std::size_t bytes = fieldBytes != 0 ? fieldBytes : 2 * (units.size() + 1);
        std::uint8_t* out = room(bytes);
        // The zeros left after the text are its terminator and the padding of a fixed field.
        std::fill(out, out + bytes, std::uint8_t{0});
        for (std::size_t i = 0; i < units.size(); ++i) {
            out[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
            out[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
        }
    }
    std::uint8_t* room(std::size_t bytes) {
        // Checked before the length moves, so a field that does not fit throws without being
        // counted; fields written before it stay counted.
        if (m_length + bytes > m_buffer.capacity())
            TN_THROW(tnException, L"Copy packet larger than its cache entry", TN_E_FAIL);
        std::uint8_t* out = m_buffer.data() + m_length;
        m_length += static_cast<std::uint32_t>(bytes);
        return out;
    }

private:
    TransferBuffer& m_buffer;
    std::uint32_t& m_length;
};

}  // namespace

// The first name fills its fixed field whatever its length, so the second begins at a fixed offset
// and takes only what it needs: 3 units occupy 8 bytes with the terminator.
void writeOpen(TransferBuffer& buffer, std::uint32_t& length, std::uint64_t fileLength, const std::wstring& fileName,
               const std::wstring& name) {
    FieldWriter message(buffer, length);
    message.le(kOpenFile, 4);
    message.le(fileLength, 8);
    message.text(fileName, kNameFieldBytes);
    message.text(name, 0);
}

// Writes a 10-byte header and reserves the payload behind it, which the caller must fill through
// the returned pointer. From length 0 with 1000 bytes, the pointer stands at offset 10 and the
// length is already 1010.
std::uint8_t* writeData(TransferBuffer& buffer, std::uint32_t& length, std::uint8_t percent, std::uint8_t fileIndex,
                        std::uint32_t bytes) {
    FieldWriter message(buffer, length);
    message.le(kFileData, 4);
    message.le(percent, 1);
    message.le(fileIndex, 1);
    message.le(bytes, 4);
    return message.room(bytes);
}

// The same header with an 8-byte offset added, 18 bytes in all. Here the byte count only describes
// the range: no room is reserved for content.
void writeRange(TransferBuffer& buffer, std::uint32_t& length, std::uint8_t percent, std::uint8_t fileIndex,
                std::uint32_t bytes, std::uint64_t offset) {
    FieldWriter message(buffer, length);
    message.le(kFileRange, 4);
    message.le(percent, 1);
    message.le(fileIndex, 1);
    message.le(bytes, 4);
    message.le(offset, 8);
}

void writeEnd(TransferBuffer& buffer, std::uint32_t& length) { FieldWriter(buffer, length).le(kEnd, 4); }

}  // namespace tnCopyMessage
