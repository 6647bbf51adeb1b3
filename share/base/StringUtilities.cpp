/*
 * Converts text between bytes, wide strings and UTF-16, and offers helpers for case, trimming,
 * splitting, ordering and percent codes. The private decodeUtf8 and encodeUtf8 do the UTF-8 work,
 * and the public narrow conversions differ just in the substitute and the escape flag they pass.
 * The UTF-16 functions use the same escape range, so a change to that range touches both families.
 * Input is not rejected for bad encoding: it turns into escapes or substitutes, while DecodeURL
 * throws on a cut-off sequence. Nothing is kept between calls except the locale object behind the
 * case mappings.
 */
#include "StringUtilities.h"

#include <locale.h>
#include <algorithm>
#include <climits>
#include <clocale>
#include <cwchar>
#include <cwctype>

#include "tnByteCursor.h"
#include "tnException.h"

namespace tnUtils::Strings {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// A byte that is not UTF-8 (always 0x80 or more) is kept in wide text as the
// lone low surrogate U+DC00 + byte, which no UTF-8 decoding yields.
constexpr std::uint32_t kEscapeFirst = 0xDC80;
constexpr std::uint32_t kEscapeLast = 0xDCFF;

// Surrogates are excluded although they fit the numeric range, so an escape fails this test and
// needs its own check with isEscape.
bool isScalarValue(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
bool isEscape(std::uint32_t c) { return c >= kEscapeFirst && c <= kEscapeLast; }
wchar_t escapeOf(unsigned char byte) { return static_cast<wchar_t>(0xDC00 + byte); }

// Case mappings must not depend on whatever global locale a program set, so
// they use one Unicode-aware locale object of their own.
// The object is freed when the module holding this copy of the code is
// unloaded (or the program ends): a plug-in loaded and unloaded again would
// otherwise leave its copy behind.
locale_t unicodeLocale() {
    // A function-local static is built once, on the first call, even when several threads arrive
    // together.
    static const struct Owned {
        locale_t loc;
        Owned() : loc(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
            // Without the UTF-8 locale the plain "C" one still maps ASCII letters, so case
            // conversion degrades instead of failing.
            if (!loc) loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
        }
        ~Owned() {
            if (loc) freelocale(loc);
        }
    } owned;
    return owned.loc;
}

// Decodes UTF-8 one scalar value at a time. A byte that does not start a
// well-formed sequence (malformed, overlong, an encoded surrogate) becomes its
// escape and the decoding goes on at the next byte.
std::wstring decodeUtf8(std::string_view in) {
    std::wstring out;
    // Each input byte yields at most one wide character, so this reservation is enough for the
    // whole result.
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<wchar_t>(b0));
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t cp = 0;
        // The smallest value that needs this sequence length. The bytes C0 80 decode to 0, below
        // 0x80, so that overlong form is refused.
        std::uint32_t minimum = 0;
        if ((b0 & 0xE0) == 0xC0) {
            extra = 1;
            cp = b0 & 0x1F;
            minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2;
            cp = b0 & 0x0F;
            minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3;
            cp = b0 & 0x07;
            minimum = 0x10000;
        } else {
            // Lands here for a continuation byte with no lead (0x80 to 0xBF) and for 0xF8 to 0xFF,
            // which start no sequence.
            out.push_back(escapeOf(b0));
            ++i;
            continue;
        }
        // i + extra is the index of the last byte needed. Input ending in E2 82 lacks its third
        // byte, so E2 becomes U+DCE2, and 82 becomes U+DC82 on the next round.
        if (i + extra >= in.size()) {
            out.push_back(escapeOf(b0));
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(in[i + k]);
            if ((b & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok || cp < minimum || !isScalarValue(cp)) {
            out.push_back(escapeOf(b0));
            // Step over the lead byte alone, because the bytes after it may start a valid
            // character: C3 41 gives U+DCC3 and then 'A'.
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += extra + 1;
    }
    return out;
}

// Expects a scalar value, or a substitute that is one, since nothing here checks the range. The
// lead byte's high bits give the length, and each later byte carries six bits: 0x20AC becomes E2
// 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Escapes become their bytes again when the output is the system's own
// 8-bit form, and the substitute when it must be well-formed UTF-8.
std::string encodeUtf8(std::wstring_view in, std::uint32_t substitute, bool escapesAsBytes) {
    std::string out;
    out.reserve(in.size());
    for (wchar_t wc : in) {
        // The unsigned cast turns a negative wchar_t into a huge value, which then fails the
        // scalar test and gets the substitute.
        const auto cp = static_cast<std::uint32_t>(wc);
        if (isScalarValue(cp)) {
            appendUtf8(out, cp);
        } else if (escapesAsBytes && isEscape(cp)) {
            // The low byte of an escape is the original byte: U+DCE9 gives back E9.
            out.push_back(static_cast<char>(cp & 0xFF));
        } else {
            appendUtf8(out, substitute);
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::wstring ToLower(const std::wstring& text) {
    std::wstring out(text);
    // Maps one character to one character, so the length stays the same and mappings that would
    // need several letters are not made.
    for (auto& c : out) c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), unicodeLocale()));
    return out;
}

std::wstring ToLower(const wchar_t* text) { return ToLower(std::wstring(text ? text : L"")); }

std::wstring ToUpper(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), unicodeLocale()));
    return text;
}

