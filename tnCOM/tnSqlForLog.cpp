#include "tnSqlForLog.h"

#include <array>

#include "StringUtilities.h"

namespace tnCom {

namespace {

// Lower-case pieces of a statement that may carry a secret.
constexpr std::array<const wchar_t*, 3> kSecretMarks{L"pass", L"tservers", L"tsuperclientcfg"};

bool holdsSecrets(const std::wstring& statement) {
    const std::wstring lower = tnUtils::Strings::ToLower(statement);
    for (const wchar_t* mark : kSecretMarks) {
        if (lower.find(mark) != std::wstring::npos) return true;
    }
    return false;
}

// Every piece between a pair of the quote characters becomes "***"; a doubled
// quote stays inside its piece.
std::wstring masked(const std::wstring& text, const std::wstring& quotes) {
    std::wstring shown;
    wchar_t open = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (open == 0) {
            shown += c;
            if (quotes.find(c) != std::wstring::npos) {
                open = c;
                shown += L"***";
            }
        } else if (c == open) {
            if (i + 1 < text.size() && text[i + 1] == open) {
                ++i;
            } else {
                open = 0;
                shown += c;
            }
        }
    }
    return shown;
}

}  // namespace

std::wstring sqlForLog(const std::wstring& statement) {
    return holdsSecrets(statement) ? masked(statement, L"'") : statement;
}

std::wstring sqlErrorForLog(const std::wstring& statement, const std::wstring& message) {
    return holdsSecrets(statement) ? masked(message, L"'\"") : message;
}

}  // namespace tnCom
