/*
 * Moves SQL text for a request, then the result item that requests and replies share.
 */
#include "tnMarshalDatabase.h"

void tnMarshalDatabase::marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) {
    switch (methodId) {
        case MSHL_METHOD_DB_EXECUTE_SQL:
            marshalString(m_statement, buffer);
            break;
        case MSHL_METHOD_DB_EXECUTE_TRANSACTION_SQL:
            marshalStringVector(m_batch, buffer);
            break;
        case MSHL_METHOD_DB_EXECUTE_SQL + 1:
        case MSHL_METHOD_DB_EXECUTE_TRANSACTION_SQL + 1:
            // Leaves the switch to reach the result item, whereas an unknown id returns before it.
            break;
        default:
            return;
    }
    marshalInt(m_result, buffer);
}
