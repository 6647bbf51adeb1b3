/*
 * Tests filter texts against '*' patterns and workstation names against this computer's name,
 * ignoring case. Matching does not check the pattern first: a '*' between other characters is
 * compared as an ordinary character.
 */
#include "FilterPattern.h"

#include "ExternalProcess.h"
#include "StringUtilities.h"

bool IsFilterStringValid(const std::wstring& text) {
    const std::size_t first = text.find(L'*');
    if (first == std::wstring::npos) return true;
    // With no '*' in front, the first one found must also be the last character: "ab*" passes,
    // "a*b" does not.
    if (first != 0) return first == text.size() - 1;
    const std::size_t second = text.find(L'*', 1);
    return second == std::wstring::npos || second == text.size() - 1;
}

bool MatchFilterPattern(const std::wstring& text, const std::wstring& pattern) {
    const std::wstring lowerText = tnUtils::Strings::ToLower(text);
    const std::wstring lowerPattern = tnUtils::Strings::ToLower(pattern);
    const bool atStart = !lowerPattern.empty() && lowerPattern.front() == L'*';
    // A lone '*' counts as the leading one only, so its part is empty and every text matches.
    // "*ab*" gives from 1, to 3 and the part "ab".
    const bool atEnd = lowerPattern.size() > (atStart ? 1u : 0u) && lowerPattern.back() == L'*';
    const std::size_t from = atStart ? 1 : 0;
    const std::size_t to = lowerPattern.size() - (atEnd ? 1 : 0);
    const std::wstring part = to > from ? lowerPattern.substr(from, to - from) : std::wstring();
    if (atStart && atEnd) return lowerText.find(part) != std::wstring::npos;
    if (atEnd) return lowerText.starts_with(part);
    if (atStart) return lowerText.ends_with(part);
    return lowerText == lowerPattern;
}

bool IsThisWorkstation(const std::wstring& workstation) {
    return tnUtils::Strings::ToLower(workstation) == tnUtils::Strings::ToLower(tnUtils::Process::GetComputerNameW());
}
