#pragma once

#include <cstdint>
#include <functional>

#include "tnMarshalBase.h"
#include "tnResult.h"
#include "tnSocketBase.h"

namespace tnCom {

enum class ReplyCheck {
    // The observer requests: a reply is read as it comes.
    kNone,
    // The client-sync requests: no body at the end (an empty reply, or a
    // failed send of an empty request) fails with 0x81407006.
    kBodyRequired,
};

// One request and its reply on a client end, for request id M: the request is
// measured and written from the marshaller's members, sent, and the reply
// (id M + 1) read back into them, its last item overwriting result. Nothing
// escapes: the result is the first code thrown, else a failed send's code,
// else a failed receive's, else the reply's own result item; any exception
// that carries no code gives E_FAIL. The caller holds its end's lock around
// the call and the reading of the reply members.
//
// A wait given runs between the send and the receive: a result other than 0
// becomes the call's, and the reply is not read.
tnResult requestTransaction(tnMarshalBase& marshaller, tnSocketBase& socket, std::uint16_t methodId,
                            std::int32_t& result, ReplyCheck check = ReplyCheck::kNone,
                            const std::function<tnResult()>& waitForReply = {});

}  // namespace tnCom
