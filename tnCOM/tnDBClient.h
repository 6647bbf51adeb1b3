#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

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
// The client neither retries nor reconnects. Calls from several threads run
// one at a time, each exchange whole.
class tnDBClient : public tnMarshalDatabase, public tnSocketBase {
public:
    // The room of a formatted statement, in wide characters, its terminator
    // included.
    static constexpr std::size_t kFormattedCapacity = 8192;
    // A format whose arguments do not fit it.
    static constexpr tnResult kFormatMismatch = TN_E_FAIL;

    // Port 60777 of the current instance; not yet connected.
    tnDBClient();
    ~tnDBClient() override;

    tnResult executeSql(const std::wstring& statement);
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
    // Sends what the open transaction collected so far and keeps it open; 0
    // when none is open or nothing was collected.
    tnResult flushBatch();
    bool inTransaction() const;

private:
    tnResult executeFormatted(const std::optional<std::wstring>& statement, const wchar_t* format);
    // The collected batch: sent, or its refusal answered; called with the
    // lock held. ending: the transaction closes with it.
    tnResult sendBatch(bool ending);

    mutable std::mutex m_lock;
    bool m_transaction = false;
    // The first refusal of a statement of the open transaction; 0 when none.
    tnResult m_batchRefusal = TN_S_OK;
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
