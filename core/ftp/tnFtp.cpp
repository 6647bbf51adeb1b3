/*
 * Runs the client side of an FTP conversation: a control connection for commands and replies, and
 * one data connection at a time for a file or a listing. Commands go out through _sendCommand,
 * which first drops what the server said earlier; readReply takes answers and keeps surplus text
 * in m_replyText. Connect and log in first, then retrieve or store opens the data connection,
 * sendData or receiveData moves the bytes, and closeData ends it. Overlapped sends run on worker
 * threads, chained through m_lastSend, and closing waits for them. Keep-alives share the control
 * connection, so m_owedNoopReplies counts those still unanswered.
 */
#include "tnFtp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Delays.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnFtpReply.h"
#include "tnLogModule.h"
#include "tnStatCollector.h"

using halvex::platform::Endpoint;
using halvex::platform::Ipv4Address;
using halvex::platform::Socket;
using namespace std::chrono_literals;

namespace {

using tnUtils::Delays::Delay;

// A reply's first piece may take the server a while; once it has begun, the
// rest follows quickly.
const Delay kReplyWait{L"Ftp.ReplyWait", 10s};
const Delay kReplyNextWait{L"Ftp.ReplyNextWait", 1s};
const Delay kConnectWait{L"Ftp.ConnectWait", 30s};
const Delay kAcceptWait{L"Ftp.AcceptWait", 60s};
// A data send that makes no progress for this long has failed.
const Delay kDataSendWait{L"Ftp.DataSendWait", 5s};
// A data receive that gets nothing for this long has failed: a silent server
// never holds a reader for ever.
const Delay kDataReceiveWait{L"Ftp.DataReceiveWait", 60s};
// Limits how long getOverlappedResult waits for a send. Running out ends the wait, not the send,
// which goes on in its thread.
const Delay kOverlappedWait{L"Ftp.OverlappedWait", 20s};
const Delay kNoBuffersPause{L"Ftp.NoBuffersPause", 10ms};
// Ten minutes. The value is copied into m_keepAliveInterval, where 0 turns keep-alives off.
const Delay kKeepAliveInterval{L"Ftp.KeepAliveInterval", 600000ms};
const Delay kKeepAliveReplyWait{L"Ftp.KeepAliveReplyWait", 2s};

// Counts calls, not repeats: with a pause of 10 ms, a send that keeps running short of buffers
// gives up after ten calls and nine pauses, about 90 ms.
constexpr int kSendAttempts = 10;
constexpr int kListingAttempts = 5;
constexpr std::size_t kLineBytes = 1024;
constexpr std::size_t kReplyPieceBytes = 1025;
// No real reply comes near this; a server that keeps talking without ever
// ending its reply is cut off here rather than filling memory.
constexpr std::size_t kReplyTextLimit = 64 * 1024;
// An existence test reads no more of a listing than this.
constexpr std::size_t kListingLimit = 1024 * 1024;
constexpr std::size_t kSkipPiece = 1024;

template <typename... Args>
void log(char level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(level, tnLogModule().c_str(), format, args...);
}

// Milliseconds on the steady clock, so setting the machine's time neither hastens nor delays a
// keep-alive. Useful for differences alone, as the starting point is arbitrary.
std::uint64_t tickCount() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int errorOf(const std::system_error& error) { return error.code().value(); }

// The command as it may appear in a log: a password never does.
std::string loggable(const std::string& command) {
    // The whole line is replaced, argument included. PASV differs in its fourth letter and is
    // logged in full.
    if (command.size() >= 4 && std::equal(command.begin(), command.begin() + 4, "PASS")) return "PASS";
    std::string out = command;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Drops the line breaks at the end so that a log entry stays compact; breaks between the lines of
// a longer reply remain.
std::string trimmedReply(const std::string& text) {
    std::string out = text;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::span<std::byte> bytesOf(void* data, std::size_t length) { return {static_cast<std::byte*>(data), length}; }

}  // namespace

namespace tn::ftp {

// Runs the call until it returns or throws something other than ENOBUFS, which passes straight to
// the caller. ENOBUFS on the last attempt passes too, so a caller must still handle it. The
// retrying hook, which may be empty, runs before each pause and not after the final failure.
std::size_t retryOnNoBuffers(const std::function<std::size_t()>& call, int attempts, std::chrono::milliseconds pause,
                             const std::function<void()>& retrying) {
    for (int attempt = 1;; ++attempt) {
        try {
            return call();
        } catch (const std::system_error& error) {
            if (error.code().value() != ENOBUFS || attempt >= attempts) throw;
        }
        if (retrying) retrying();
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace tn::ftp

tnFtp::tnFtp() : m_keepAliveInterval(static_cast<std::uint32_t>(kKeepAliveInterval.get().count())) {}

tnFtp::~tnFtp() {
    // The sends in flight use the data socket: they end before it goes.
    m_data.shutdown();
    // The worker threads hold a pointer to this object and use its members, so it must not go away
    // before they have ended. The shutdown above keeps a blocked send from sitting out its full
    // time.
    waitForSends();
}

tnResult tnFtp::initWinsock() {
    // Sockets need no start-up here.
    log(6, L"Winsock successfully initialised");
    return TN_S_OK;
}

// The encoding follows the server's FEAT answer, which login reads, so the same name can turn into
// different bytes before and after a login.
std::string tnFtp::serverText(const std::wstring& name) const {
    return m_utf8Names ? tnUtils::Strings::ToUtf8(name) : tnUtils::Strings::ToNarrow(name);
}

// Receives once and counts the bytes for the statistics. The result has three cases: a positive
// count, 0 when the server has closed the connection, and nothing on a timeout or a socket error,
// which callers cannot tell apart.
std::optional<std::size_t> tnFtp::receiveCounted(Socket& socket, std::span<std::byte> buffer,
                                                 std::chrono::milliseconds wait) {
    try {
        const auto got = socket.receive(buffer, wait);
        if (got && *got > 0) tnStatCollector::Singleton().AddStat(tnStatCollector::kBytesRead, std::uint64_t(*got));
        return got;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// ---- control connection ----

tnResult tnFtp::_sendCommand(const std::string& command) {
    // Whatever the server said before this command (a late reply) is not the
    // answer to it.
    std::string late = std::exchange(m_replyText, std::string());
    char scrap[256];
    while (m_control) {
        // A wait of zero takes what has already arrived and ends the loop as soon as nothing is
        // pending, so a quiet connection costs no delay.
        const auto got = receiveCounted(m_control, bytesOf(scrap, sizeof scrap), 0ms);
        if (!got || *got == 0) break;
        late.append(scrap, *got);
    }
    // A dropped text may hold the answer to an earlier keep-alive. It has to be counted off here,
    // or readReply would later skip a genuine 200 in its place.
    settleOwedReplies(late);
    // A line break inside the command would let a name smuggle in commands of
    // its own.
    const std::string_view body =
        std::string_view(command).substr(0, command.size() - std::min<std::size_t>(2, command.size()));
    // The body is the command without its last two characters; the min above keeps the subtraction
    // from wrapping on a shorter text. "DELE a\r\nDELE b\r\n" still has a break in its body and is
    // refused. The explicit length 3 is needed for the NUL to be among the characters searched
    // for.
    if (!command.ends_with("\r\n") || body.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        log(3, L"FTP: Command holds a line break or a NUL, not sent [%S]", loggable(command));
        return kCommandFailed;
    }
    try {
        m_control.sendAll(std::as_bytes(std::span(command.data(), command.size())), kReplyWait.get());
    } catch (const std::system_error& error) {
        log(3, L"FTP: Command socket send error (%d) [%S]", errorOf(error), loggable(command));
        return kCommandFailed;
    }
    tnStatCollector::Singleton().AddStat(tnStatCollector::kBytesWritten, std::uint64_t(command.size()));
    return TN_S_OK;
}

int tnFtp::readReply(std::string* out) { return readReply(out, kReplyWait.get()); }

// Looks for a complete reply in the held text before it touches the socket, then adds pieces until
// a final line turns up. Returns that line's code, or 0 when the server stays silent, closes,
// fails or exceeds the limit; callers must treat 0 as no answer. With 0, out holds whatever part
// had arrived.
int tnFtp::readReply(std::string* out, std::chrono::milliseconds firstWait) {
    if (out) *out = m_replyText;
    auto wait = firstWait;
    for (;;) {
        if (const auto final = tn::ftp::findFinalLine(m_replyText)) {
            if (out) *out = m_replyText.substr(0, final->end);
            // What came after the final line is the start of the next reply
            // (a transfer's 226 may arrive in one piece with its 150).
            m_replyText.erase(0, final->end);
            // Replies come in the order of the commands: a keep-alive still
            // unanswered is answered first, and its 200 is no one else's.
            if (m_owedNoopReplies > 0 && final->code == 200) {
                --m_owedNoopReplies;
                log(7, L"FTP: Late reply to a keep-alive skipped");
                // The held text may already contain the next reply, so the search starts again
                // before anything more is received.
                continue;
            }
            return final->code;
        }
        if (!m_control || m_replyText.size() > kReplyTextLimit) return 0;
        char piece[kReplyPieceBytes];
        const auto got = receiveCounted(m_control, bytesOf(piece, sizeof piece), wait);
        if (!got || *got == 0) return 0;
        m_replyText.append(piece, *got);
        if (out) *out = m_replyText;
        // The long wait covers the server's thinking time; from the first piece on, a gap longer
        // than the short wait ends the reply as incomplete.
        wait = kReplyNextWait.get();
    }
}

// Reads one byte at a time so that nothing after the line break is taken from the socket. It does
// not look into m_replyText, and so relies on _sendCommand having just emptied it. Gives nothing
// on a timeout or error, and the text so far when the server closes or 1024 bytes have come
// without a break.
std::optional<std::string> tnFtp::readLineWithin(std::chrono::milliseconds perByte, std::chrono::milliseconds total) {
    const auto deadline = std::chrono::steady_clock::now() + total;
    std::string line;
    while (line.size() < kLineBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return std::nullopt;
        char byte = 0;
        // Whichever limit is nearer applies: with 10 s allowed per byte but 3 s left in total, the
        // wait is 3 s.
        const auto got = receiveCounted(m_control, bytesOf(&byte, 1), std::min(perByte, left));
        if (!got) return std::nullopt;
        if (*got == 0) break;
        if (byte == '\n') break;
        line.push_back(byte);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> tnFtp::_readLine() {
    // A line that never ends must not hold the caller for ever either.
    return readLineWithin(kReplyWait.get(), std::chrono::hours(24));
}

std::optional<std::string> tnFtp::_readLineTimed() {
    // The same value serves as both limits, so the whole line must arrive within it, not just its
    // next byte.
    return readLineWithin(kKeepAliveReplyWait.get(), kKeepAliveReplyWait.get());
}

// Sends a NOOP and waits briefly for its answer. Besides keeping the connection up, the result
// tells connect whether the present one can be used again. With an interval of 0 nothing is sent
// and an existing control socket counts as good.
tnResult tnFtp::_keepAlive() {
    if (!m_control) return TN_E_FAIL;
    if (m_keepAliveInterval == 0) return TN_S_OK;
    if (tnFailed(_sendCommand("NOOP\r\n"))) return TN_E_FAIL;
    // Counted before the reading starts, so that each way out without an answer leaves the reply
    // on the books.
    ++m_owedNoopReplies;
    for (;;) {
        const auto line = _readLineTimed();
        // Unanswered in time, the reply may still come: it stays owed, so
        // that it is not taken for the answer to a later command.
        if (!line) return TN_E_FAIL;
        // Empty lines and the leading lines of a multi-line reply do not settle anything; the
        // final line does.
        if (line->empty() || !tn::ftp::isFinalLine(*line)) continue;
        --m_owedNoopReplies;
        return tn::ftp::lineCode(*line) == 200 ? TN_S_OK : TN_E_FAIL;
    }
}

// Takes one owed keep-alive off the count for each complete reply in the dropped text. With two
// owed and "200 OK\r\n" in the text, one stays owed. A reply cut off before its final line settles
// nothing.
void tnFtp::settleOwedReplies(std::string_view late) {
    while (m_owedNoopReplies > 0) {
        const auto final = tn::ftp::findFinalLine(late);
        if (!final) return;
        --m_owedNoopReplies;
        late.remove_prefix(final->end);
    }
}

void tnFtp::keepAliveIfDue() {
    if (m_keepAliveInterval == 0) return;
    const std::uint64_t now = tickCount();
    // The time is moved on below whether or not the keep-alive succeeded, so a server that does
    // not answer is asked again after a full interval and not at each send.
    if (now - m_lastKeepAlive <= m_keepAliveInterval) return;
    _keepAlive();
    m_lastKeepAlive = now;
}

tnResult tnFtp::connect(const std::wstring& host, std::uint16_t port, const std::wstring& user,
                        const std::wstring& password, bool login, bool passive) {
    const std::string hostText = tnUtils::Strings::ToNarrow(host);
    // A control connection that still answers is kept, and success is returned at once: the host,
    // port, user, password and flags passed in then go unused. To reach another server, end the
    // present connection first, with quit or closeControl.
    if (_keepAlive() == TN_S_OK) return TN_S_OK;
    m_passive = passive;
    if (hostText.empty()) {
        log(3, L"Failed to connect to server - no server name supplied?");
        return kConnectFailed;
    }
    Ipv4Address address;
    try {
        address = halvex::platform::resolveIpv4(hostText).front();
    } catch (const std::system_error& error) {
        log(3, L"gethostbyname: error code: %d", errorOf(error));
        return kConnectFailed;
    }
    Socket socket;
    try {
        socket = Socket::tcp();
    } catch (const std::system_error& error) {
        log(3, L"socket: error code: %d", errorOf(error));
        return kConnectFailed;
    }
    log(7, L"connecting using socket %x", socket.fd());
    try {
        socket.connect(Endpoint{address, port}, kConnectWait.get());
    } catch (const std::system_error& error) {
        log(3, L"connect: error code: %d", errorOf(error));
        return kConnectFailed;
    }
    // The new socket takes over only once it is connected; until then a failure leaves the old
    // members as they were. Held text and owed replies belong to the old conversation and must go
    // before the greeting is read.
    m_control = std::move(socket);
    m_replyText.clear();
    m_owedNoopReplies = 0;
    readReply();  // the greeting
    if (login && tnFailed(this->login(user, password))) return kConnectFailed;
    return TN_S_OK;
}

// Sends USER, then PASS where needed, then FEAT to learn how names are to be encoded. A 331 to
// USER leads to PASS. FEAT is optional: its failure does not fail the login.
tnResult tnFtp::login(const std::wstring& user, const std::wstring& password) {
    if (tnFailed(_sendCommand("USER " + tnUtils::Strings::ToNarrow(user) + "\r\n"))) return kLoginFailed;
    std::string reply;
    const int userCode = readReply(&reply);
    // No reply is no login: the server may not have heard us at all.
    if (userCode == 0 || userCode > 399) {
        log(3, L"FTP: Login refused [%S]", userCode == 0 ? std::string("no reply") : trimmedReply(reply));
        return kLoginFailed;
    }
    // A 230 means that the server wants no password, so PASS is left out when there is none to
    // send; a password that was given is sent all the same.
    if (!(userCode == 230 && password.empty())) {
        if (tnFailed(_sendCommand("PASS " + tnUtils::Strings::ToNarrow(password) + "\r\n"))) return kLoginFailed;
        const int passCode = readReply(&reply);
        // After a USER answered 230 the login stands whatever PASS gets.
        if (userCode != 230 && (passCode == 0 || passCode >= 400)) {
            log(3, L"FTP: Login refused [%S]", passCode == 0 ? std::string("no reply") : trimmedReply(reply));
            return kLoginFailed;
        }
    }
    if (tnSucceeded(_sendCommand("FEAT\r\n"))) {
        std::string features;
        // Feature lines start with a space after a line break, so the pattern matches the UTF8
        // feature itself and not the word inside another line. No reply leaves the flag unchanged;
        // an error reply clears it.
        if (readReply(&features) > 199) m_utf8Names = features.find("\r\n UTF8") != std::string::npos;
    }
    return TN_S_OK;
}

// ---- data connections ----

tnResult tnFtp::retrieve(const std::wstring& name) {
    return _openDataConnection("RETR " + serverText(name) + "\r\n", Transfer::retrieve);
}

tnResult tnFtp::store(const std::wstring& name) {
    const std::string text = serverText(name);
    if (text.empty()) {
        log(3, L"No file specified.");
        return kFileNotFound;
    }
    return _openDataConnection("STOR " + text + "\r\n", Transfer::store);
}

// Prepares the data connection, sends the command and checks its first reply. The order depends on
// the mode: in passive mode we connect before the command goes out, while in active mode the
// server learns our port first and we accept after its reply.
tnResult tnFtp::_openDataConnection(const std::string& command, Transfer transfer) {
    // With a data connection already open the command is not sent at all, so the earlier transfer
    // must be closed before the next one is asked for.
    if (m_data) return TN_S_OK;
    log(7, L"FTP: Setting up data socket");
    std::string reply;
    if (m_passive) {
        if (tnResult sent = _sendCommand("TYPE I\r\n"); tnFailed(sent)) return sent;
        if (readReply(&reply) != 200) {
            log(6, L"FTP: TYPE command server response %S", trimmedReply(reply));
            return kSocketFailed;
        }
        if (tnResult sent = _sendCommand("PASV\r\n"); tnFailed(sent)) return sent;
        if (readReply(&reply) != 227) {
            log(3, L"FTP: PASV command server response %S", trimmedReply(reply));
            return kSocketFailed;
        }
        log(6, L"FTP: PASV command server response %S", trimmedReply(reply));
        if (tnResult connected = _connectPassive(reply); tnFailed(connected)) return connected;
    } else {
        _listenForData(false);  // a failed listen shows as a failed accept
    }
    log(7, L"FTP: Sending command \"%S\"", loggable(command));
    if (tnResult sent = _sendCommand(command); tnFailed(sent)) {
        log(3, L"FTP: Failed sending command \"%S\"", loggable(command));
        closeData();
        closeListen();
        return sent;
    }
    const int code = readReply(&reply);
    log(7, L"FTP: Response %S", trimmedReply(reply));
    // A 150 or 125 announces the transfer. No reply gives 0, which falls below 100 and is refused
    // together with the error codes.
    if (code < 100 || code > 299) {
        log(3, L"FTP: Error reply for data request [%S]", loggable(command));
        // A data connection left open would make the next request send
        // nothing and succeed.
        closeData();
        closeListen();
        return kPermissionDenied;
    }
    if (!m_passive) {
        log(7, L"FTP: About to accept data connection");
        // The accept must follow the reply: a server that refuses the command opens no connection,
        // and waiting for one first would use up the whole accept time. On failure _acceptData has
        // already closed the listening socket.
        if (tnResult accepted = _acceptData(); tnFailed(accepted)) {
            log(3, L"FTP : Failed to accept connection");
            return accepted;
        }
    }
    // Remembers that a final reply is still to come on the control connection. takeTransfer hands
    // this out and clears it, so that reply is claimed once.
    m_transfer = transfer;
    m_dataSendFailed = false;
    // The interval counts from the start of the transfer, not from the
    // machine's start: a short upload sends no keep-alive.
    m_lastKeepAlive = tickCount();
    return TN_S_OK;
}

tnResult tnFtp::_connectPassive(const std::string& reply) {
    const auto announced = tn::ftp::parsePassiveReply(reply);
    if (!announced) {
        log(3, L"FTP: Bad response to PASV command %s", tnUtils::Strings::ToWide(trimmedReply(reply)));
        return kConnectFailed;
    }
    // The data connection goes to the server we are talking to, whatever
    // address the reply names: a server never sends our data elsewhere.
    Endpoint peer;
    try {
        peer = Endpoint{m_control.peerEndpoint().address, announced->port};
        if (Ipv4Address(announced->address) != peer.address) {
            log(7, L"FTP: PASV named %S; connecting to the server's own address %S",
                Ipv4Address(announced->address).toString(), peer.address.toString());
        }
        Socket socket = Socket::tcp();
        socket.connect(peer, kConnectWait.get());
        closeData();
        m_data = std::move(socket);
    } catch (const std::system_error& error) {
        log(3, L"FTP: Failed to connect to Passive FTP Server %S WinError:%d", trimmedReply(reply), errorOf(error));
        return kConnectFailed;
    }
    return TN_S_OK;
}

// Opens a listening socket and announces it with PORT. The server's replies to TYPE and PORT are
// read, to keep the replies in step, but not judged. m_listen is set at the end, so after an early
// failure it stays closed and _acceptData fails without waiting.
tnResult tnFtp::_listenForData(bool ascii) {
    closeListen();
    Socket socket;
    std::uint16_t port = 0;
    try {
        socket = Socket::tcp();
        // Port 0 lets the system choose a free port, which localEndpoint then reports for the PORT
        // command.
        socket.bind(Endpoint{Ipv4Address::any(), 0});
    } catch (const std::system_error& error) {
        log(3, L"bind socket address: error code: %d\r\n", errorOf(error));
        return kSocketFailed;
    }
    try {
        port = socket.localEndpoint().port;
    } catch (const std::system_error& error) {
        log(3, L"getsockname serv_addr: error code: %d\r\n", errorOf(error));
        return kSocketFailed;
    }
    Ipv4Address local;
    try {
        // Bound to any address, the listening socket has no address of its own to announce. The
        // local end of the control connection is one on which this server already talks to us.
        local = m_control.localEndpoint().address;
    } catch (const std::system_error& error) {
        log(3, L"getsockname hControlSocket: error code: %d\r\n", errorOf(error));
        return kSocketFailed;
    }
    try {
        // Must come before PORT is sent, as the server may connect as soon as it knows the port.
        socket.listen(1);
    } catch (const std::system_error& error) {
        log(3, L"listen: error code: %d\r\n", errorOf(error));
        return kSocketFailed;
    }
    const std::uint32_t a = local.value();
    const std::string portCommand = "PORT " + std::to_string(a >> 24) + "," + std::to_string(a >> 16 & 0xFF) + "," +
                                    std::to_string(a >> 8 & 0xFF) + "," + std::to_string(a & 0xFF) + "," +
                                    std::to_string(port >> 8) + "," + std::to_string(port & 0xFF) + "\r\n";
    if (tnResult sent = _sendCommand(ascii ? "TYPE A\r\n" : "TYPE I\r\n"); tnFailed(sent)) return sent;
    readReply();
    if (tnResult sent = _sendCommand(portCommand); tnFailed(sent)) return sent;
    readReply();
    m_listen = std::move(socket);
    return TN_S_OK;
}

// Waits for the server to connect to the listening socket, which is closed on success and failure
// alike: each listen serves one connection. If the server's own address cannot be read, it fails
// at once, since no caller could be checked against it.
tnResult tnFtp::_acceptData() {
    std::optional<Ipv4Address> server;
    try {
        server = m_control.peerEndpoint().address;
    } catch (const std::system_error&) {}
    const auto deadline = std::chrono::steady_clock::now() + kAcceptWait.get();
    while (m_listen && server) {
        // The deadline is shared by the whole loop, so refused connections use up the time and do
        // not extend it.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        std::optional<Socket> incoming;
        try {
            incoming = m_listen.accept(left);
        } catch (const std::system_error&) {
            break;
        }
        if (!incoming) break;
        // Only the server we are talking to may deliver or take our data.
        std::optional<Ipv4Address> from;
        try {
            from = incoming->peerEndpoint().address;
        } catch (const std::system_error&) {}
        // An address that could not be read compares unequal to the server's and is refused as
        // well.
        if (from != server) {
            log(4, L"FTP: Refused a data connection from %S", from ? from->toString() : std::string("?"));
            continue;
        }
        closeData();
        m_data = std::move(*incoming);
        closeListen();
        return TN_S_OK;
    }
    log(3, L"FTP : Timed out waiting for incoming connection.");
    closeListen();
    return kSocketFailed;
}

bool tnFtp::isDataConnected() const { return static_cast<bool>(m_data); }

// Waits without a time limit of its own, and leaves the results in place for getOverlappedResult
// to fetch.
void tnFtp::waitForSends() {
    for (auto& slot : m_slots) {
        if (slot.valid()) slot.wait();
    }
    if (m_lastSend.valid()) m_lastSend.wait();
}

void tnFtp::closeData() {
    if (!m_data) return;
    // The order matters: the shutdown ends a send that is blocked, the wait lets the threads leave
    // the socket, and only then may it be closed. The slots are emptied afterwards, and an empty
    // slot reports success with 0 bytes, so collect the results of overlapped sends before calling
    // this.
    m_data.shutdown();
    waitForSends();
    m_data.close();
    for (auto& slot : m_slots) slot = {};
    m_lastSend = {};
}

void tnFtp::closeListen() { m_listen.close(); }

int tnFtp::closeControl() {
    m_control.shutdown();
    m_control.close();
    m_replyText.clear();
    m_owedNoopReplies = 0;
    return 0;
}

tnFtp::Transfer tnFtp::takeTransfer() { return std::exchange(m_transfer, Transfer::none); }

// ---- simple commands ----

tnResult tnFtp::deleteFile(const std::wstring& name) {
    const std::string text = serverText(name);
    if (text.empty()) {
        log(4, L"No file specified for deletion");
        return kFileNotFound;
    }
    if (tnFailed(_sendCommand("DELE " + text + "\r\n"))) {
        log(4, L"Ftp command 'DELE %s' failed", name);
        return kCommandFailed;
    }
    std::string reply;
    const int code = readReply(&reply);
    if (code == 550) return TN_S_OK;  // not there: as good as deleted
    // Unanswered or refused, the file may still be there.
    if (code == 0 || code > 299) {
        log(4, L"DELE %s failed %S", name, code == 0 ? std::string("no reply") : trimmedReply(reply));
        return kCommandFailed;
    }
    return TN_S_OK;
}

tnResult tnFtp::changeDir(const std::wstring& folder) { return changeDir(serverText(folder)); }

tnResult tnFtp::changeDir(const std::string& folder) {
    if (folder.empty()) {
        log(4, L"No folder specified for CWD");
        return kFileNotFound;
    }
    if (tnFailed(_sendCommand("CWD " + folder + "\r\n"))) {
        log(4, L"Ftp command 'CWD %S' failed", folder);
        return kCommandFailed;
    }
    std::string reply;
    const int code = readReply(&reply);
    // Without a reply the working directory is unknown: files would land
    // wherever the server happens to be.
    if (code > 0 && code < 300) return TN_S_OK;
    log(4, L"CWD %S failed %S", folder, code == 0 ? std::string("no reply") : trimmedReply(reply));
    return kCommandFailed;
}

// Ends the data side first, then says goodbye. A missing reply to QUIT is no failure, as 0 lies
// below 500, and the control connection is closed whatever the outcome.
tnResult tnFtp::quit() {
    closeListen();
    closeData();
    tnResult result = _sendCommand("QUIT\r\n");
    if (tnSucceeded(result) && readReply() >= 500) result = kCommandFailed;
    closeControl();
    return result;
}

// Sends a caller's command and returns the text after the code of the first reply line. On entry
// length is the size of out, on return the number of characters without the terminator. Both may
// be null when the text is not wanted. A refused command sets length to 0; a command that could
// not be sent leaves it alone.
tnResult tnFtp::quoteCommand(const char* text, char* out, std::uint32_t* length) {
    if (!text || !*text) {
        log(3, L"quoteCommand called with empty command string");
        return kCommandFailed;
    }
    if (tnFailed(_sendCommand(std::string(text) + "\r\n"))) {
        log(3, L"Failure sending quoted command string ");
        return kCommandFailed;
    }
    const std::string line = _readLine().value_or(std::string());
    const int code = tn::ftp::lineCode(line);
    if (code < 200 || code > 299) {
        log(3, L"Failure sending quoted command string (%d)", code);
        if (length) *length = 0;
        return kCommandFailed;
    }
    if (!out || !length) return TN_S_OK;
    // The 4 stands for the code and the space after it, and also leaves room for the terminator.
    // "213 4096" with a buffer of 32 gives min(32, 8) - 4 = 4, so "4096"; a buffer of 6 gives 2,
    // so "40". The signed type lets a short line or buffer go below zero instead of wrapping
    // round.
    const std::int64_t count = static_cast<std::int64_t>(std::min<std::size_t>(*length, line.size())) - 4;
    if (count < 1) {
        if (*length > 0) out[0] = 0;
        *length = 0;
        return TN_S_OK;
    }
    std::memcpy(out, line.data() + 4, static_cast<std::size_t>(count));
    out[count] = 0;
    *length = static_cast<std::uint32_t>(count);
    return TN_S_OK;
}

// ---- existence test ----

std::string tnFtp::_readListing() {
    // Collects the listing until the server closes the data connection, which is how a listing
    // ends. After an error or a timeout, what has arrived so far is returned.
    std::string listing;
    char piece[512];
    // Checked before each piece of up to 512 bytes, so the text can pass the limit by at most 511.
    while (listing.size() < kListingLimit) {
        std::size_t got = 0;
        try {
            got = tn::ftp::retryOnNoBuffers(
                [&] {
                    const auto received = m_data.receive(bytesOf(piece, sizeof piece), kDataReceiveWait.get());
                    // Turned into an exception so that a silent server takes the same path as a
                    // socket error. As it is not ENOBUFS, it is not tried again.
                    if (!received) throw std::system_error(ETIMEDOUT, std::generic_category());
                    return *received;
                },
                kListingAttempts, kNoBuffersPause.get());
        } catch (const std::system_error& error) {
            if (errorOf(error) == ENOBUFS) {
                log(3, L"FTP Data socket receive error [WSAENOBUFS %d]", errorOf(error));
            } else {
                log(3, L"FTP Data socket receive error [%d]", errorOf(error));
            }
            break;
        }
        if (got == 0) break;
        tnStatCollector::Singleton().AddStat(tnStatCollector::kBytesRead, std::uint64_t(got));
        listing.append(piece, got);
    }
    // The listing is text: it ends at a NUL.
    if (const auto nul = listing.find('\0'); nul != std::string::npos) listing.resize(nul);
    return listing;
}

// Asks for a LIST of the one name and looks for it in the result. Do not call it during a
// transfer: accepting the listing's connection closes a data connection that is still open.
bool tnFtp::fileExists(const std::wstring& name) {
    const std::string text = serverText(name);
    if (text.empty()) {
        log(5, L"File exist called with empty files name");
        return false;
    }
    _listenForData(true);
    if (tnFailed(_sendCommand("LIST " + text + "\r\n"))) {
        log(3, L"Failed to send control message");
        return false;
    }
    int code = readReply();
    std::string listing;
    // 150, or 125 from a server that opened the data connection on PORT.
    if (code >= 100 && code < 200) {
        if (tnFailed(_acceptData())) {
            log(3, L"FTP : Failed to accept connection");
            return false;
        }
        listing = _readListing();
        closeData();
        // The first code only announced the listing. The final one comes after the data and must
        // be read here, or it would be left over for a later command.
        code = readReply();
    } else {
        closeListen();
    }
    // A good reply alone proves nothing, since a server may answer for an unknown name with an
    // empty listing, or put its error text into the listing. The name itself has to appear.
    return code < 500 && listing.find("ERROR:") == std::string::npos && tn::ftp::listingNames(listing, text);
}

// ---- data transfer ----

tnFtp::SendOutcome tnFtp::sendBuffers(const IoBuffer* buffers, std::uint32_t count) {
    // Sends the buffers in order and stops at the first error. It runs on a worker thread for
    // overlapped sends, so it reports through the outcome and leaves m_dataSendFailed to the
    // calling thread. The byte count is kept on failure too.
    SendOutcome outcome;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::byte* data = reinterpret_cast<const std::byte*>(buffers[i].data);
        std::size_t left = buffers[i].length;
        while (left > 0) {
            try {
                const std::size_t went = tn::ftp::retryOnNoBuffers(
                    [&] { return m_data.sendSome(std::span(data, left), kDataSendWait.get()); }, kSendAttempts,
                    kNoBuffersPause.get(), [] { log(7, L"Failed to write FTP data [WSAENOBUFS] Retrying"); });
                if (went == 0) {
                    outcome.error = ETIMEDOUT;
                    return outcome;
                }
                // A send may take just part of the data: if 600 of 1000 bytes went, the next round
                // offers the remaining 400.
                data += went;
                left -= went;
                outcome.sent += static_cast<std::uint32_t>(went);
            } catch (const std::system_error& error) {
                outcome.error = errorOf(error);
                return outcome;
            }
        }
    }
    return outcome;
}

// Sends at once, or hands the buffers to a thread and returns. An overlapped send reports its
// failure later, through getOverlappedResult, so success here means only that it was accepted.
tnResult tnFtp::sendData(const IoBuffer* buffers, std::uint32_t count, std::uint32_t* sent, std::uint32_t* slot,
                         bool overlapped) {
    if (sent) *sent = 0;
    tnResult result = TN_S_OK;
    if (!m_data) {
        log(3, L"Failed to write FTP data [%d]", EBADF);
        m_dataSendFailed = true;
        result = kWinsockError;
    } else if (overlapped) {
        // The two slots take turns, and a new send replaces the result held in its slot. Fetch the
        // result of slot 0 before the send after next, or it is lost.
        const std::uint8_t index = m_nextSlot;
        m_nextSlot ^= 1;
        if (slot) *slot = index;
        // The caller keeps the buffers until it has waited for the slot; the
        // list itself is copied. Each send starts after the one before it, so
        // the bytes leave in order; after a failed one the rest are not sent.
        std::vector<IoBuffer> list(buffers, buffers + count);
        std::shared_future<SendOutcome> before = m_lastSend;
        try {
            m_slots[index] = std::async(std::launch::async, [this, list = std::move(list), before] {
                                 // Waiting for the send before keeps two threads off the socket at
                                 // once. Its error is passed on with 0 bytes, so each later send
                                 // in the chain reports it as well.
                                 if (before.valid() && before.get().error != 0) {
                                     return SendOutcome{before.get().error, 0};
                                 }
                                 return sendBuffers(list.data(), static_cast<std::uint32_t>(list.size()));
                             }).share();
        } catch (const std::system_error& error) {
            // No thread to send on: the send has failed, and the slot says so.
            std::promise<SendOutcome> failed;
            failed.set_value(SendOutcome{errorOf(error), 0});
            m_slots[index] = failed.get_future().share();
        }
        m_lastSend = m_slots[index];
        // This is the amount asked for, not the amount sent; the true figure comes from
        // getOverlappedResult.
        if (sent) {
            std::uint64_t total = 0;
            for (std::uint32_t i = 0; i < count; ++i) total += buffers[i].length;
            *sent = static_cast<std::uint32_t>(total);
        }
    } else {
        // Overlapped sends still under way must finish first, or these bytes would mix with
        // theirs.
        waitForSends();
        const SendOutcome outcome = sendBuffers(buffers, count);
        if (sent) *sent = outcome.sent;
        if (outcome.error != 0) {
            log(3, L"Failed to write FTP data [%d]", outcome.error);
            m_dataSendFailed = true;
            result = kWinsockError;
        }
    }
    // Done here because an upload leaves the control connection idle, and a long one could have it
    // dropped. The result of the send is not affected.
    keepAliveIfDue();
    return result;
}

// Reports how an overlapped send ended. Without wait it merely looks: a send still running gives
// TN_E_FAIL, the same as a wait that ran out, and can be asked about again. A finished result may
// be fetched repeatedly until its slot is used again or the data connection is closed.
tnResult tnFtp::getOverlappedResult(std::uint32_t slot, std::uint32_t* transferred, bool wait, std::uint32_t* flags) {
    if (transferred) *transferred = 0;
    if (flags) *flags = 0;
    if (slot > 1) return TN_E_FAIL;
    const std::shared_future<SendOutcome> send = m_slots[slot];
    if (!send.valid()) return TN_S_OK;  // nothing was sent through this slot
    if (send.wait_for(wait ? kOverlappedWait.get() : 0ms) != std::future_status::ready) {
        log(3, L"FTP getOverlappedResult timed out");
        return TN_E_FAIL;
    }
    const SendOutcome outcome = send.get();
    if (transferred) *transferred = outcome.sent;
    if (outcome.error != 0) {
        log(3, L"FTP data socket error [%d]", outcome.error);
        m_dataSendFailed = true;
        return kWriteFailed;
    }
    return TN_S_OK;
}

// Fills the buffers one after another and returns success only when all are full. A connection
// closed early gives kReadFailed, a timeout or socket error kWinsockError; in each case received
// tells how many bytes did arrive. A total of 0 succeeds without touching the socket.
tnResult tnFtp::receiveData(IoBuffer* buffers, std::uint32_t count, std::uint32_t* received) {
    std::uint32_t got = 0;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) total += buffers[i].length;
    tnResult result = TN_S_OK;
    std::uint32_t index = 0;
    std::uint32_t offset = 0;
    while (got < total) {
        // Steps over full and zero-length buffers. The index stays in range because got < total
        // means that some buffer still has room.
        while (index < count && offset == buffers[index].length) {
            ++index;
            offset = 0;
        }
        std::optional<std::size_t> piece;
        int error = ETIMEDOUT;
        try {
            // Each receive stays within one buffer. With buffers of 4 and 6 bytes, the first asks
            // for 4; if 3 come, the next asks for 1, and the second buffer follows. The time limit
            // starts afresh with each piece.
            piece = m_data.receive(bytesOf(buffers[index].data + offset, buffers[index].length - offset),
                                   kDataReceiveWait.get());
        } catch (const std::system_error& failure) {
            error = errorOf(failure);
        }
        if (!piece) {
            log(7, L"WSARecv: winsock error %d", error);
            result = kWinsockError;
            break;
        }
        if (*piece == 0) break;  // the server closed the connection
        got += static_cast<std::uint32_t>(*piece);
        offset += static_cast<std::uint32_t>(*piece);
    }
    if (tnSucceeded(result) && got < total) result = kReadFailed;
    if (received) *received = got;
    tnStatCollector::Singleton().AddStat(tnStatCollector::kBytesRead, std::uint64_t(got));
    return result;
}

// Moves forward by reading and dropping: 2500 bytes are asked for as 1024, 1024 and 452 when each
// piece arrives whole. On failure the bytes dropped so far are gone from the stream, and the
// caller is not told how many.
tnResult tnFtp::skipData(std::uint64_t count) {
    char scratch[kSkipPiece];
    while (count > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof scratch));
        const auto got = receiveCounted(m_data, bytesOf(scratch, want), kDataReceiveWait.get());
        if (!got || *got == 0) return kSeekError;
        count -= *got;
    }
    return TN_S_OK;
}
