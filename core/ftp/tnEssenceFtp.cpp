/*
 * Reads and writes a file on an FTP server as a forward-only stream through one tnFtp client,
 * m_ftp. tnEssenceFtp passes each call on to that client and tracks the position, while
 * tnBufferedEssenceFtp collects writes in two buffers, so that one can fill while the other is
 * being sent. The usual order is connect, setPath, create or open, the data, close, disconnect.
 * Most commands send the bare file name and so depend on the working directory that setPath has
 * chosen. An upload counts as written only after the buffered close has read the server's final
 * reply.
 */
#include "tnEssenceFtp.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "Delays.h"
#include "TolvernLog.h"
#include "tnLogModule.h"

using namespace std::chrono_literals;

namespace {

using tnUtils::Delays::Delay;

// The server confirms an upload once it has stored the last byte; a large
// file may keep it busy a while after the data connection has closed.
const Delay kFinalReplyWait{L"FtpEssence.FinalReplyWait", 120s};
// Lets an ABOR reach the server before the data connection goes.
const Delay kAbortPause{L"FtpEssence.AbortPause", 100ms};

template <typename... Args>
void log(char level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(level, tnLogModule().c_str(), format, args...);
}

// Only line ends at the back are removed; those inside a multi-line reply stay.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

// ---- tnEssenceFtp ----

tnEssenceFtp::tnEssenceFtp() : tnEssence(kNoFileManager) { m_recordState = kNotInRecord; }

tnEssenceFtp::~tnEssenceFtp() = default;

tnResult tnEssenceFtp::initialise() { return m_ftp.initWinsock(); }

tnResult tnEssenceFtp::connect(const std::wstring& server, std::int32_t port, const std::wstring& user,
                               const std::wstring& password, bool login) {
    // An empty name keeps the server of an earlier call.
    if (!server.empty()) m_server = server;
    m_port = port;
    // A port that does not fit a TCP port would silently become another one.
    if (m_server.empty() || port < 0 || port > 0xFFFF) return kConnectFailed;
    // The range check has to come before this cast: 65557 would turn into port 21.
    return m_ftp.connect(m_server, static_cast<std::uint16_t>(port), user, password, login, false);
}

tnResult tnEssenceFtp::login(const std::wstring& user, const std::wstring& password) {
    return m_ftp.login(user, password);
}

std::wstring tnEssenceFtp::fileName() const { return m_path.components().fileName(); }

// abortAndRemove appends the file name directly, so the folder has to end in a separator. With
// forward slashes on, "\incoming\" becomes "/incoming/".
std::wstring tnEssenceFtp::serverFolder() const {
    std::wstring folder = L"\\" + m_path.components().dir();
    if (m_forwardSlashes) std::replace(folder.begin(), folder.end(), L'\\', L'/');
    return folder;
}

tnResult tnEssenceFtp::create() {
    m_position = 0;
    // STOR replaces a file of the same name on a typical server, so an existing file is refused
    // before the command is sent.
    if (exists()) return kNotCreated;
    return m_ftp.store(fileName());
}

// The argument is ignored: the file is requested by name alone, and a later position is reached
// through seek.
tnResult tnEssenceFtp::open(std::uint32_t) {
    if (!m_ftp.isDataConnected()) {
        m_position = 0;
        m_videoCache.clear();
        m_audioCache.clear();
        m_dataCache.clear();
    }
    return m_ftp.retrieve(fileName());
}

// Leaves the data connection as it is; ending a transfer is the work of the override in
// tnBufferedEssenceFtp.
tnResult tnEssenceFtp::close() { return TN_S_OK; }

tnResult tnEssenceFtp::disconnect() { return m_ftp.quit(); }

tnResult tnEssenceFtp::remove() { return m_ftp.deleteFile(fileName()); }

// The deletion is tried even if ABOR could not be sent, and its result is the one returned.
tnResult tnEssenceFtp::abortAndRemove() {
    const tnResult aborted = m_ftp._sendCommand("ABOR\r\n");
    if (tnSucceeded(aborted)) {
        std::this_thread::sleep_for(kAbortPause.get());
        m_ftp.closeListen();
        m_ftp.closeData();
        m_ftp.takeTransfer();
        // The answer to ABOR, so that it is not taken for the answer to DELE.
        m_ftp.readReply();
    }
    // The whole path, rooted as the CWD of setPath names its folder, so the
    // file is found whatever the working directory.
    const tnResult result = m_ftp.deleteFile(serverFolder() + fileName());
    // Closed only now, because DELE still needed the control connection.
    if (tnSucceeded(aborted)) m_ftp.closeControl();
    return result;
}

bool tnEssenceFtp::isRandomAccess() const { return false; }

bool tnEssenceFtp::exists() { return m_ftp.fileExists(fileName()); }

bool tnEssenceFtp::isOpen() const { return m_ftp.isDataConnected(); }

tnResult tnEssenceFtp::read(void* data, std::uint32_t length) {
    IoBuffer buffer{static_cast<unsigned char*>(data), length};
    std::uint32_t received = 0;
    const tnResult result = m_ftp.receiveData(&buffer, 1, &received);
    if (tnSucceeded(result)) advance(received);
    return result;
}

tnResult tnEssenceFtp::write(const void* data, std::uint32_t length) {
    // IoBuffer serves both directions and holds a non-const pointer, hence the cast.
    IoBuffer buffer{static_cast<unsigned char*>(const_cast<void*>(data)), length};
    std::uint32_t sent = 0;
    const tnResult result = m_ftp.sendData(&buffer, 1, &sent, nullptr, false);
    advance(sent);
    return result;
}

tnResult tnEssenceFtp::receive(IoBuffer* buffers, std::uint32_t count, std::uint32_t* received) {
    std::uint32_t got = 0;
    const tnResult result = m_ftp.receiveData(buffers, count, &got);
    // The caller may pass null; the local count keeps the position right either way.
    if (received) *received = got;
    advance(got);
    return result;
}

tnResult tnEssenceFtp::send(const IoBuffer* buffers, std::uint32_t count, std::uint32_t* sent, std::uint32_t* sendSlot,
                            bool overlapped) {
    std::uint32_t went = 0;
    const tnResult result = m_ftp.sendData(buffers, count, &went, sendSlot, overlapped);
    if (sent) *sent = went;
    advance(went);
    return result;
}

tnResult tnEssenceFtp::waitForSend(std::uint32_t sendSlot, std::uint32_t* transferred, bool wait,
                                   std::uint32_t* flags) {
    return m_ftp.getOverlappedResult(sendSlot, transferred, wait, flags);
}

tnResult tnEssenceFtp::skip(std::uint64_t bytes) { return m_ftp.skipData(bytes); }

// At position 1000, a seek to 1500 skips 500 bytes, while a seek to 400 is refused because the
// stream cannot go back.
tnResult tnEssenceFtp::seek(std::uint64_t position) {
    if (position == m_position) return TN_S_OK;
    if (position < m_position) return kSeekBackwards;
    const std::uint64_t distance = position - m_position;
    advance(distance);
    return m_ftp.skipData(distance);
}

tnResult tnEssenceFtp::setPath(const wchar_t* folder, const wchar_t* name) {
    const bool noFolder = !folder || !*folder;
    // Without a folder the name is handed over as the whole path.
    const tnResult result = noFolder && name ? tnEssence::setPath(name, nullptr) : tnEssence::setPath(folder, name);
    // With directory changes off only the path is stored, and commands act in whatever directory
    // the session is in.
    if (!m_changeDir) return result;
    // Without the right working directory every later command would act on
    // another folder, so a CWD that is refused or unanswered fails.
    if (tnFailed(m_ftp.changeDir(serverFolder()))) return kCommandFailed;
    return result;
}

std::int32_t tnEssenceFtp::recordState() { return m_recordState; }

std::int32_t tnEssenceFtp::inRecordTest() { return m_recordState; }

void tnEssenceFtp::setRecordState(std::int32_t state) { m_recordState = state; }

// A stream has no random reads: the number readers come through read().
std::uint64_t tnEssenceFtp::readUInt64BE() { return 0; }
std::uint32_t tnEssenceFtp::readUInt32BE() { return 0; }
std::uint16_t tnEssenceFtp::readUInt16BE() { return 0; }
std::uint8_t tnEssenceFtp::readUInt8() { return 0; }
std::uint64_t tnEssenceFtp::readUInt64BEUncached() { return 0; }
std::uint32_t tnEssenceFtp::readUInt32BEUncached() { return 0; }
std::uint16_t tnEssenceFtp::readUInt16BEUncached() { return 0; }
std::uint8_t tnEssenceFtp::readUInt8Uncached() { return 0; }

void tnEssenceFtp::setReadRangeLength(std::uint64_t) {}

void tnEssenceFtp::setReadRangeStart(std::uint64_t) {}

void tnEssenceFtp::flush() {}

void tnEssenceFtp::unlockBuffer() {}

// Read by setPath, so a change takes effect at the next path.
void tnEssenceFtp::enableChangeDir(bool on) { m_changeDir = on; }

void tnEssenceFtp::enableForwardSlashes(bool on) { m_forwardSlashes = on; }

std::uint64_t tnEssenceFtp::advance(std::uint64_t bytes) {
    m_position += bytes;
    return m_position;
}

// ---- tnBufferedEssenceFtp ----

tnBufferedEssenceFtp::tnBufferedEssenceFtp(std::uint32_t bufferSize)
    : m_bufferSize(bufferSize), m_doubleBuffering(bufferSize > 0) {
    m_changeDir = true;
    m_forwardSlashes = true;
    for (int i = 0; i < 2; ++i) {
        if (m_doubleBuffering) m_buffers[i] = std::make_unique<std::uint8_t[]>(bufferSize);
        // The descriptor keeps this pointer for good; sendBuffer sets only the length. With size 0
        // the pointer is null and write bypasses the buffers.
        m_descriptors[i] = IoBuffer{m_buffers[i].get(), 0};
    }
}

tnBufferedEssenceFtp::~tnBufferedEssenceFtp() {
    // The buffers are freed after this body, so a send still under way must end first. The result
    // is lost here; a caller who needs to know whether the upload succeeded has to call close
    // itself.
    if (m_closePending) close();
}

void tnBufferedEssenceFtp::setRecordState(std::int32_t) {}

// Does not move the position: the buffered write adds to m_position itself, when it takes the
// bytes in rather than when they go out.
std::uint64_t tnBufferedEssenceFtp::advance(std::uint64_t) { return m_position; }

tnResult tnBufferedEssenceFtp::write(const void* data, std::uint32_t length) {
    if (m_bufferSize == 0) return tnEssenceFtp::write(data, length);
    m_position += length;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        // With a buffer of 200000 and writes of 65537, three writes fill 196611 bytes. The fourth
        // adds 3389, which triggers a send, and its other 62148 go into the second buffer.
        const std::uint32_t taken = std::min(length, m_bufferSize - m_fill[m_current]);
        std::memcpy(m_buffers[m_current].get() + m_fill[m_current], bytes, taken);
        m_fill[m_current] += taken;
        bytes += taken;
        length -= taken;
        if (m_fill[m_current] == m_bufferSize) {
            if (const tnResult sent = sendBuffer(); tnFailed(sent)) return sent;
            // The buffer switched to is empty, since sendBuffer has waited for its send and reset
            // its fill.
            m_current ^= 1;
        }
    }
    return TN_S_OK;
}

