/*
 * Orders database exchanges with numbered turns. Queuing takes the next number under the state
 * lock; sending waits until the served count reaches that number, makes the exchange with the lock
 * released, and then raises the count. An open transaction diverts statements into a list that a
 * commit or flush turns into one queued batch. Each turn must be ended exactly once, by send or by
 * the destructor, or all later turns would wait forever.
 */
#include "tnDBClient.h"

#include <utility>

#include "Instancing.h"
#include "TolvernLog.h"
#include "tnComResults.h"
#include "tnLogModule.h"
#include "tnMessageHeader.h"
#include "tnRequestTransaction.h"
#include "tnSqlForLog.h"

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

tnDBClient::Queued::Queued(Queued&& other) noexcept
    : m_client(other.m_client),
      m_turn(other.m_turn),
      m_result(other.m_result),
      m_isBatch(other.m_isBatch),
      m_statement(std::move(other.m_statement)),
      m_batch(std::move(other.m_batch)) {
    // Leaves the source without a turn; otherwise its destructor would end the same turn a second
    // time.
    other.m_client = nullptr;
}

// Destroying an unsent entry can block, since it waits for all earlier exchanges to finish.
tnDBClient::Queued::~Queued() {
    if (!m_client) return;
    // Given up: the turn passes on as soon as it comes.
    m_client->waitForTurn(m_turn);
    m_client->endTurn();
}

// A thread holding several entries must send them in queue order: sending turn 1 while it still
// holds turn 0 unsent waits forever.
tnResult tnDBClient::Queued::send() {
    if (!m_client) return m_result;
    // Cleared first, so that the destructor does not end the turn again and a second send just
    // returns the stored result.
    tnDBClient* client = std::exchange(m_client, nullptr);
    client->waitForTurn(m_turn);
    m_result = client->exchange(*this);
    client->endTurn();
    return m_result;
}

tnResult tnDBClient::executeSql(const std::wstring& statement) { return queueSql(statement).send(); }

// Called with m_state held, which makes the order of the numbers the order of queuing.
tnDBClient::Queued tnDBClient::queueTurn() { return Queued(*this, m_nextTurn++); }

tnDBClient::Queued tnDBClient::queueSql(const std::wstring& statement) {
    std::lock_guard hold(m_state);
    if (m_transaction) {
        m_collected.push_back(statement);
        m_carried = TN_S_OK;
        return Queued(TN_S_OK);
    }
    Queued queued = queueTurn();
    queued.m_statement = statement;
    return queued;
}

void tnDBClient::waitForTurn(std::uint64_t turn) {
    std::unique_lock hold(m_state);
    m_turnEnded.wait(hold, [&] { return m_servedTurns == turn; });
}

void tnDBClient::endTurn() {
    {
        std::lock_guard hold(m_state);
        ++m_servedTurns;
    }
    // Wakes all waiters because each waits for its own number; waking a single one could pick the
    // wrong thread and leave the next in turn asleep.
    m_turnEnded.notify_all();
}

tnResult tnDBClient::exchange(Queued& queued) {
    // Only the thread whose turn it is gets here: the marshalled fields are
    // its own until the turn ends. A request carries the answer last known,
    // as the sync service has always been sent.
    {
        // m_carried is kept apart from m_result because a statement may be collected, and set it,
        // while another thread's exchange is using m_result.
        std::lock_guard hold(m_state);
        m_result = m_carried;
    }
    const tnResult result = queued.m_isBatch ? exchangeBatch(queued) : exchangeStatement(queued);
    std::lock_guard hold(m_state);
    m_carried = m_result;
    return result;
}

tnResult tnDBClient::exchangeStatement(Queued& queued) {
    m_statement = queued.m_statement;
    return tnCom::requestTransaction(*this, *this, MSHL_METHOD_DB_EXECUTE_SQL, m_result);
}

