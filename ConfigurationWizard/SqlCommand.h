#pragma once

#include <concepts>
#include <string>
#include <utility>
#include <vector>

#include "HalvexSQL.h"

namespace ConfigurationWizard {

// One value of a statement, and whether a log line may show it: a password or
// a server's attribute text never reaches the log.
struct SqlParameter {
    template <typename T>
    requires std::constructible_from<HalvexSQL::SqlValue, T> SqlParameter(T&& value) : value(std::forward<T>(value)) {}

    HalvexSQL::SqlValue value;
    bool secret = false;
};

// A value that log lines show as "******".
inline SqlParameter secretValue(const std::wstring& text) {
    SqlParameter parameter(text);
    parameter.secret = true;
    return parameter;
}

// A statement with the values for its '?' marks. The values are bound when it
// runs; logText() writes them into the text for the log line alone.
struct SqlCommand {
    SqlCommand(const wchar_t* statement) : text(statement) {}
    SqlCommand(std::wstring statement, std::vector<SqlParameter> parameters = {})
        : text(std::move(statement)), values(std::move(parameters)) {}

    // The text with each mark replaced by its value as an SQL literal (texts
    // quoted by QuoteSQLText), secret ones by '******'.
    std::wstring logText() const;
    std::vector<HalvexSQL::SqlValue> boundValues() const;

    std::wstring text;
    std::vector<SqlParameter> values;
    // When set, the format (one %s, the logText()) of the debug line the
    // statement is logged with before it runs.
    const wchar_t* logAs = nullptr;
};

// The command, logged with the format when it runs.
inline SqlCommand logged(const wchar_t* format, SqlCommand command) {
    command.logAs = format;
    return command;
}

// Whether a result column's table column name is the name, in any case.
bool isColumn(const std::string& originName, const char* name);

}  // namespace ConfigurationWizard
