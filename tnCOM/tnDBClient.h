#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tnFormat.h"
#include "tnMarshalDatabase.h"
#include "tnSocketBase.h"

// The control server's end of the database-write conversation: every write
// of the catalogue goes as SQL text to the sync service of this host (connect
// to 127.0.0.1 at port 60777 of the instance), which runs it, replicates it
// to its peers and answers the result. The control server keeps one for the
// life of the process.
//
// Outside a transaction each statement is one request, and its result the
// sync service's answer or the socket's failure (logged by the socket layer,
// never thrown). Inside one, statements are collected and return 0; the batch
// goes as one request at flushBatch (the transaction stays open) or
// commitTransaction, which return its result and log a failed one. A
// statement refused on the way in (see executeSqlFormatted) fails the whole
// transaction: its commit sends nothing and returns the refusal.
//
// The client neither retries nor reconnects. Exchanges go one at a time, in
// the order their statements were queued (queueSql, queueCommit), whichever
// thread sends them: a caller queues while it holds the lock that orders its
// changes, lets go of that lock and only then waits for the sync service, so
// one slow exchange holds nobody but the writers queued after it.
class tnDBClient : public tnMarshalDatabase, public tnSocketBase {
public:
    // The room of a formatted statement, in wide characters, its terminator
    // included.
    static constexpr std::size_t kFormattedCapacity = 8192;
    // A format whose arguments do not fit it.
    static constexpr tnResult kFormatMismatch = TN_E_FAIL;

    // A statement or batch in the queue of exchanges, or the answer already
    // known where none is needed (a statement collected into a transaction,
    // a refused batch). Its place is given up when it is destroyed unsent,
    // so the exchanges queued after it never wait for it.
    class Queued {
    public:
        Queued(Queued&& other) noexcept;
        Queued& operator=(Queued&&) = delete;
        ~Queued();

        // One that needs no exchange: its answer is known.
        static Queued answered(tnResult answer) { return Queued(answer); }
        // Whether send still has an exchange to make.
        bool pending() const { return m_client != nullptr; }
        // Waits for the queue's turn and makes the exchange: the sync
        // service's result or the socket's failure; the known answer when
        // nothing is pending. Once.
        tnResult send();

    private:
        friend class tnDBClient;
        explicit Queued(tnResult answer) : m_result(answer) {}
        Queued(tnDBClient& client, std::uint64_t turn) : m_client(&client), m_turn(turn) {}

        tnDBClient* m_client = nullptr;
        std::uint64_t m_turn = 0;
        tnResult m_result = TN_S_OK;
        // A batch (one or more statements, sent as one transaction) or one
        // statement.
        bool m_isBatch = false;
        std::wstring m_statement;
        std::vector<std::wstring> m_batch;
    };

    // Port 60777 of the current instance; not yet connected.
    tnDBClient();
    ~tnDBClient() override;

    tnResult executeSql(const std::wstring& statement);
    // The statement queued; inside a transaction it is collected and its
    // answer (0) known at once.
    Queued queueSql(const std::wstring& statement);
    // A printf-style wide format (%s wide text, %S narrow, %I64d 64-bit) and
    // its arguments, type-checked. A statement longer than
    // kFormattedCapacity - 1 characters is refused with 0x81406005, a format
    // its arguments do not match with kFormatMismatch: never sent cut, nor as
    // the bare format. Quoting the texts put into a statement is the caller's.
    template <typename... Args>
    tnResult executeSqlFormatted(const wchar_t* format, const Args&... args);

    // A statement its caller could not make (a value it may not carry): nothing
    // is sent, and inside a transaction the whole batch fails with the code at
    // its commit, as a refused formatted statement does. Returns the code.
    tnResult refuseStatement(tnResult code);

    // Opens a transaction; statements still pending from an open one are
    // dropped (logged).
    void beginTransaction();
    // Closes the transaction and sends what it collected; 0 when nothing was.
    tnResult commitTransaction();
    // Closes the transaction and queues what it collected.
    Queued queueCommit();
    // Sends what the open transaction collected so far and keeps it open; 0
    // when none is open or nothing was collected. The caller keeps every
    // other writer out meanwhile (they would join the open transaction).
    tnResult flushBatch();
    bool inTransaction() const;

private:
    tnResult executeFormatted(const std::optional<std::wstring>& statement, const wchar_t* format);
    // The collected batch, queued or its refusal answered; called with the
    // state lock held. ending: the transaction closes with it.
    Queued queueBatch(bool ending);
    Queued queueTurn();
    // The queued exchange, made in its turn.
    tnResult exchange(Queued& queued);
    tnResult exchangeStatement(Queued& queued);
    tnResult exchangeBatch(Queued& queued);
    void waitForTurn(std::uint64_t turn);
    void endTurn();

    // Guards the transaction, its batch and the turns; never held across an
    // exchange.
    mutable std::mutex m_state;
    std::condition_variable m_turnEnded;
    std::uint64_t m_nextTurn = 0;
    std::uint64_t m_servedTurns = 0;
    bool m_transaction = false;
    std::vector<std::wstring> m_collected;
    // The first refusal of a statement of the open transaction; 0 when none.
    tnResult m_batchRefusal = TN_S_OK;
    // The answer the next request carries: the last exchange's, 0 after a
    // statement was collected.
    tnResult m_carried = TN_S_OK;
};

template <typename... Args>
tnResult tnDBClient::executeSqlFormatted(const wchar_t* format, const Args&... args) {
    // Not tn::wformat: where the arguments do not fit, it answers the bare
    // format, which must never reach the database as a statement.
    std::optional<std::wstring> statement;
    try {
        namespace detail = tn::format_detail;
        statement = detail::formatArgs(detail::translate(format ? format : L""),
                                       fmt::make_wprintf_args(detail::widen(args)...));
    } catch (...) {
        statement.reset();
    }
    return executeFormatted(statement, format);
}
