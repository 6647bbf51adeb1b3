#pragma once

#include <cstdint>
#include <memory>

#include "tnResult.h"

class SrvrParam;
class tnEPIBase;
class tnTransferCB;
class tnTransferServer;

// The holder of the engine's callback client that the progress messenger and
// each transfer's reader report through. Init makes a new one for the client
// set on the server; the client is not owned.
struct CCallback {
    explicit CCallback(tnTransferCB* callback) : m_callback(callback) {}
    tnTransferCB* m_callback = nullptr;
};

// The engine's side of a transfer, which the request conversation chooses and
// starts but which lives with the engine's reader pipeline: the copy,
// flattened and EDL transfers, the process-wide progress messenger and the
// test whether a plug-in's object is a copy reader. The engine program gives
// the server its runner (HalvexEngine's makeEngineTransfers); tests give
// fakes that record the choice.
class tnTransferRunner {
public:
    virtual ~tnTransferRunner() = default;

    // Puts the callback holder in the progress messenger, replacing any
    // earlier one.
    virtual void installCallback(std::shared_ptr<CCallback> callback) = 0;
    // Whether a factory's interface 2 object is the copy reader the copy
    // transfer needs.
    virtual bool isCopyReader(const tnEPIBase& object) const = 0;

    virtual tnResult transformCopy(tnTransferServer& server, std::int32_t sourceMovieId,
                                   std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination) = 0;
    virtual tnResult transformFlattened(tnTransferServer& server, std::int32_t sourceMovieId,
                                        std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination,
                                        bool allowMixed) = 0;
    virtual tnResult transformEDL(tnTransferServer& server, std::int32_t sourceMovieId, std::int32_t destinationMovieId,
                                  SrvrParam& source, SrvrParam& destination) = 0;
};
