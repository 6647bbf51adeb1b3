/*
 * Moves the bodies of the sync conversation between the member fields and a buffer, and turns role
 * numbers into text. One switch on the method id serves both ends: the buffer's mode decides
 * whether a case measures, writes or reads, so the order of calls within a case is the wire order.
 * The fields must be set before a write and hold the peer's values after a read.
 */
#include "tnMarshalSync.h"

std::wstring tnMarshalSync::roleName(std::int32_t role) {
    switch (role) {
        case kStatusUnknown:
            return L"Status Unknown";
        case kPrimary:
            return L"Primary";
        case kSecondary:
            return L"Secondary";
        default:
            return L"Role " + std::to_wstring(role);
    }
}

void tnMarshalSync::marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) {
    switch (methodId) {
        case MSHL_METHOD_SYNC_EXECUTE_SQL:
            marshalString(m_sql, buffer);
            marshalInt(m_result, buffer);
            break;
        case MSHL_METHOD_SYNC_EXECUTE_TRANSACTION_SQL:
            marshalStringVector(m_statements, buffer);
            marshalInt(m_result, buffer);
            break;
        case MSHL_METHOD_SYNC_REGISTER_RECIPROCAL_SERVER:
            marshalString(m_reciprocalServer, buffer);
            marshalInt(m_result, buffer);
            break;
        case MSHL_METHOD_SYNC_NEGOTIATE_PRIMARY:
            marshalULongLong(m_databaseTime, buffer);
            marshalInt(m_role, buffer);
            break;
        // The reply uses the same two fields as the request, so reading it replaces the time and
        // role that were sent.
        case MSHL_METHOD_SYNC_NEGOTIATE_PRIMARY + 1:
            marshalULongLong(m_databaseTime, buffer);
            marshalInt(m_role, buffer);
            marshalInt(m_result, buffer);
            break;
        // Only the reply carries a chunk; request 114 reaches the default and has an empty body.
        case MSHL_METHOD_SYNC_CONTINUE_DATABASE_TRANSFER + 1:
            marshalBytes(m_chunk, buffer);
            marshalInt(m_result, buffer);
            break;
        case MSHL_METHOD_GET_SYNC_VERSION + 1:
            marshalInt(m_version, buffer);
            marshalInt(m_result, buffer);
            break;
        case MSHL_METHOD_SYNC_EXECUTE_SQL + 1:
        case MSHL_METHOD_SYNC_EXECUTE_TRANSACTION_SQL + 1:
        case MSHL_METHOD_SYNC_PING + 1:
        case MSHL_METHOD_SYNC_START_DATABASE_TRANSFER + 1:
        case MSHL_METHOD_SYNC_END_DATABASE_TRANSFER + 1:
            marshalInt(m_result, buffer);
            break;
        default:
            // The empty requests, the empty reply 128 and anything unknown.
            break;
    }
}
