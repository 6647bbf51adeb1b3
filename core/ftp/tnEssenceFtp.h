#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tnEssence.h"
#include "tnFtp.h"

// A file on an FTP server as an essence: a forward-only stream over one FTP
// conversation. Each create or open starts one data connection; writes go out
// as they come, reads come in as the server sends them, and a seek can only
// skip forward. RETR, STOR, DELE and LIST name the file alone, resolved in the
// working directory that setPath makes the path's folder.
//
// Every data connection is made in active mode (PORT, then accept).
class tnEssenceFtp : public tnEssence {
public:
    static constexpr tnResult kNotCreated = TN_E_FILE_CREATE;
    static constexpr tnResult kCommandFailed = TN_E_FTP_COMMAND;
    static constexpr tnResult kSeekBackwards = TN_E_FTP_SEEK_BACKWARDS;
    static constexpr tnResult kConnectFailed = TN_E_FTP_CONNECT;

    tnEssenceFtp();
    ~tnEssenceFtp() override;

    tnResult initialise() override;
    // A server text, when given, replaces the essence's; the port is kept in
    // every case.
    tnResult connect(const std::wstring& server, std::int32_t port, const std::wstring& user,
                     const std::wstring& password, bool login) override;
    tnResult login(const std::wstring& user, const std::wstring& password) override;
    // Refuses (TN_E_FILE_CREATE) a file the server already lists.
    tnResult create() override;
    tnResult open(std::uint32_t kind) override;
    tnResult close() override;
    tnResult disconnect() override;
    tnResult remove() override;
    tnResult abortAndRemove() override;
    bool isRandomAccess() const override;
    bool exists() override;
    bool isOpen() const override;
    tnResult read(void* data, std::uint32_t length) override;
    tnResult write(const void* data, std::uint32_t length) override;
    tnResult receive(IoBuffer* buffers, std::uint32_t count, std::uint32_t* received) override;
    tnResult send(const IoBuffer* buffers, std::uint32_t count, std::uint32_t* sent, std::uint32_t* sendSlot,
                  bool overlapped) override;
    tnResult waitForSend(std::uint32_t sendSlot, std::uint32_t* transferred, bool wait, std::uint32_t* flags) override;
    // Reads and drops the bytes; the position stays.
    tnResult skip(std::uint64_t bytes) override;
    tnResult seek(std::uint64_t position) override;
    using tnEssence::setPath;
    // With the change-directory flag, the server's working directory becomes
    // the path's folder; a CWD refused or unanswered fails (TN_E_FTP_COMMAND).
    tnResult setPath(const wchar_t* folder, const wchar_t* name) override;
    std::int32_t recordState() override;
    std::int32_t inRecordTest() override;
    void setRecordState(std::int32_t state) override;
    std::uint64_t readUInt64BE() override;
    std::uint32_t readUInt32BE() override;
    std::uint16_t readUInt16BE() override;
    std::uint8_t readUInt8() override;
    std::uint64_t readUInt64BEUncached() override;
    std::uint32_t readUInt32BEUncached() override;
    std::uint16_t readUInt16BEUncached() override;
    std::uint8_t readUInt8Uncached() override;
    void setReadRangeLength(std::uint64_t length) override;
    void setReadRangeStart(std::uint64_t start) override;
    void flush() override;
    void unlockBuffer() override;

    virtual void enableChangeDir(bool on);
    virtual void enableForwardSlashes(bool on);
    // Moves the position on by the bytes transferred; the new position.
    virtual std::uint64_t advance(std::uint64_t bytes);

    tnFtp& ftp() { return m_ftp; }

protected:
    // The file's name as the server sees it from the path's folder.
    std::wstring fileName() const;
    // The folder of the path as a CWD argument: rooted, and with slashes when
    // the forward-slash flag is on.
    std::wstring serverFolder() const;

    tnFtp m_ftp;
    bool m_changeDir = false;
    bool m_forwardSlashes = false;
};

// The FTP essence that the writers use: uploads go out double-buffered, one
// buffer filling while the other is on the wire. A buffer size of 0 sends
// every write at once.
class tnBufferedEssenceFtp : public tnEssenceFtp {
public:
    explicit tnBufferedEssenceFtp(std::uint32_t bufferSize);
    // Closes first when close has not run.
    ~tnBufferedEssenceFtp() override;

    // Sends what the buffers hold, ends the data connection and reads the
    // transfer's final reply. An upload that did not all go out, or that the
    // server refused or did not confirm, fails (TN_E_WRITE): media is never
    // reported as written when it was not.
    tnResult close() override;
    tnResult remove() override;
    tnResult write(const void* data, std::uint32_t length) override;
    void setRecordState(std::int32_t state) override;
    std::uint64_t advance(std::uint64_t bytes) override;

    // Sends the current buffer, after the send before it has ended.
    virtual tnResult sendBuffer();

private:
    // Ends the data connection after the last send, and reads the final reply
    // of the transfer it carried.
    tnResult finishTransfer();

    std::uint32_t m_bufferSize;
    std::uint32_t m_fill[2] = {0, 0};
    bool m_doubleBuffering;
    std::uint8_t m_current = 0;
    std::unique_ptr<std::uint8_t[]> m_buffers[2];
    IoBuffer m_descriptors[2];
    bool m_closePending = true;
    std::uint32_t m_lastSendSlot = 0;
};
