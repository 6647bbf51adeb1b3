/*
 * Selects the values each client-sync reply carries, a reply's id being its request's plus one, so
 * 103 answers 102. Location and address replies share one member, so a later read replaces what an
 * earlier one stored.
 */
#include "tnMarshalClientSync.h"

void tnMarshalClientSync::marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) {
    switch (methodId) {
        case MSHL_METHOD_GET_SYNC_SERVER_LOCATIONS + 1:
        case MSHL_METHOD_GET_SYNC_SERVER_ADDRESSES + 1:
            marshalString(m_firstText, buffer);
            marshalInt(m_result, buffer);
            break;
        case MSHL_METHOD_GET_PRIMARY_SERVER + 1:
        case MSHL_METHOD_GET_PRIMARY_SERVER_ADDRESSES + 1:
            marshalString(m_secondText, buffer);
            marshalInt(m_result, buffer);
            break;
        case MSHL_METHOD_GET_SYNC_VERSION + 1:
            marshalInt(m_version, buffer);
            marshalInt(m_result, buffer);
            break;
        default:
            // The requests, 126 and anything unknown: no body.
            break;
    }
}
