#include "tnDBClient.h"

#include "Instancing.h"
#include "TolvernLog.h"
#include "tnComResults.h"
#include "tnLogModule.h"
#include "tnMessageHeader.h"
#include "tnRequestTransaction.h"

namespace {

template <typename... Args>
void databaseLog(char level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(level, tnLogModule().c_str(), format, args...);
}

}  // namespace

tnDBClient::tnDBClient()
    : tnSocketBase(tnCom::kDatabaseInterface,
                   static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kDatabasePort)), false) {}

tnDBClient::~tnDBClient() = default;

tnResult tnDBClient::executeSql(const std::wstring& statement) {
    std::lock_guard hold(m_lock);
    m_statement = statement;
    if (m_transaction) {
        m_result = TN_S_OK;
        m_batch.push_back(statement);
        return m_result;
    }
    return tnCom::requestTransaction(*this, *this, MSHL_METHOD_DB_EXECUTE_SQL, m_result);
}

tnResult tnDBClient::executeFormatted(const std::optional<std::wstring>& statement, const wchar_t* format) {
    tnResult refusal = TN_S_OK;
    if (!statement) {
        databaseLog(3, L"tnDBClient: The arguments do not match the statement format \"%s\"; not sent",
                    format ? format : L"");
        refusal = kFormatMismatch;
    } else if (statement->size() >= kFormattedCapacity) {
        databaseLog(3, L"tnDBClient: A statement of %d characters does not fit in %d; not sent",
                    static_cast<int>(statement->size()), static_cast<int>(kFormattedCapacity - 1));
        refusal = tnCom::kStringTooLong;
    }
    if (refusal == TN_S_OK) return executeSql(*statement);
    std::lock_guard hold(m_lock);
    if (m_transaction && m_batchRefusal == TN_S_OK) m_batchRefusal = refusal;
    return refusal;
}

tnResult tnDBClient::refuseStatement(tnResult code) {
    std::lock_guard hold(m_lock);
    if (m_transaction && m_batchRefusal == TN_S_OK) m_batchRefusal = code;
    return code;
}

void tnDBClient::beginTransaction() {
    std::lock_guard hold(m_lock);
    if (m_transaction && !m_batch.empty()) {
        databaseLog(4, L"tnDBClient: A transaction began over %d statements of an open one; they are dropped",
                    static_cast<int>(m_batch.size()));
    }
    m_transaction = true;
    m_batch.clear();
    m_batchRefusal = TN_S_OK;
}

tnResult tnDBClient::commitTransaction() {
    std::lock_guard hold(m_lock);
    m_transaction = false;
    return sendBatch(true);
}

tnResult tnDBClient::flushBatch() {
    std::lock_guard hold(m_lock);
    if (!m_transaction) return TN_S_OK;
    return sendBatch(false);
}

bool tnDBClient::inTransaction() const {
    std::lock_guard hold(m_lock);
    return m_transaction;
}

tnResult tnDBClient::sendBatch(bool ending) {
    if (m_batchRefusal != TN_S_OK) {
        // Written without the refused statement the batch would not be the
        // change its caller made: none of it is.
        const tnResult refusal = m_batchRefusal;
        if (ending) {
            databaseLog(3, L"tnDBClient: Transaction of %d statements not sent: one was refused (0x%08x)",
                        static_cast<int>(m_batch.size()), static_cast<std::uint32_t>(refusal));
            m_batch.clear();
            m_batchRefusal = TN_S_OK;
        }
        return refusal;
    }
    if (m_batch.empty()) return TN_S_OK;
    const tnResult result = tnCom::requestTransaction(*this, *this, MSHL_METHOD_DB_EXECUTE_TRANSACTION_SQL, m_result);
    if (tnFailed(result)) {
        databaseLog(3, L"tnDBClient: Transaction of %d statements failed (0x%08x)", static_cast<int>(m_batch.size()),
                    static_cast<std::uint32_t>(result));
    }
    m_batch.clear();
    return result;
}
