#include "HalvexSQL.h"

#include <sqlite3.h>

#include "StringUtilities.h"

namespace HalvexSQL {

DataBase::~DataBase() { close(); }

int DataBase::open(const std::wstring& file) {
    close();
    // A failed open still hands back a connection, which holds its error and
    // must be closed.
    m_state = sqlite3_open(tnUtils::Strings::ToNarrow(file).c_str(), &m_connection);
    if (m_state != SQLITE_OK && m_connection) {
        sqlite3_close(m_connection);
        m_connection = nullptr;
    }
    return m_state;
}

void DataBase::close() {
    if (m_state != SQLITE_OK) return;
    sqlite3_close(m_connection);
    m_connection = nullptr;
    m_state = 1;
}

int Statement::prepare(const std::wstring& text) {
    finalize();
    const std::string utf8 = tnUtils::Strings::ToUtf8(text);
    m_state =
        sqlite3_prepare_v2(m_database.connection(), utf8.data(), static_cast<int>(utf8.size()), &m_statement, nullptr);
    if (m_state != SQLITE_OK) {
        // A failed prepare leaves nothing to finalise.
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    } else if (!m_statement) {
        m_state = 1;
        return SQLITE_OK;
    }
    return m_state;
}

void Statement::finalize() {
    if (m_state != SQLITE_OK) return;
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_state = 1;
}

int Statement::step() {
    m_stepResult = m_statement ? sqlite3_step(m_statement) : SQLITE_MISUSE;
    return m_stepResult;
}

std::wstring Statement::columnText(int column) const {
    if (!m_statement) return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return text ? tnUtils::Strings::ToWide(text) : std::wstring();
}

}  // namespace HalvexSQL