std::wstring ToWide(std::string_view text) { return decodeUtf8(text); }
// The opposite round trip can change the text: the escapes U+DCC3 U+DCA9 become the bytes C3 A9,
// which ToWide reads as the single character U+00E9.
std::string ToNarrow(std::wstring_view text) { return encodeUtf8(text, '_', true); }
std::string ToUtf8(std::wstring_view text) { return encodeUtf8(text, kReplacement, false); }

std::u16string ToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto cp = static_cast<std::uint32_t>(wc);
        if (!isScalarValue(cp) && !isEscape(cp)) cp = kReplacement;
        if (cp >= 0x10000) {
            // The 20 bits left after the subtraction split into two halves of ten: 0x1F600 leaves
            // 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::wstring FromUtf16(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // The pair test must come before the escape test, because the second half of a real pair
        // may lie in DC80 to DCFF. The bound on i + 1 sends a high surrogate at the end to the
        // next branch.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            const std::uint32_t cp = 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) +
                                     (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
            out.push_back(static_cast<wchar_t>(cp));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF && !isEscape(u)) {
            out.push_back(static_cast<wchar_t>(kReplacement));
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

std::size_t Utf16Length(std::wstring_view text) {
    std::size_t units = 0;
    for (wchar_t wc : text) {
        const auto cp = static_cast<std::uint32_t>(wc);
        // Must agree with ToUtf16: a surrogate or a value beyond Unicode comes out there as one
        // unit, so it counts as one here.
        units += cp >= 0x10000 && isScalarValue(cp) ? 2 : 1;
    }
    return units;
}

void AppendUtf16LE(std::wstring_view text, std::vector<std::uint8_t>& out) {
    // Adds to what the vector already holds, low byte first: U+20AC is appended as AC 20.
    for (char16_t u : ToUtf16(text)) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

std::string ToUtf16LE(std::wstring_view text) {
    std::string out;
    for (char16_t u : ToUtf16(text)) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::wstring FromUtf16LE(const void* bytes, std::size_t byteCount) {
    // Null data counts as zero bytes and gives an empty text. The loop asks for two bytes before
    // each read, so an odd last byte is dropped and the cursor does not throw.
    tn::ByteCursor cursor(bytes, byteCount, TN_E_FAIL);
    std::u16string units;
    units.reserve(byteCount / 2);
    while (cursor.has(2)) units.push_back(static_cast<char16_t>(cursor.le16()));
    return FromUtf16(units);
}

int LeadingInt(const std::wstring& text) {
    // Goes through long so that larger values can be clamped below. Reading stops at an embedded
    // NUL, as the C string ends there.
    const long value = std::wcstol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool Utf16Less::operator()(std::wstring_view left, std::wstring_view right) const {
    // Above the surrogate range the BMP's code units exceed every lead surrogate.
    const auto unitOrder = [](wchar_t c) {
        const auto cp = static_cast<std::uint32_t>(c);
        // Lifts U+E000 to U+FFFF above the last code point: U+E000 becomes 0x11E000, so it sorts
        // after U+10000, whose lead unit is D800.
        return cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x110000 : cp;
    };
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (left[i] != right[i]) return unitOrder(left[i]) < unitOrder(right[i]);
    }
    return left.size() < right.size();
}

std::wstring TrimChars(const std::wstring& text, const std::wstring& set) {
    const auto first = text.find_first_not_of(set);
    if (first == std::wstring::npos) return {};
    // Needs no npos check, as the first search already found a character outside the set.
    const auto last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

std::wstring Trim(const std::wstring& text) { return TrimChars(text, L" \n\r\t"); }
std::wstring TrimSlashes(const std::wstring& text) { return TrimChars(text, L"/\\"); }

std::wstring ToBackslashes(std::wstring text) {
    for (auto& c : text) {
        if (c == L'/') c = L'\\';
    }
    return text;
}

std::list<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::list<std::wstring> out;
    std::size_t pos = 0;
    for (;;) {
        const auto next = text.find(separator, pos);
        if (next == std::wstring::npos) break;
        // Empty pieces are skipped, so "a,,b," split at the comma gives "a" and "b".
        if (next != pos) out.push_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    if (pos < text.size()) out.push_back(text.substr(pos));
    return out;
}

std::wstring Join(const std::list<std::wstring>& items, const std::wstring& separator) {
    std::wstring out;
    for (const auto& item : items) {
        out += item;
        // The separator also follows the last item: "a" and "b" joined with a comma give "a,b,".
        out += separator;
    }
    return out;
}

std::wstring FourCCToString(std::uint32_t fourcc) {
    std::wstring out(4, L'\0');
    // The most significant byte comes first: 0x61766331 becomes "avc1".
    for (int i = 0; i < 4; ++i) out[i] = static_cast<wchar_t>((fourcc >> (24 - 8 * i)) & 0xFF);
    return out;
}

std::list<std::wstring> BreakMultiLineString(const std::wstring& text) {
    std::list<std::wstring> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto brk = text.find_first_of(L"\r\n", pos);
        if (brk == std::wstring::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        if (brk != pos) out.push_back(text.substr(pos, brk - pos));
        // Skips the whole run of line ends, so CR LF counts as one break and blank lines produce
        // no entry.
        pos = text.find_first_not_of(L"\r\n", brk);
        if (pos == std::wstring::npos) break;
    }
    return out;
}

std::string DecodeURL(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two characters must follow the percent sign, so "%4" at the end throws.
        if (i + 2 >= text.size()) {
            TN_THROW(tnException, L"Invalid URL sequence", TN_E_INVALID_URL);
        }
        // Like the C conversion it replaces: the leading hex digits of the pair count.
        int value = 0;
        const int hi = hexValue(text[i + 1]);
        if (hi >= 0) {
            value = hi;
            const int lo = hexValue(text[i + 2]);
            if (lo >= 0) value = hi * 16 + lo;
        }
        out.push_back(static_cast<char>(value));
        // Both characters are consumed whether or not they are hex digits: "%4G" yields the byte 4
        // and the G is gone.
        i += 2;
    }
    return out;
}

std::string PercentEncode(std::string_view bytes, std::string_view kept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // The unsigned form keeps b >> 4 within 0 to 15 for bytes of 0x80 and above: E9 is written
        // as %E9. A percent sign becomes %25 unless the kept set lists it.
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                           kept.find(c) != std::string_view::npos;
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return out;
}

}  // namespace tnUtils::Strings
