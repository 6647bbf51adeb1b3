#pragma once

#include <cwctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "StringUtilities.h"

// A program's command line read by a table of options, as the system's
// programs read theirs: every argument in turn, each option compared without
// case. Anything else is passed over, named on standard error with the
// options the program knows, so a mistyped option is never silently lost.
namespace tnUtils::CommandLine {

// One option: its name; the line written on standard error when it takes a
// value and is the last argument (empty: it takes none); what it does,
// answering the line it echoes on standard output (empty: none).
template <typename Options>
struct OptionRow {
    const wchar_t* name;
    const char* missingValue;
    std::function<std::string(Options&, const std::wstring& value)> apply;
};

template <typename Table>
std::string knownOptions(const Table& table) {
    std::string known;
    for (const auto& row : table) {
        known += (known.empty() ? "" : " ") + Strings::ToNarrow(row.name) + (*row.missingValue ? " <value>" : "");
    }
    return known;
}

inline std::wstring lowerCasedOption(const std::wstring& text) {
    std::wstring lower = text;
    for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}

// Nothing, or the exit code 1 after an option whose value is missing. The
// reading stops early once done(options) says so (a verb that ends the
// program's reading).
template <typename Options, typename Table>
std::optional<int> readOptions(
    const std::vector<std::wstring>& arguments, const Table& table, Options& options, std::ostream& out,
    std::ostream& err, const std::function<bool(const Options&)>& done = [](const Options&) { return false; }) {
    for (std::size_t i = 0; i < arguments.size() && !done(options); ++i) {
        const std::wstring name = lowerCasedOption(arguments[i]);
        bool known = false;
        for (const OptionRow<Options>& row : table) {
            if (name != row.name) continue;
            known = true;
            std::wstring value;
            if (*row.missingValue) {
                if (i + 1 >= arguments.size()) {
                    err << row.missingValue << std::endl;
                    return 1;
                }
                value = arguments[++i];
            }
            const std::string echo = row.apply(options, value);
            if (!echo.empty()) out << echo << std::endl;
            break;
        }
        if (!known) {
            err << "Ignoring unknown argument \"" << Strings::ToNarrow(arguments[i])
                << "\"; the options are: " << knownOptions(table) << std::endl;
        }
    }
    return std::nullopt;
}

}  // namespace tnUtils::CommandLine
