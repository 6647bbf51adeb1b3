#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "Socket.h"
#include "tnEssence.h"
#include "tnResult.h"

// The client side of one FTP conversation: a control connection, at most one
// data connection at a time and the listening socket of an active-mode
// transfer. Plain FTP over IPv4: login, image-type RETR and STOR, DELE, CWD,
// LIST as an existence test, NOOP keep-alives during long uploads, QUIT.
// Every operation answers a result code or a plain value; nothing is thrown.
//
// Data sends may be overlapped: the send runs on a thread of its own while the
// owner fills its next buffer, and getOverlappedResult waits for it. Sends
// leave in the order they were made, whatever their slot.
//
// A connection is used by one thread at a time and holds no lock. Destroying
// it sends no QUIT: the owner calls quit first.
class tnFtp {
public:
    static constexpr tnResult kSeekError = TN_E_SEEK;
    static constexpr tnResult kReadFailed = TN_E_READ;
    static constexpr tnResult kWriteFailed = TN_E_WRITE;
    static constexpr tnResult kFileNotFound = TN_E_FILE_NOT_FOUND;
    static constexpr tnResult kWinsockError = TN_E_WINSOCK;
    static constexpr tnResult kCommandFailed = TN_E_FTP_COMMAND;
    static constexpr tnResult kInitFailed = TN_E_WINSOCK_INIT;
    static constexpr tnResult kSocketFailed = TN_E_SOCKET_OPEN;
    static constexpr tnResult kPermissionDenied = TN_E_FTP_PERMISSIONS;
    static constexpr tnResult kConnectFailed = TN_E_FTP_CONNECT;
    static constexpr tnResult kLoginFailed = TN_E_FTP_LOGIN;

    using IoBuffer = tnEssence::IoBuffer;

    // What kind of transfer the data connection last carried; its final reply
    // is still to come on the control connection.
    enum class Transfer { none, retrieve, store };

    tnFtp();
    tnFtp(const tnFtp&) = delete;
    tnFtp& operator=(const tnFtp&) = delete;
    virtual ~tnFtp();

    virtual tnResult initWinsock();
    // Keeps a control connection that still answers a NOOP; otherwise opens
    // one, reads the greeting and logs in when asked.
    virtual tnResult connect(const std::wstring& host, std::uint16_t port, const std::wstring& user,
                             const std::wstring& password, bool login, bool passive);
    virtual tnResult login(const std::wstring& user, const std::wstring& password);
    // Open the data connection and start the transfer; while a data
    // connection is open they send nothing and succeed.
    virtual tnResult retrieve(const std::wstring& name);
    virtual tnResult store(const std::wstring& name);
    // A file that is not there (550) counts as deleted.
    virtual tnResult deleteFile(const std::wstring& name);
    // The folder already in the server's text.
    virtual tnResult changeDir(const std::string& folder);
    virtual tnResult changeDir(const std::wstring& folder);
    virtual tnResult quit();
    virtual bool isDataConnected() const;
    // Whether a LIST of the name lists it.
    virtual bool fileExists(const std::wstring& name);
    // One send on the data connection. Overlapped, it returns at once with the
    // slot (0 or 1) to wait on; otherwise it blocks until every byte went.
    virtual tnResult sendData(const IoBuffer* buffers, std::uint32_t count, std::uint32_t* sent, std::uint32_t* slot,
                              bool overlapped);
    // Fills one to three buffers from the data connection.
    virtual tnResult receiveData(IoBuffer* buffers, std::uint32_t count, std::uint32_t* received);
    // Sends a raw command; out gets the text of its reply line after the code.
    virtual tnResult quoteCommand(const char* text, char* out, std::uint32_t* length);
    // Ends the data connection once the sends in flight have ended.
    virtual void closeData();
    virtual void closeListen();
    virtual int closeControl();
    // The code of one complete reply, 0 when none came in time; out gets the
    // reply text.
    virtual int readReply(std::string* out = nullptr);

    // The same with a first wait of the caller's (the final reply of a large
    // upload may take the server a while).
    int readReply(std::string* out, std::chrono::milliseconds firstWait);
    tnResult getOverlappedResult(std::uint32_t slot, std::uint32_t* transferred, bool wait, std::uint32_t* flags);
    tnResult skipData(std::uint64_t count);

    bool isPassive() const { return m_passive; }
    bool utf8Names() const { return m_utf8Names; }
    bool isControlConnected() const { return static_cast<bool>(m_control); }
    // The transfer whose final reply is still to be read, forgotten from now on.
    Transfer takeTransfer();
    // Whether a send of the current transfer failed: the server has less than
    // the owner gave.
    bool dataSendFailed() const { return m_dataSendFailed; }

private:
    friend class tnEssenceFtp;

    struct SendOutcome {
        int error = 0;  // errno, 0 when every byte went
        std::uint32_t sent = 0;
    };

    tnResult _sendCommand(const std::string& command);
    tnResult _openDataConnection(const std::string& command, Transfer transfer);
    tnResult _listenForData(bool ascii);
    tnResult _connectPassive(const std::string& reply);
    tnResult _acceptData();
    tnResult _keepAlive();
    std::optional<std::string> _readLine();
    std::optional<std::string> _readLineTimed();
    std::string _readListing();

    std::optional<std::string> readLineWithin(std::chrono::milliseconds perByte, std::chrono::milliseconds total);
    // A receive on a socket of this conversation, counted in the statistics;
    // nullopt when nothing came in time or the socket failed.
    std::optional<std::size_t> receiveCounted(halvex::platform::Socket& socket, std::span<std::byte> buffer,
                                              std::chrono::milliseconds wait);
    SendOutcome sendBuffers(const IoBuffer* buffers, std::uint32_t count);
    void waitForSends();
    void keepAliveIfDue();
    // Takes the final replies among late text as answers to keep-alives still
    // owed one.
    void settleOwedReplies(std::string_view late);
    // A name in the server's text: UTF-8 when it announced UTF8, else ANSI.
    std::string serverText(const std::wstring& name) const;

    halvex::platform::Socket m_listen;
    halvex::platform::Socket m_control;
    halvex::platform::Socket m_data;
    bool m_passive = true;
    bool m_utf8Names = false;
    std::shared_future<SendOutcome> m_slots[2];
    std::shared_future<SendOutcome> m_lastSend;
    std::uint8_t m_nextSlot = 0;
    std::uint32_t m_keepAliveInterval;
    std::uint64_t m_lastKeepAlive = 0;
    // Bytes received on the control connection, not yet consumed as a reply.
    std::string m_replyText;
    Transfer m_transfer = Transfer::none;
    bool m_dataSendFailed = false;
    // Keep-alives sent whose reply has not been read yet.
    std::uint32_t m_owedNoopReplies = 0;
};

namespace tn::ftp {

// Runs one socket call, again after a pause while it fails for want of
// buffers (ENOBUFS), at most `attempts` times in all. Other failures, and the
// last of those, are thrown on; before each pause `retrying` is called.
std::size_t retryOnNoBuffers(const std::function<std::size_t()>& call, int attempts, std::chrono::milliseconds pause,
                             const std::function<void()>& retrying = {});

}  // namespace tn::ftp
