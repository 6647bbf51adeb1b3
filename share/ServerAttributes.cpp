#include "ServerAttributes.h"

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnLogModule.h"

using tnUtils::Strings::ToLower;

ServerAttributes::ServerAttributes(const wchar_t* text) {
    if (text) Parse(text);
}

ServerAttributes::ServerAttributes(const std::wstring& text) { Parse(text); }

void ServerAttributes::Parse(const std::wstring& text) {
    m_pairs.clear();
    std::wstring key;
    std::wstring value;
    bool inValue = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\\') {
            if (++i == text.size()) break;
            c = text[i];
        } else if (c == L'=') {
            inValue = true;
            continue;
        } else if (c == L';') {
            InsertPair(key, value);
            key.clear();
            value.clear();
            inValue = false;
            continue;
        }
        (inValue ? value : key).push_back(c);
    }
    // A last pair without its ";" is not complete and is dropped.
}

bool ServerAttributes::InsertPair(const std::wstring& key, const std::wstring& value) {
    if (key.empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"ServerAttributes::InsertPair failed with empty key");
        return false;
    }
    if (value.empty()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"ServerAttributes::InsertPair failed with empty value");
        return false;
    }
    if (!m_pairs.emplace(key, value).second) {
        TL_WriteLog(4, tnLogModule().c_str(), L"ServerAttributes::InsertPair failed - key already exists");
        return false;
    }
    return true;
}

bool ServerAttributes::GetValue(const std::wstring& key, std::wstring& value) const {
    const auto found = m_pairs.find(key);
    if (found == m_pairs.end()) return false;
    value = found->second;
    if (!IsSecretKey(key)) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Found Server Attribute [%s=%s]", key, value);
    }
    return true;
}

bool ServerAttributes::IsSecretKey(const std::wstring& key) {
    const std::wstring lower = ToLower(key);
    for (const wchar_t* word : kServerAttributeSecretWords) {
        if (lower.find(word) != std::wstring::npos) return true;
    }
    return false;
}

bool ServerAttributes::Contains(const std::wstring& text, const std::wstring& key) {
    std::wstring value;
    return ServerAttributes(text).GetValue(key, value);
}

std::wstring ServerAttributes::GetStringValue(const std::wstring& text, const std::wstring& key) {
    std::wstring value;
    ServerAttributes(text).GetValue(key, value);
    return value;
}

tnUtils::UtilValue<int> ServerAttributes::GetIntValue(const std::wstring& text, const std::wstring& key) {
    tnUtils::UtilValue<int> result;
    std::wstring value;
    if (ServerAttributes(text).GetValue(key, value)) result.set(tnUtils::Strings::LeadingInt(value));
    return result;
}

bool ServerAttributes::IsTrue(const std::wstring& value) {
    const std::wstring lower = ToLower(value);
    return lower == L"yes" || lower == L"true" || lower == L"1";
}

bool ServerAttributes::GetBoolValue(const std::wstring& text, const std::wstring& key) {
    return IsTrue(GetStringValue(text, key));
}

int ServerAttributes::GetOutputAacAudio(const std::wstring& text) {
    const std::wstring value = GetStringValue(text, Keys::OUTPUT_AAC_AUDIO);
    if (value.empty()) return 0;
    return IsTrue(value) ? 2 : 1;
}

int ServerAttributes::GetOutputAudioOnly(const std::wstring& text) {
    const std::wstring value = GetStringValue(text, Keys::OUTPUT_AUDIO_ONLY);
    if (IsTrue(value)) return 1;
    return ToLower(value) == L"not_allowed" ? 0 : 2;
}
