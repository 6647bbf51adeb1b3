/*
 * Digests a byte string with MD5 into hexadecimal text, and brings a password into the same form
 * by narrowing, cutting, digesting and widening it. A failed digest leaves m_valid false, so
 * GetHex returns null and configPasswordDigest returns an empty string.
 */
#include "CMD5.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "Md5.h"
#include "StringUtilities.h"

namespace {

// The longest 8-bit password text digested, as the client's conversion
// buffer holds it.
constexpr std::size_t kMaxPasswordBytes = 2047;

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

CMD5::CMD5(const char* source) { SetText(source); }

bool CMD5::SetText(const char* source) {
    m_valid = false;
    halvex::platform::Md5 md5;
    const std::size_t length = source ? std::strlen(source) : 0;
    if (!md5.add({reinterpret_cast<const std::uint8_t*>(source), length})) return false;
    const auto digest = md5.finish();
    if (!digest) return false;
    // Byte i writes characters 2i and 2i+1 and a zero that the next byte overwrites; the last zero
    // lands at index 32.
    for (std::size_t i = 0; i < digest->size(); ++i)
        std::snprintf(&m_hex[2 * i], 3, "%02X", static_cast<unsigned>((*digest)[i]));
    m_valid = true;
    return true;
}

std::wstring configPasswordDigest(const std::wstring& password) {
    std::string text = tnUtils::Strings::ToNarrow(password);
    if (text.size() > kMaxPasswordBytes) {
        // text[cut] is the first byte dropped. A two-byte character at 2046 and 2047 moves the cut
        // back to 2046.
        std::size_t cut = kMaxPasswordBytes;
        // Never half a character: both ends must cut alike.
        while (cut > 0 && isContinuationByte(text[cut])) --cut;
        text.resize(cut);
    }
    const CMD5 md5(text.c_str());
    const char* hex = md5.GetHex();
    return hex ? tnUtils::Strings::ToWide(hex) : std::wstring();
}
