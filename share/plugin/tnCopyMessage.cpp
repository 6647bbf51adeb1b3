/*
 * Reads a message front to back through one cursor, the tag deciding which fields follow. A tag
 * without fields here, such as kEnd, returns with the rest of Decoded at its defaults.
 */
#include "tnCopyMessage.h"

#include "StringUtilities.h"
#include "tnByteCursor.h"
#include "tnException.h"

namespace tnCopyMessage {

Decoded decode(std::span<const std::uint8_t> message) {
    tn::ByteCursor cursor(message, kBadMessage, L"Copy message shorter than its fields");
    Decoded decoded;
    decoded.tag = cursor.le32();
    if (decoded.tag == kOpenFile) {
        decoded.fileLength = cursor.le64();
        std::u16string name;
        // Stops at the first zero unit and ignores what follows; without one, the cursor runs out
        // and throws.
        for (std::uint16_t unit = cursor.le16(); unit != 0; unit = cursor.le16()) name.push_back(unit);
        decoded.name = tnUtils::Strings::FromUtf16(name);
    } else if (decoded.tag == kFileData || decoded.tag == kFileRange) {
        decoded.percent = cursor.u8();
        decoded.fileIndex = cursor.u8();
        const std::uint32_t length = cursor.le32();
        if (decoded.tag == kFileData) {
            if (length > kMaxData) TN_THROW(tnException, L"Copy data longer than a message holds", kBadMessage);
            decoded.data = cursor.bytes(length);
        } else {
            // A range message is 4 + 1 + 1 + 4 + 8 = 18 bytes, which is kRangeBytes.
            if (length > kMaxRange) TN_THROW(tnException, L"Copy range longer than a range may be", kBadMessage);
            decoded.rangeLength = length;
            decoded.offset = cursor.le64();
        }
    }
    return decoded;
}

}  // namespace tnCopyMessage
