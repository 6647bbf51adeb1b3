/*
 * Carries a request out and its reply back through one buffer; the wait, the receive and the
 * reading of the reply each happen only while the code so far is a success.
 */
#include "tnRequestTransaction.h"

#include "tnComResults.h"
#include "tnException.h"
#include "tnMarshalFailure.h"

namespace tnCom {

tnResult requestTransaction(tnMarshalBase& marshaller, tnSocketBase& socket, std::uint16_t methodId,
                            std::int32_t& result, ReplyCheck check, const std::function<tnResult()>& waitForReply) {
    try {
        tnMarshalBuffer buffer;
        marshaller.marshalMessage(methodId, buffer);
        result = socket.sendPacket(methodId, buffer);
        if (tnSucceeded(result) && waitForReply) result = waitForReply();
        std::uint16_t replyId = static_cast<std::uint16_t>(methodId + 1);
        // The id passed in is the one receivePacket insists on: request 100 takes only a reply
        // headed 101, and any other id fails before its body is read.
        if (tnSucceeded(result)) result = socket.receivePacket(replyId, buffer);
        if (check == ReplyCheck::kBodyRequired && buffer.capacity() == 0) TNCOM_FAIL(kReceiveFailed);
        if (tnSucceeded(result)) marshaller.unmarshalMessage(replyId, buffer);
    } catch (const tnException& e) {
        result = e.code();
    } catch (...) {
        result = TN_E_FAIL;
    }
    return result;
}

}  // namespace tnCom