// Waits for the previous send before starting the next. An empty buffer returns at once, without
// that wait, which is why close and remove wait again themselves.
tnResult tnBufferedEssenceFtp::sendBuffer() {
    if (m_bufferSize == 0 || m_fill[m_current] == 0) return TN_S_OK;
    std::uint32_t transferred = 0;
    std::uint32_t flags = 0;
    if (const tnResult waited = m_ftp.getOverlappedResult(m_lastSendSlot, &transferred, true, &flags);
        tnFailed(waited)) {
        log(3, L"FTP Data send flush overlapped error");
        return waited;
    }
    // Must follow the wait: until then the network may still be reading that buffer.
    m_fill[m_current ^ 1] = 0;
    m_descriptors[m_current].length = m_fill[m_current];
    std::uint32_t sent = 0;
    std::uint32_t slot = m_lastSendSlot;
    const tnResult result = m_ftp.sendData(&m_descriptors[m_current], 1, &sent, &slot, m_doubleBuffering);
    m_lastSendSlot = slot;
    return result;
}

tnResult tnBufferedEssenceFtp::finishTransfer() {
    // In stream mode the end of the data connection marks the end of the file, so the server
    // cannot confirm an upload before this.
    m_ftp.closeData();
    // sendBuffer leaves the fill of the buffer it has sent, so without this reset a second close
    // or a remove would send the last part again.
    m_fill[0] = m_fill[1] = 0;
    const tnFtp::Transfer transfer = m_ftp.takeTransfer();
    // No transfer means no reply is due, and waiting for one would hold the caller until the
    // timeout.
    if (transfer == tnFtp::Transfer::none) return TN_S_OK;
    std::string reply;
    const int code = m_ftp.readReply(&reply, kFinalReplyWait.get());
    if (code >= 300) log(3, L"FTP Error [%S]", trimmed(reply));
    log(7, L"FTP Close Data Reply [%S]", trimmed(reply));
    // The reply to a download is read and logged but does not decide the result, so closing before
    // the end of the file is no failure.
    if (transfer != tnFtp::Transfer::store) return TN_S_OK;
    // The file is written only when every byte went and the server says so.
    if (m_ftp.dataSendFailed()) return tnFtp::kWriteFailed;
    // 226 passes; 426, or 0 for no reply, fails the upload.
    if (code < 200 || code > 299) {
        if (code == 0) log(3, L"FTP: No final reply to the upload of %s", fileName());
        return tnFtp::kWriteFailed;
    }
    return TN_S_OK;
}

tnResult tnBufferedEssenceFtp::close() {
    tnResult result = sendBuffer();
    if (tnSucceeded(result)) {
        std::uint32_t transferred = 0;
        std::uint32_t flags = 0;
        result = m_ftp.getOverlappedResult(m_lastSendSlot, &transferred, true, &flags);
    }
    // Runs even after a failed send, so that the data connection is closed and the reply does not
    // stay behind for the next command. The send's failure takes precedence in the result.
    const tnResult finished = finishTransfer();
    m_closePending = false;
    return tnFailed(result) ? result : finished;
}

// Results of the flush and the transfer are dropped, as the file is deleted anyway; only the
// outcome of the deletion is returned.
tnResult tnBufferedEssenceFtp::remove() {
    sendBuffer();
    std::uint32_t transferred = 0;
    std::uint32_t flags = 0;
    m_ftp.getOverlappedResult(m_lastSendSlot, &transferred, true, &flags);
    // The transfer's final reply is read first, so it is not taken for DELE's.
    finishTransfer();
    return m_ftp.deleteFile(fileName());
}
