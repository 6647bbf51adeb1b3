/*
 * Takes SQL writes from the control server: dispatch unmarshals a request into m_statement or
 * m_batch, runs it on the service's database, and sends the result under the request's id plus
 * one, with an empty body for an unknown id.
 */
#include "tnDBServer.h"

#include "Instancing.h"
#include "SyncService.h"
#include "SyncSettings.h"
#include "tnException.h"
#include "tnMessageHeader.h"

using syncService::syncLog;

tnDBServer::tnDBServer(SyncService& service)
    : tnSocketServer(tnCom::kDatabaseInterface,
                     static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kDatabasePort))),
      m_service(service) {}

tnDBServer::~tnDBServer() { stopReceiver(); }

void tnDBServer::dispatch(std::uint16_t methodId, tnMarshalBuffer& body) {
    unmarshalMessage(methodId, body);
    bool served = true;
    switch (methodId) {
        case MSHL_METHOD_DB_EXECUTE_SQL:
            syncLog(7, L"Received SQL update from Control Server (%s)", syncService::sqlForLog(m_statement));
            // True has the database forward the write to the peers; tnSyncServer passes false for
            // writes that were forwarded to it.
            m_result = m_service.database->executeSQL(m_statement, true);
            break;
        case MSHL_METHOD_DB_EXECUTE_TRANSACTION_SQL:
            syncLog(7, L"Received SQL update from Control Server (%s)",
                    m_batch.empty() ? std::wstring(L"an empty transaction") : syncService::sqlForLog(m_batch.front()));
            m_result = m_service.database->executeTransactionSQL(m_batch, true);
            break;
        default:
            served = false;
            break;
    }
    const auto replyId = static_cast<std::uint16_t>(methodId + 1);
    tnMarshalBuffer reply;
    if (served) marshalMessage(replyId, reply);
    // Cleared only after the reply is marshalled, so the fields hold no SQL while waiting for the
    // next request.
    m_statement.clear();
    m_batch.clear();
    try {
        sendPacket(replyId, reply);
    } catch (const tnException&) {
        syncLog(3, L"tnDBServer: Problem responding...\n");
        throw;
    }
}