tnResult tnDBClient::exchangeBatch(Queued& queued) {
    m_batch = std::move(queued.m_batch);
    const tnResult result = tnCom::requestTransaction(*this, *this, MSHL_METHOD_DB_EXECUTE_TRANSACTION_SQL, m_result);
    if (tnFailed(result)) {
        databaseLog(3, L"tnDBClient: Transaction of %d statements failed (0x%08x)", static_cast<int>(m_batch.size()),
                    static_cast<std::uint32_t>(result));
    }
    // Emptied only here, as the log line above still needs the number of statements.
    m_batch.clear();
    return result;
}

tnResult tnDBClient::executeFormatted(const std::optional<std::wstring>& statement, const wchar_t* format) {
    tnResult refusal = TN_S_OK;
    if (!statement) {
        databaseLog(3, L"tnDBClient: The arguments do not match the statement format \"%s\"; not sent",
                    tnCom::sqlForLog(format ? format : L""));
        refusal = kFormatMismatch;
    } else if (statement->size() >= kFormattedCapacity) {
        databaseLog(3, L"tnDBClient: A statement of %d characters does not fit in %d; not sent",
                    static_cast<int>(statement->size()), static_cast<int>(kFormattedCapacity - 1));
        refusal = tnCom::kStringTooLong;
    }
    if (refusal == TN_S_OK) return executeSql(*statement);
    return refuseStatement(refusal);
}

tnResult tnDBClient::refuseStatement(tnResult code) {
    std::lock_guard hold(m_state);
    // Later refusals do not replace the first. Outside a transaction nothing is remembered and the
    // code is only returned.
    if (m_transaction && m_batchRefusal == TN_S_OK) m_batchRefusal = code;
    return code;
}

void tnDBClient::beginTransaction() {
    std::lock_guard hold(m_state);
    if (m_transaction && !m_collected.empty()) {
        databaseLog(4, L"tnDBClient: A transaction began over %d statements of an open one; they are dropped",
                    static_cast<int>(m_collected.size()));
    }
    m_transaction = true;
    m_collected.clear();
    m_batchRefusal = TN_S_OK;
}

tnResult tnDBClient::commitTransaction() { return queueCommit().send(); }

tnDBClient::Queued tnDBClient::queueCommit() {
    // One hold covers closing the transaction and taking the turn, so no other thread's statement
    // can slip in between.
    std::lock_guard hold(m_state);
    m_transaction = false;
    return queueBatch(true);
}

tnResult tnDBClient::flushBatch() {
    // The lambda ends the hold before send, which locks m_state itself and would deadlock on a
    // mutex already held.
    Queued queued = [&] {
        std::lock_guard hold(m_state);
        return m_transaction ? queueBatch(false) : Queued(TN_S_OK);
    }();
    return queued.send();
}

bool tnDBClient::inTransaction() const {
    std::lock_guard hold(m_state);
    return m_transaction;
}

tnDBClient::Queued tnDBClient::queueBatch(bool ending) {
    if (m_batchRefusal != TN_S_OK) {
        // Written without the refused statement the batch would not be the
        // change its caller made: none of it is.
        const tnResult refusal = m_batchRefusal;
        // A flush keeps the refusal and the collected statements, so the later commit fails as
        // well. Only the commit clears them.
        if (ending) {
            databaseLog(3, L"tnDBClient: Transaction of %d statements not sent: one was refused (0x%08x)",
                        static_cast<int>(m_collected.size()), static_cast<std::uint32_t>(refusal));
            m_collected.clear();
            m_batchRefusal = TN_S_OK;
        }
        return Queued(refusal);
    }
    // Takes no turn, so an empty batch never waits for other exchanges.
    if (m_collected.empty()) return Queued(TN_S_OK);
    Queued queued = queueTurn();
    queued.m_isBatch = true;
    queued.m_batch = std::move(m_collected);
    // A moved-from vector has no guaranteed content; clearing it makes sure the next batch starts
    // empty.
    m_collected.clear();
    return queued;
}
