#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "tnException.h"
#include "tnSocketBase.h"

// The serving end of one connection: a receiver thread reads the messages
// that arrive, one at a time, and hands each to dispatch, which may reply on
// the same connection from the same thread. Connect or accept first, then
// startReceiver.
//
// The thread ends when the peer closes or resets the connection, when a
// receive or dispatch throws (the exception becomes the last error), or when
// the owner stops it; it closes the connection as it ends. Stopping never
// kills: it sets the stop flag and shuts the connection down, which wakes an
// idle receiver at once, then waits up to the stop wait (5000 ms, the delay
// "tnCOM.ReceiverStopWait"). A receiver still inside dispatch by then is
// logged and left to end by itself: when its dispatch returns it ends without
// touching this object again.
//
// A derived class calls stopReceiver in its own destructor, so that no
// dispatch runs on a half-destroyed object.
class tnSocketServer : public tnSocketBase {
public:
    // Failures of sending and receiving are always thrown to the thread.
    tnSocketServer(std::uint16_t interfaceId, std::uint16_t port);
    ~tnSocketServer() override;

    // Stops a receiver still running (its last error dropped) and starts one
    // with an empty last error; E_FAIL when no thread could be made.
    tnResult startReceiver();
    // Stops the receiver; hands back (and clears) the exception that ended it
    // when lastError is given. Always 0.
    tnResult stopReceiver(tnException* lastError = nullptr);
    // Whether the receiver still runs; once it has ended, hands back (and
    // clears) the exception that ended it when lastError is given.
    bool isReceiverRunning(tnException* lastError = nullptr);

protected:
    // One received message, in the receiver thread; the body holds the whole
    // body. Ends the receiver by throwing a tnException.
    virtual void dispatch(std::uint16_t methodId, tnMarshalBuffer& body) = 0;
    // Ends the receiver from dispatch with a bare code: the last error has the
    // code and the text "HRESULT 0x" + the code in hexadecimal + " in socket
    // receiver", at the caller's file and line.
    [[noreturn]] static void endReceiver(tnResult code, const tn::ThrowSite& site = tn::ThrowSite::here());

private:
    struct Receiver;

    void receive(const std::shared_ptr<Receiver>& receiver);
    // False when the owner gave up on the thread while dispatch ran.
    bool runDispatch(Receiver& receiver, std::uint16_t methodId, tnMarshalBuffer& body);
    void takeLastError(tnException* lastError);

    std::shared_ptr<Receiver> m_receiver;
    std::thread m_thread;
};
