#pragma once

#include <map>
#include <mutex>
#include <string>

#include "tnResult.h"

// Texts for result codes, for logs and users. One table per module, made on
// first use with the built-in texts; more can be added at run time. A code
// without a text gets a generated one, which is then kept. Texts are never
// replaced or removed, so a returned pointer stays valid while the table lives.
class tnErrorStrings {
public:
    static tnErrorStrings& getInstance();

    // The first text given for a code stays; a null or empty text is ignored.
    void add(tnResult code, const wchar_t* text);
    void add(tnResult code, const std::wstring& text);

    // "Unexpected Error: 0x" and eight lower-case hex digits for an unknown code.
    const wchar_t* getText(tnResult code);

    tnErrorStrings(const tnErrorStrings&) = delete;
    tnErrorStrings& operator=(const tnErrorStrings&) = delete;

private:
    tnErrorStrings();
    const std::wstring& addLocked(tnResult code, const std::wstring& text);

    std::mutex m_lock;
    std::map<tnResult, std::wstring> m_texts;
};
