#pragma once

#include <array>
#include <string>

// The MD5 message digest of a zero-terminated byte string, as 32 upper-case
// hexadecimal digits. The configuration password travels and is checked only
// in this form: the client digests what the operator typed, the control
// server digests what the catalogue holds, and the two texts are compared.
class CMD5 {
public:
    CMD5() = default;
    // Digests the source at once.
    explicit CMD5(const char* source);
    virtual ~CMD5() = default;

    // Digests the bytes up to the terminating zero. False, and no digest,
    // only when the platform's digest is unavailable.
    bool SetText(const char* source);
    // The digest as text; null while there is none.
    const char* GetHex() const { return m_valid ? m_hex.data() : nullptr; }

private:
    bool m_valid = false;
    std::array<char, 33> m_hex{};
};

// The configuration password as both ends digest it: the text in the 8-bit
// form (cut to whole characters within 2047 bytes), digested, widened. Empty
// when no digest could be made.
std::wstring configPasswordDigest(const std::wstring& password);
