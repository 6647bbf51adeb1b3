#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnMarshalHalvex.h"

// The database-write conversation (interface 0x6000): the control server
// sends SQL text to the sync service of its own host, one statement (100) or
// a batch to run as one transaction (132); each reply (101, 133) carries the
// result of the execution. Both ends read and write through this marshal.
// A request's result item carries the sender's last result, which the
// receiving end does not use.
class tnMarshalDatabase : public tnMarshalHalvex {
public:
    enum Method : std::uint16_t {
        MSHL_METHOD_DB_EXECUTE_SQL = 100,
        MSHL_METHOD_DB_EXECUTE_TRANSACTION_SQL = 132,
    };

    // Ids that are neither a request nor its reply move nothing.
    void marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) override;

protected:
    std::wstring m_statement;
    std::vector<std::wstring> m_batch;
    std::int32_t m_result = 0;
};
