/*
 * Turns a command into its two forms, the values to bind and the text for the log, where secrets
 * are masked and the bound values stay real.
 */
#include "SqlCommand.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <variant>

namespace ConfigurationWizard {

namespace {

constexpr const wchar_t* kHidden = L"******";

// The secret flag is tested before the value is looked at, so a secret number or null is masked as
// well. A value that is neither integer nor text is written as NULL.
std::wstring literal(const SqlParameter& parameter) {
    if (parameter.secret) return HalvexSQL::QuoteSQLText(kHidden);
    const HalvexSQL::SqlValue::Value& held = parameter.value.value();
    if (const auto* number = std::get_if<std::int64_t>(&held)) return std::to_wstring(*number);
    if (const auto* text = std::get_if<std::wstring>(&held)) return HalvexSQL::QuoteSQLText(*text);
    return L"NULL";
}

}  // namespace

std::wstring SqlCommand::logText() const {
    // A statement whose marks its values do not fill is shown as it stands.
    return HalvexSQL::fillMarks(text, values.size(), [&](std::size_t index) { return literal(values[index]); })
        .value_or(text);
}

bool isColumn(const std::string& originName, const char* name) {
    return originName.size() == std::strlen(name) &&
           std::equal(originName.begin(), originName.end(), name, [](char a, char b) {
               // tolower is undefined for negative values, hence the casts to unsigned char.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::vector<HalvexSQL::SqlValue> SqlCommand::boundValues() const {
    std::vector<HalvexSQL::SqlValue> bound;
    bound.reserve(values.size());
    for (const SqlParameter& parameter : values) bound.push_back(parameter.value);
    return bound;
}

}  // namespace ConfigurationWizard
