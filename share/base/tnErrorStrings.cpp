/*
 * Looks up result-code texts in one map, filled from the built-in table when the instance is made
 * and extended by add or by a failed lookup, with m_lock held around each access.
 */
#include "tnErrorStrings.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "tnErrorStringTable.h"

tnErrorStrings& tnErrorStrings::getInstance() {
    static tnErrorStrings instance;
    return instance;
}

tnErrorStrings::tnErrorStrings() {
    std::lock_guard guard(m_lock);
    for (const auto& entry : tnBuiltInErrorStrings()) addLocked(tnCode(entry.code), entry.text);
}

void tnErrorStrings::add(tnResult code, const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return;
    add(code, std::wstring(text));
}

void tnErrorStrings::add(tnResult code, const std::wstring& text) {
    if (text.empty()) return;
    std::lock_guard guard(m_lock);
    addLocked(code, text);
}

const wchar_t* tnErrorStrings::getText(tnResult code) {
    std::lock_guard guard(m_lock);
    if (auto found = m_texts.find(code); found != m_texts.end()) return found->second.c_str();
    const std::wstring generated = fmt::format(L"Unexpected Error: 0x{:08x}", static_cast<std::uint32_t>(code));
    // Calls addLocked because add would lock the non-recursive mutex again. Map nodes do not move
    // on insertion, so the pointer outlives the lock.
    return addLocked(code, generated).c_str();
}

const std::wstring& tnErrorStrings::addLocked(tnResult code, const std::wstring& text) {
    // try_emplace leaves an existing text untouched: the first text for a code stays.
    return m_texts.try_emplace(code, text).first->second;
}
