/*
 * Formats wide printf-style texts through fmt in two steps. wformat first has translate rewrite
 * the conversions, then hands that text and the widened arguments to formatArgs. Translation looks
 * at the format alone; a mismatch with the arguments comes out as an exception from fmt, which
 * wformat answers with the raw format.
 */
#include "tnFormat.h"

#include <cwctype>

namespace tn::format_detail {

namespace {
bool isFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0'; }
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
}  // namespace

std::wstring formatArgs(std::wstring_view translated, fmt::wprintf_args args) {
    return fmt::vsprintf(translated, args);
}

std::wstring translate(std::wstring_view in) {
    std::wstring out;
    out.reserve(in.size() + 8);
    std::size_t i = 0;
    while (i < in.size()) {
        const wchar_t c = in[i++];
        out.push_back(c);
        if (c != L'%') continue;
        // Both signs are copied together; otherwise the second would open a conversion, and the
        // plain text in %%hs would lose its h.
        if (i < in.size() && in[i] == L'%') {
            out.push_back(in[i++]);
            continue;
        }
        while (i < in.size() && isFlag(in[i])) out.push_back(in[i++]);
        while (i < in.size() && (isDigit(in[i]) || in[i] == L'*')) out.push_back(in[i++]);
        if (i < in.size() && in[i] == L'.') {
            out.push_back(in[i++]);
            while (i < in.size() && (isDigit(in[i]) || in[i] == L'*')) out.push_back(in[i++]);
        }
        // Length modifiers: the 64-bit and size forms become their C99 spellings;
        // h/l/w before a text conversion only chose narrow or wide, which the
        // arguments already settle.
        std::wstring length;
        // I64 and I32 are tested before the bare I, which would match them too. Thus %-5I64d
        // becomes %-5lld and %I32u becomes %u.
        while (i < in.size()) {
            if (in.compare(i, 3, L"I64") == 0) {
                length = L"ll";
                i += 3;
            } else if (in.compare(i, 3, L"I32") == 0) {
                length.clear();
                i += 3;
            } else if (in[i] == L'I') {
                length = L"z";
                ++i;
            } else if (in[i] == L'h' || in[i] == L'l' || in[i] == L'L' || in[i] == L'j' || in[i] == L'z' ||
                       in[i] == L't' || in[i] == L'w') {
                length.push_back(in[i] == L'w' ? L'l' : in[i]);
                ++i;
            } else
                break;
        }
        // A format ending inside a conversion keeps what was read: %I64 goes out as %ll.
        if (i >= in.size()) {
            out += length;
            break;
        }
        wchar_t conv = in[i++];
        if (conv == L'S') conv = L's';
        if (conv == L'C') conv = L'c';
        // widen has already made narrow strings wide, so %hs, %ls and %S all end as %s.
        if (conv == L's' || conv == L'c') length.clear();
        out += length;
        out.push_back(conv);
    }
    return out;
}

}  // namespace tn::format_detail
