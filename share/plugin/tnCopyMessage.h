#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tnResult.h"

class TransferBuffer;

// The messages of a copy transfer between the engine and a copy writer: a
// little-endian tag, then the message's fields. The engine writes them, the
// destination plug-in's copy writer reads them; this is the one place that
// knows their bytes.
namespace tnCopyMessage {
constexpr std::uint32_t kOpenFile = 0x63746F66;  // 'ctof': u64 length at 4, UTF-16LE name from 12
constexpr std::uint32_t kFileData = 0x63746474;  // 'ctdt': percent at 4, file index at 5, u32 length at 6, data at 10
constexpr std::uint32_t kEnd = 0x63746F6B;       // 'ctok'
// Only to a writer that asked for ranges: the bytes stay in the source file.
constexpr std::uint32_t kFileRange = 0x63746672;  // 'ctfr': as data, then u64 source offset at 10
constexpr std::uint32_t kMaxData = 199988;
// A range ends at a multiple of this in the file, or at the bytes there are:
// copies of whole pages are the system's fastest.
constexpr std::uint32_t kMaxRange = 16u << 20;
constexpr tnResult kBadMessage = TN_E_XML_PARSE;
// An open message's name field: 260 UTF-16 units (the last a terminator),
// then the name text again without a field of its own.
constexpr std::size_t kNameFieldBytes = 520;
// Bytes before a data message's data, and the whole of a range message.
constexpr std::uint32_t kDataHeaderBytes = 10;
constexpr std::uint32_t kRangeBytes = 18;

// One message as the copy writer reads it; data points into the message.
struct Decoded {
    std::uint32_t tag = 0;
    std::uint64_t fileLength = 0;
    std::wstring name;
    std::uint8_t percent = 0;
    std::uint8_t fileIndex = 0;
    std::span<const std::uint8_t> data;
    // A range: its bytes in the source file.
    std::uint64_t offset = 0;
    std::uint32_t rangeLength = 0;
};
// Throws tnException kBadMessage for a message shorter than its fields say
// (a data length above kMaxData or a range above kMaxRange included) or a
// name without its end.
Decoded decode(std::span<const std::uint8_t> message);

// The engine's side: each writes one message at length in the buffer's block
// and adds its bytes to length; a message larger than the block is a
// tnException (TN_E_FAIL), never a write past it.
void writeOpen(TransferBuffer& buffer, std::uint32_t& length, std::uint64_t fileLength, const std::wstring& fileName,
               const std::wstring& name);
// The header of a data message; its data (bytes of them) go at the address
// returned, which the call has already counted in length.
std::uint8_t* writeData(TransferBuffer& buffer, std::uint32_t& length, std::uint8_t percent, std::uint8_t fileIndex,
                        std::uint32_t bytes);
void writeRange(TransferBuffer& buffer, std::uint32_t& length, std::uint8_t percent, std::uint8_t fileIndex,
                std::uint32_t bytes, std::uint64_t offset);
void writeEnd(TransferBuffer& buffer, std::uint32_t& length);
}  // namespace tnCopyMessage
