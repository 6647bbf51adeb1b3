/*
 * Serves an essence from a file on disk: bytes go through a buffer object, while the essence keeps
 * its own position, last seen size and record state beside it. Output is normally written under a
 * temporary name and takes its real name when close has flushed it. Reads of a file that may still
 * be growing first go through waitForData, which polls the size until the bytes are there or the
 * growth has stopped. The record state is exchanged with the file manager where one exists. The
 * buffer and the essence must agree on the position, so it moves by what the buffer reports as
 * done.
 */
#include "tnEssenceFile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>
#include <typeinfo>
#include <vector>

#include "Delays.h"
#include "FileAttributes.h"
#include "FileFunctions.h"
#include "FileInfo.h"
#include "FileManager.h"
#include "NativePath.h"
#include "SharedFile.h"
#include "Storage.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "TemporaryName.h"
#include "TolvernLog.h"
#include "tnEssenceFileBuffer.h"
#include "tnException.h"
#include "tnFrameSourceRange.h"
#include "tnLogModule.h"
#include "tnOutputPlacement.h"

namespace {

using halvex::platform::kErrorNetNameDeleted;

constexpr std::uint32_t kTrackVideo = 3;
constexpr std::uint32_t kTrackAudio = 4;
// A unit read waits on this many unchanged polls before the file counts as finished.
constexpr std::uint32_t kUnitReadTries = 5;
// A unit seek waits for this many units' worth of bytes beyond the position.
constexpr std::uint64_t kSeekLookAheadUnits = 250;

// The times of the growth checks: the sleep between two polls, the age of the last size change at
// which a poll without growth ends the wait early, and the gap between the two size samples of
// inRecordTest.
const tnUtils::Delays::Delay kPollInterval{L"EssenceFile.PollInterval", std::chrono::milliseconds(950)};
const tnUtils::Delays::Delay kStallLimit{L"EssenceFile.StallLimit", std::chrono::seconds(15)};
const tnUtils::Delays::Delay kRecordTestPause{L"EssenceFile.RecordTestPause", std::chrono::milliseconds(2000)};

struct KindByExtension {
    const wchar_t* extension;
    std::uint32_t kind;
};

// Extensions are written with their dot and in lower case, because the lookup lowers the path's
// extension before it compares; an upper-case entry here would not match.
constexpr KindByExtension kKindsByExtension[] = {
    {L".dif", tnEssenceKindDV},        {L".dv", tnEssenceKindDV},       {L".mpg", tnEssenceKindMpeg},
    {L".m2v", tnEssenceKindMpeg},      {L".aif", tnEssenceKindAiff},    {L".aiff", tnEssenceKindAiff},
    {L".wav", tnEssenceKindWav},       {L".pcm", tnEssenceKindPcm},     {L".omf", tnEssenceKindOmf},
    {L".mxf", tnEssenceKindMxf},       {L".gxf", tnEssenceKindGxf},     {L".mov", tnEssenceKindQuickTime},
    {L".mp4", tnEssenceKindQuickTime}, {L".dnxhd", tnEssenceKindDnxhd}, {L".raw", tnEssenceKindRaw},
    {L".264", tnEssenceKindH264},      {L".avc", tnEssenceKindH264},    {L".m4v", tnEssenceKindH264},
};

std::chrono::system_clock::time_point systemNow() { return std::chrono::system_clock::now(); }
// One clock for the whole process, hence atomic. It serves unchangedFor alone; the size times use
// now() instead.
std::atomic<tnEssenceFile::WallClock> g_wallClock{&systemNow};

// Whole seconds since 1970, the unit of m_sizeTime, so the two can be subtracted directly.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// An unknown state counts as growing: a file that was not tested yet gets the wait instead of
// being taken for complete.
bool waitsForGrowth(std::int32_t recordState) {
    return recordState == tnEssence::kInRecord || recordState == tnEssence::kRecordStateUnknown;
}

std::uint64_t unitPosition(std::uint64_t dataOffset, std::uint64_t byteOffset, std::uint32_t unitIndex,
                           std::uint32_t unit, std::uint32_t divisor) {
    // A divisor of 0 would divide by zero: it counts as 1.
    const std::uint64_t by = divisor == 0 ? 1 : divisor;
    // The index is widened and multiplied before the division, so fractions of a unit add up and
    // large files do not overflow 32 bits. With data offset 1000, byte offset 0, index 3, unit 5
    // and divisor 2 the result is 1000 + 15 / 2 = 1007; dividing first would give 1006.
    return dataOffset + byteOffset + static_cast<std::uint64_t>(unitIndex) * unit / by;
}

// True when nothing is at the path, or a plain file (not a link to one).
bool replacesPlainFile(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    // The type decides, not the error code: a missing file also sets the error. A status that
    // could not be read matches neither type, so such a path is written in place.
    return status.type() == std::filesystem::file_type::not_found ||
           status.type() == std::filesystem::file_type::regular;
}

}  // namespace

// The first matching entry wins; a path without an extension, or with one not in the table, gives
// the unknown kind.
std::uint32_t essenceKindFromExtension(const std::wstring& path) {
    std::wstring drive, dir, name, extension;
    tn::PathSplitter::_splitpath(path, drive, dir, name, extension);
    extension = tnUtils::Strings::ToLower(extension);
    for (const KindByExtension& entry : kKindsByExtension) {
        if (extension == entry.extension) return entry.kind;
    }
    return tnEssenceKindUnknown;
}

tnResult createIntermediateFolders(const wchar_t* folder) {
    // A null folder or one of at most three characters, such as a drive root, is taken as present
    // and nothing is made.
    if (!folder || std::wcslen(folder) <= 3) return TN_S_OK;
    TL_WriteLog(5, tnLogModule().c_str(), L"Already exists? %s", folder);
    const tn::Path path = tn::Path::folder(folder);
    if (tnUtils::Files::FileExists(path)) return TN_S_OK;
    TL_WriteLog(5, tnLogModule().c_str(), L"No");
    try {
        tnUtils::Storage::MakeDirectoryIterative(path);
    } catch (const tnUtils::Storage::tnStorageException& failure) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unable to create intermediate folder [%s]. GetLastError returned 0x%X",
                    failure.text(), failure.error());
        return TN_E_DEST_FOLDER;
    }
    return TN_S_OK;
}

// A null clock brings back the system clock.
void tnEssenceFile::setWallClock(WallClock clock) { g_wallClock = clock ? clock : &systemNow; }

// The process id is part of the name, so each process has its own event and a signal stops the
// reads of one process only.
std::wstring tnEssenceFile::killEventName() {
    return tn::wformat(L"HalvexKillEvent%lu", static_cast<unsigned long>(::getpid()));
}

tnEssenceFile::tnEssenceFile(std::uint32_t diskWriteBufferKB, std::int32_t fileManagerSlot)
    : tnEssence(fileManagerSlot), m_buffer(std::make_shared<tnEssenceFileBuffer>(diskWriteBufferKB)) {
    m_killEvent = halvex::platform::NamedEvent::open(killEventName());
}

// A null buffer is replaced by a plain file buffer made with a write buffer of 0 KB, so the
// methods can use m_buffer without a test.
tnEssenceFile::tnEssenceFile(std::shared_ptr<IEssenceBuffer> buffer, std::int32_t fileManagerSlot)
    : tnEssence(fileManagerSlot), m_buffer(buffer ? std::move(buffer) : std::make_shared<tnEssenceFileBuffer>(0)) {
    m_killEvent = halvex::platform::NamedEvent::open(killEventName());
}

// Destroying an open essence completes it: close flushes and moves a staged file to its real name,
// and its result is lost here. A caller that needs that result must close first, and one that
// wants the output dropped must call remove first.
tnEssenceFile::~tnEssenceFile() {
    close();
    // A file whose buffer was closed under it is still listed.
    leaveManager();
}

FileManager* tnEssenceFile::manager() const { return FileManager::forSlot(m_fileManagerSlot); }

// Without an event this stays false, and the waits end only through the size checks.
bool tnEssenceFile::killed() const { return m_killEvent && m_killEvent->isSignalled(); }

void tnEssenceFile::pause(std::chrono::milliseconds time) {
    if (!m_killEvent) {
        std::this_thread::sleep_for(time);
        return;
    }
    // Waiting takes an auto-reset event: it goes back for the next poll (and
    // for every other waiter) to see.
    if (m_killEvent->wait(time)) m_killEvent->giveBack();
}

// The event is tested on both sides of the pause: a signal already given returns without sleeping,
// and one given during the sleep is reported at once.
bool tnEssenceFile::pauseForData(std::chrono::milliseconds time) {
    if (killed()) return false;
    pause(time);
    return !killed();
}

// ---------------------------------------------------------------------------
// Opening and closing

bool tnEssenceFile::openRead() {
    if (m_path.empty()) return false;
    if (m_buffer->openRead(m_path) != TN_S_OK) return false;
    // The size noted here is the baseline for later calls: waitForData takes a smaller size as the
    // end of the recording, and nameRange hands out no range beyond it.
    refreshSize();
    m_position = 0;
    return true;
}

// Opening an open file succeeds and changes just the kind. Otherwise the file is registered before
// it is opened, and isOpen afterwards decides the result, so the outcome of openRead need not be
// checked.
tnResult tnEssenceFile::open(std::uint32_t kind) {
    m_essenceKind = kind;
    if (isOpen()) return TN_S_OK;
    FileManager* fileManager = manager();
    if (fileManager) {
        fileManager->registerFile(this, kind);
        // Kept apart from m_essenceKind, which a later open may change: the file must leave the
        // manager under the kind it was registered with.
        m_registeredKind = kind;
    }
    openRead();
    if (isOpen()) return TN_S_OK;
    // A file that failed to open must not stay behind in the manager's list.
    if (fileManager) fileManager->unregisterFile(this, kind);
    return kNotOpened;
}

// The temporary file lies in the folder of the final one, so the rename in close stays within one
// file system; a rename across two would fail.
tn::Path tnEssenceFile::temporaryPathOf(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    return tn::Path::file(parts.folder() + tnUtils::Strings::ToWide(halvex::platform::temporaryNameOf(
                                               tnUtils::Strings::ToNarrow(parts.fileName()))));
}

tnResult tnEssenceFile::create() {
    if (m_path.empty()) return kNotCreated;
    // This file's own earlier write is given up, not mistaken for a reader.
    if (isOpen()) m_buffer->close();
    // The buffer was closed directly and not through close(), which would have put the
    // half-written file in place. The old staged file has to go before m_stagedPath is set anew,
    // or nothing would remember it.
    if (!m_stagedPath.empty()) discardStaged();
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(m_path, error);
    // This test comes after the essence has closed its own handle, so what it finds is another
    // user of the file in this process.
    if (!error && halvex::platform::openInThisProcess(native)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Refusing to create \"%s\": this process is reading it", m_path);
        return kSameFile;
    }
    // Only a file on disk is written under another name first, and only one
    // that is new or a plain file: a link or a device is written through.
    const bool staged = !tnOutputPlacement::inPlace() && dynamic_cast<tnEssenceFileBuffer*>(m_buffer.get()) && !error &&
                        replacesPlainFile(native);
    const tn::Path written = staged ? temporaryPathOf(m_path) : m_path;
    if (m_buffer->create(written) != TN_S_OK) return kNotCreated;
    // Set only once the file exists. After a failed create there is then no staged name that close
    // could try to rename or remove could try to delete.
    if (staged) m_stagedPath = written;
    // The buffer writes the new file from its start; so must the essence's
    // position, or a seek back to it would leave a hole.
    m_position = 0;
    return TN_S_OK;
}

tnResult tnEssenceFile::openReadWrite() {
    if (m_path.empty()) return kNotOpened;
    // Until close has renamed it, the written data is found only under the staged name, so that is
    // the file to reopen.
    if (m_buffer->openReadWrite(m_stagedPath.empty() ? m_path : m_stagedPath) != TN_S_OK) return kNotCreated;
    m_position = 0;
    return TN_S_OK;
}

// The order matters: leave the manager, flush, close the buffer, then rename. If the flush fails,
// the method returns before the rename, so a former file at the real path stays as it was and the
// staged one is kept.
tnResult tnEssenceFile::close() {
    if (!isOpen()) return TN_S_OK;
    leaveManager();
    // The buffer's close flushes too, but cannot say that the flush failed:
    // bytes that never reached the disk must not close as a success.
    const bool flushed = m_buffer->flush();
    m_buffer->close();
    if (!flushed) {
        const std::uint32_t error = m_buffer->lastError();
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"Failed to write essence file on close (filepos=%I64d, WinError=0x%x: %s)", m_position, error,
                    halvex::platform::systemErrorText(error));
        return writeFailure(error);
    }
    if (m_stagedPath.empty()) return TN_S_OK;
    std::error_code error;
    const std::filesystem::path from = halvex::platform::nativePath(m_stagedPath, error);
    const std::filesystem::path to = error ? std::filesystem::path() : halvex::platform::nativePath(m_path, error);
    // The rename replaces a file already at the real path in one step, so a reader opening that
    // path finds either the old file or the finished new one.
    if (!error) std::filesystem::rename(from, to, error);
    if (error) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to put written file \"%s\" in place - err 0x%x", m_path,
                    halvex::platform::systemError(error.value()));
        return kWriteFailed;
    }
    // Cleared after success alone: when the rename fails, the name is still known, and remove or
    // the next create can delete the staged file.
    m_stagedPath = tn::Path();
    return TN_S_OK;
}

// Forgets the staged name before it deletes, so a failed deletion is reported but not tried again
// later; the copy serves the log. A file that is already gone counts as deleted.
tnResult tnEssenceFile::discardStaged() {
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(m_stagedPath, error);
    const tn::Path staged = m_stagedPath;
    m_stagedPath = tn::Path();
    if (!error && (halvex::platform::deleteFile(native, error) || error == std::errc::no_such_file_or_directory)) {
        return TN_S_OK;
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"Failed to delete file \"%s\" - err 0x%x", staged,
                halvex::platform::systemError(error.value()));
    return kDeleteFailed;
}

// Safe to repeat, since the slot is reset at the end and a second call returns at once. That is
// why both close and the destructor can call it.
void tnEssenceFile::leaveManager() {
    if (m_fileManagerSlot == kNoFileManager) return;
    if (FileManager* fileManager = manager()) fileManager->unregisterFile(this, m_registeredKind);
    // Once closed, the file never registers again.
    m_fileManagerSlot = kNoFileManager;
}

// While a staged file exists, only that one is deleted and whatever lies at the real path stays.
// This branch avoids close(), which would rename the staged file into place first.
tnResult tnEssenceFile::remove() {
    if (!m_stagedPath.empty()) {
        leaveManager();
        if (isOpen()) m_buffer->close();
        return discardStaged();
    }
    if (isOpen()) close();
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(m_path, error);
    if (!error) {
        std::error_code ignored;
        // A failure to clear the read-only mark is ignored, because the deletion that follows
        // decides the result.
        halvex::platform::clearReadOnly(native, ignored);
        if (halvex::platform::deleteFile(native, error) || error == std::errc::no_such_file_or_directory) {
            return TN_S_OK;
        }
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"Failed to delete file \"%s\" - err 0x%x", m_path,
                halvex::platform::systemError(error.value()));
    return kDeleteFailed;
}

// Nothing more is needed to abort, as remove closes the buffer before it deletes.
tnResult tnEssenceFile::abortAndRemove() { return remove(); }

// Looks at the real path, so output still under its temporary name does not count as existing
// until close has renamed it.
bool tnEssenceFile::exists() { return !m_path.empty() && tnUtils::Files::FileExists(m_path); }

bool tnEssenceFile::isOpen() const { return m_buffer && m_buffer->isOpen(); }

// ---------------------------------------------------------------------------
// Reading and writing bytes

bool tnEssenceFile::sourceEnded() const {
    // Tells a copy whose source ran out of bytes from a fault of the destination. Other kinds of
    // buffer have no such state and answer false.
    const auto* file = dynamic_cast<const tnEssenceFileBuffer*>(m_buffer.get());
    return file && file->sourceEnded();
}

// The ended source is asked for first, so a copy that ran short is not reported as a disk or
// network fault. After that, a lost network name and a full disk have results of their own, and
// other errors become kWriteFailed.
tnResult tnEssenceFile::writeFailure(std::uint32_t error) const {
    if (sourceEnded()) return kSourceShort;
    if (error == kErrorNetNameDeleted) return kNetworkWriteFailed;
    return error == halvex::platform::kErrorDiskFull ? kDiskFull : kWriteFailed;
}

// A seek can fail because bytes written earlier have to reach the disk first. An ended source or a
// full disk is therefore reported as such and not as a failed seek.
tnResult tnEssenceFile::seekFailure() {
    if (sourceEnded()) return kSourceShort;
    const std::uint32_t error = m_buffer->lastError();
    if (error != halvex::platform::kErrorDiskFull) return kSeekFailed;
    TL_WriteLog(3, tnLogModule().c_str(),
                L"Failed to write essence file before a seek (filepos=%I64d, WinError=0x%x: %s)", m_position, error,
                halvex::platform::systemErrorText(error));
    return kDiskFull;
}

// Only the lost network name is special: it throws for read and readFrame and is returned as a
// result to readUncached. Other errors come back as kReadFailed either way.
tnResult tnEssenceFile::readFailure(bool throwOnNetwork) {
    if (m_buffer->lastError() != kErrorNetNameDeleted) return kReadFailed;
    if (!throwOnNetwork) return kNetworkReadFailed;
    TL_WriteLog(3, tnLogModule().c_str(), L"Network read from disk failed");
    TN_THROW_AT(tnReadFileException, m_path.str(), static_cast<std::int64_t>(m_position),
                L"Network read from disk failed", kNetworkReadFailed);
}

// The end of the file is not an error here. With 40 bytes left, a read of 100 returns TN_S_OK,
// fills the last 60 bytes with zeros and moves the position by 40. A caller that must notice the
// end has to compare sizes itself or use readFrame.
tnResult tnEssenceFile::read(void* data, std::uint32_t length) {
    if (nameRange(data, m_position, length)) return TN_S_OK;
    std::uint32_t got = 0;
    if (!m_buffer->read(m_position, data, length, &got)) return readFailure(true);
    m_position += got;
    if (got < length) std::memset(static_cast<unsigned char*>(data) + got, 0, length - got);
    return TN_S_OK;
}

std::uint32_t tnEssenceFile::setReadBlockSize(std::uint32_t bytes) {
    const std::uint32_t former = m_buffer->readBlockSize();
    m_buffer->setReadBlockSize(bytes);
    // The mode takes the new size when set again.
    if (m_buffer->mode() == IEssenceBuffer::kModeReads) m_buffer->setMode(IEssenceBuffer::kModeReads);
    return former;
}

tnResult tnEssenceFile::readUncached(void* data, std::uint32_t length) {
    if (nameRange(data, m_position, length)) return TN_S_OK;
    std::uint32_t got = 0;
    const bool ok = m_buffer->readUncached(m_position, data, length, &got);
    // The position moves before the result is tested, so bytes delivered ahead of a failure are
    // counted; in read a failure leaves the position alone.
    m_position += got;
    if (!ok) return readFailure(false);
    if (got < length) std::memset(static_cast<unsigned char*>(data) + got, 0, length - got);
    return TN_S_OK;
}

tnResult tnEssenceFile::write(const void* data, std::uint32_t length) {
    std::uint32_t taken = 0;
    const bool ok = m_buffer->write(data, length, &taken);
    // The position follows the bytes taken even when the write failed, which keeps it in step with
    // the buffer. Bytes refused without an error are a failure too.
    m_position += taken;
    if (ok) {
        if (taken == length) return TN_S_OK;
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to write essence file (bytes=%d, actualBytes=%d, filepos=%I64d)",
                    length, taken, m_position);
        return kWriteFailed;
    }
    const std::uint32_t error = m_buffer->lastError();
    TL_WriteLog(3, tnLogModule().c_str(), L"Failed to write essence file (bytes=%d, filepos=%I64d, WinError=0x%x: %s)",
                length, m_position, error, halvex::platform::systemErrorText(error));
    return writeFailure(error);
}

// The offset counts in the source file, while the bytes land at this essence's position. Both
// sides need a plain file buffer; TN_E_NOTIMPL tells the caller to move the bytes some other way.
// The source essence's own position is not touched here.
tnResult tnEssenceFile::copyFrom(tnEssence& source, std::uint64_t offset, std::uint32_t length) {
    auto* sourceFile = dynamic_cast<tnEssenceFile*>(&source);
    auto* from = sourceFile ? dynamic_cast<tnEssenceFileBuffer*>(sourceFile->m_buffer.get()) : nullptr;
    auto* to = dynamic_cast<tnEssenceFileBuffer*>(m_buffer.get());
    if (!from || !to) return TN_E_NOTIMPL;
    std::uint32_t copied = 0;
    const bool ok = to->copyFrom(*from, offset, length, &copied);
    m_position += copied;
    if (!ok) {
        const std::uint32_t error = to->lastError();
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"Failed to copy into essence file (bytes=%d, from offset %I64d, filepos=%I64d, WinError=0x%x)",
                    length, static_cast<std::int64_t>(offset), m_position, error);
        return writeFailure(error);
    }
    if (copied == length) return TN_S_OK;
    TL_WriteLog(3, tnLogModule().c_str(),
                L"Source ended while copied into essence file (bytes=%d, copied=%d, from offset %I64d)", length, copied,
                static_cast<std::int64_t>(offset));
    return kSourceShort;
}

tnResult tnEssenceFile::copyRange(const std::shared_ptr<const tnFrameSourceRange>& shared) {
    auto* to = dynamic_cast<tnEssenceFileBuffer*>(m_buffer.get());
    if (!to || !shared) return TN_E_NOTIMPL;
    const tnFrameSourceRange& range = *shared;
    std::uint32_t copied = 0;
    // The shared pointer is handed on, not just the range, because the buffer may keep the range
    // until its bytes are written.
    const bool ok = to->copyRange(shared, &copied);
    m_position += copied;
    if (!ok) {
        const std::uint32_t error = to->lastError();
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"Failed to copy a frame into essence file (bytes=%d, from offset %I64d, filepos=%I64d, "
                    L"WinError=0x%x)",
                    range.length, static_cast<std::int64_t>(range.offset), m_position, error);
        return writeFailure(error);
    }
    // A copy can end early without an error when the source has no more bytes; the position has
    // then moved by the part that was copied.
    if (copied == range.length) return TN_S_OK;
    TL_WriteLog(3, tnLogModule().c_str(),
                L"Source of a frame ended while copied (bytes=%d, copied=%d, from offset %I64d)", range.length, copied,
                static_cast<std::int64_t>(range.offset));
    return kSourceShort;
}

// Lets a reader receive a description of where the bytes lie instead of the bytes. With 16 head
// bytes, a read of 1000 at 5000 loads bytes 5000 to 5015 into memory, names the 984 bytes from
// 5016 on and leaves the position at 6000. False means that the caller must read normally.
bool tnEssenceFile::nameRange(void* data, std::uint64_t position, std::uint32_t length) {
    tnFrameRangeRequest* request = tnFrameRangeRequest::open(data);
    // There must be something beyond the head to name, and the range must lie within a file that
    // no longer grows, since the named bytes are fetched later.
    if (!request || length <= request->headBytes() || waitsForGrowth(m_recordState) ||
        position + length > m_lastKnownSize) {
        return false;
    }
    // Only a plain file buffer reads the bytes of its own open file: one of
    // another kind (an archive's, serving reads from a restored part) would
    // name the wrong file.
    auto* buffer = dynamic_cast<tnEssenceFileBuffer*>(m_buffer.get());
    if (!buffer || typeid(*buffer) != typeid(tnEssenceFileBuffer) || !buffer->isOpen() ||
        buffer->mode() == IEssenceBuffer::kModeWrites) {
        return false;
    }
    std::shared_ptr<const tnFrameSourceFile> source = buffer->rangeSource();
    if (!source) return false;
    const std::uint32_t head = request->headBytes();
    std::uint32_t got = 0;
    // The head is read before anything is named or moved, so a failure here leaves the request
    // unnamed and the position unchanged for the normal read.
    if (head != 0 && (!m_buffer->read(position, data, head, &got) || got != head)) return false;
    request->name({std::move(source), position + head, length - head});
    m_position = position + length;
    return true;
}

// Leaves the position where it was, also after a failed write. If the way back fails, that result
// outranks the result of the write, because the position is then no longer the caller's. A length
// of 0 does not even seek.
tnResult tnEssenceFile::writeAt(std::uint64_t position, std::uint32_t length, const void* data) {
    if (length == 0) return TN_S_OK;
    const std::uint64_t current = m_position;
    if (const tnResult result = seek(position); result != TN_S_OK) return result;
    const tnResult written = write(data, length);
    if (const tnResult result = seek(current); result != TN_S_OK) return result;
    return written;
}

tnResult tnEssenceFile::writeTrackChunks(const void* block, std::uint32_t length, std::uint32_t channels,
                                         std::uint32_t tracks, std::uint32_t bytesPerSample) {
    auto* fileBuffer = dynamic_cast<tnEssenceFileBuffer*>(m_buffer.get());
    if (!fileBuffer) return TN_E_NOTIMPL;
    std::uint32_t taken = 0;
    const bool ok = fileBuffer->writeTrackChunks(block, length, channels, tracks, bytesPerSample, &taken);
    // The position moves by what the buffer reports as taken; on success that number is not
    // compared with length.
    m_position += taken;
    if (ok) return TN_S_OK;
    TL_WriteLog(3, tnLogModule().c_str(), L"Failed to write essence file (bytes=%d, actualBytes=%d, filepos=%I64d)",
                length, taken, m_position);
    return sourceEnded() ? kSourceShort : kWriteFailed;
}

tnResult tnEssenceFile::skip(std::uint64_t bytes) {
    if (!m_buffer->seek(m_position + bytes)) return seekFailure();
    // Moved only after the buffer has accepted the seek, so a failure leaves both where they were
    // as far as the essence knows.
    m_position += bytes;
    return TN_S_OK;
}

tnResult tnEssenceFile::seek(std::uint64_t position) {
    // Seeking to the present position does not reach the buffer. This relies on m_position
    // matching the buffer, which is why opening and creating set it back to 0.
    if (position == m_position) return TN_S_OK;
    if (!m_buffer->seek(position)) return seekFailure();
    m_position = position;
    return TN_S_OK;
}

// The buffer is locked first; the returned object then calls unlockBuffer when its life ends, so
// it must be kept for as long as the block is needed.
tnEssence::BuffLock tnEssenceFile::lockBuffer() {
    m_buffer->lock();
    return tnEssence::lockBuffer();
}

// Noting an unchanged size does not renew the size time, so repeated refreshes do not put off the
// stall limit of waitForData.
void tnEssenceFile::refreshSize() { noteSize(m_buffer->size()); }

// ---------------------------------------------------------------------------
// Units of frames and audio

std::uint32_t tnEssenceFile::wholeUnitsPresent(std::uint32_t unit) const {
    if (unit == 0 || m_lastKnownSize <= m_dataOffset) return 0;
    // A unit still being written does not count: a size of 1050 with a data offset of 50 and units
    // of 300 gives 3, and the last 100 bytes are left out. The test above keeps the subtraction
    // from wrapping.
    const std::uint64_t units = (m_lastKnownSize - m_dataOffset) / unit;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(units, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t tnEssenceFile::bytesPresentAfter(std::uint64_t position) const {
    return m_lastKnownSize > position ? m_lastKnownSize - position : 0;
}

// Waits for growth, then tries nameRange, then seeks and reads. Unlike read, it fills nothing with
// zeros: lengthRead gives the bytes that arrived, and no bytes at all gives kRecordingFinished.
// unitCount is set only for video and only when the wait took place, so callers should preset it.
tnResult tnEssenceFile::readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                                  std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                                  std::uint32_t divisor, void* data, std::uint32_t* unitCount,
                                  std::uint32_t* lengthRead) {
    *lengthRead = length;
    // The larger of the two sizes is the distance from one unit to the next.
    const std::uint32_t unit = std::max(unitSize, secondUnitSize);
    const std::uint64_t position = unitPosition(m_dataOffset, byteOffset, unitIndex, unit, divisor);
    bool shortReadAllowed = false;
    if (waitsForGrowth(m_recordState)) {
        tnResult waited = waitForData(position, length, kUnitReadTries);
        if (trackType == kTrackVideo && unitCount) *unitCount = wholeUnitsPresent(unit);
        // Audio may end in a partial block. If 400 of 1000 bytes are there when the recording
        // stops, the length becomes 400 and the read returns TN_S_OK with lengthRead 400. With
        // none left it becomes 0 and the result is kRecordingFinished. For video the finished wait
        // is returned without reading.
        if (trackType == kTrackAudio && waited == kRecordingFinished) {
            length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, bytesPresentAfter(position)));
            *lengthRead = length;
            waited = TN_S_OK;
            shortReadAllowed = true;
        }
        if (waited != TN_S_OK) return waited;
    }
    if (!isOpen()) return kReadFailed;
    if (!shortReadAllowed && nameRange(data, position, length)) {
        *lengthRead = length;
        return length > 0 ? TN_S_OK : kRecordingFinished;
    }
    bool ok = true;
    std::uint32_t got = 0;
    if (position != m_position) {
        ok = m_buffer->seek(position);
        if (ok) m_position = position;
    }
    if (ok) {
        ok = m_buffer->read(m_position, data, length, &got);
        m_position += got;
        *lengthRead = got;
    }
    if (!ok) {
        if (m_buffer->lastError() != kErrorNetNameDeleted) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Failed to read essence file");
        }
        return readFailure(true);
    }
    if (shortReadAllowed && got > 0 && got < length) return kRecordingFinished;
    // Outside a shortened audio read, fewer bytes than asked for still give TN_S_OK, so lengthRead
    // must be checked.
    return got > 0 ? TN_S_OK : kRecordingFinished;
}

// Finds the same place as readFrame but only moves there, after waiting for a stretch of data
// beyond it so that the reads to come do not stall at once.
tnResult tnEssenceFile::seekFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                                  std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                                  std::uint32_t divisor, std::uint32_t, std::uint32_t* unitCount) {
    const std::uint32_t unit = std::max(unitSize, secondUnitSize);
    const std::uint64_t position = unitPosition(m_dataOffset, byteOffset, unitIndex, unit, divisor);
    if (waitsForGrowth(m_recordState)) {
        // Multiplied in 64 bits and capped, because waitForData takes a 32-bit length: 1920 bytes
        // ask for 480000, while 20000000 would ask for 5000000000 and is cut to 4294967295.
        const std::uint64_t lookAhead =
            std::min<std::uint64_t>(kSeekLookAheadUnits * length, std::numeric_limits<std::uint32_t>::max());
        tnResult waited = waitForData(position, static_cast<std::uint32_t>(lookAhead), kUnitReadTries);
        if (trackType == kTrackVideo && unitCount) *unitCount = wholeUnitsPresent(unit);
        // For audio the end of the recording does not prevent the seek, and unitCount then
        // receives the bytes left at the position, at most length, not a number of units. For
        // video the finished result is returned and the position stays.
        if (trackType == kTrackAudio && waited == kRecordingFinished) {
            if (unitCount) {
                *unitCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, bytesPresentAfter(position)));
            }
            waited = TN_S_OK;
        }
        if (waited != TN_S_OK) return waited;
    }
    if (!isOpen()) return TN_E_FAIL;
    if (position == m_position) return TN_S_OK;
    if (!m_buffer->seek(position)) return TN_E_FAIL;
    m_position = position;
    return TN_S_OK;
}

// ---------------------------------------------------------------------------
// Growing files

tnResult tnEssenceFile::waitForData(std::uint64_t position, std::uint32_t length, std::uint32_t tries) {
    // The manager's state replaces the essence's own, so files sharing a manager follow one state.
    // It also decides below whether the polls sleep.
    if (FileManager* fileManager = manager()) m_recordState = fileManager->recordState();
    if (tries == 0) return recordingStopped();
    const auto pollInterval = kPollInterval.get();
    const auto stallSeconds = std::chrono::duration_cast<std::chrono::seconds>(kStallLimit.get()).count();
    const std::uint64_t wanted = position + length;
    std::uint32_t unchanged = 0;
    // Starting at 0 makes the first poll of a file with content count as growth, while an empty
    // file counts as unchanged from the first poll on.
    std::uint64_t lastPollSize = 0;
    for (;;) {
        // A told stop is a failed read, not a finished recording, so the record state stays as it
        // is.
        if (killed()) return kReadFailed;
        const std::uint64_t before = m_lastKnownSize;
        const std::uint64_t size = m_buffer->size();
        noteSize(size);
        // A recording only grows. A smaller size means that the file was cut or replaced, so
        // waiting for the old position makes no sense.
        if (size < before) return recordingStopped();
        if (size >= wanted) return TN_S_OK;
        // With 5 tries and a size stuck at 1000 below the target, the first poll records the size
        // and the next five count 1 to 5. That makes six pauses of 950 ms, about 5.7 seconds. If
        // the size last changed more than 15 seconds ago, the second poll already ends the wait.
        if (size == lastPollSize) {
            if (m_sizeTime != 0 && now() - m_sizeTime > stallSeconds) return recordingStopped();
            ++unchanged;
        } else {
            unchanged = 0;
            lastPollSize = size;
        }
        if (unchanged == 0)
            TL_WriteLog(6, tnLogModule().c_str(), L"Open Ended Check - Caught up with record (sleeping) ...");
        // When the state says that nothing is recording, the polls run without sleep and the loop
        // ends after a few size queries.
        if (waitsForGrowth(m_recordState)) pause(pollInterval);
        if (unchanged >= tries) return recordingStopped();
    }
}

// Turns off the waiting for later reads and seeks, which test m_recordState first. The manager has
// to be told as well, because waitForData would otherwise fetch the old state back from it.
tnResult tnEssenceFile::recordingStopped() {
    TL_WriteLog(6, tnLogModule().c_str(), L"Open Ended Check - Recording has stopped [file: %s]", m_path);
    m_recordState = kNotInRecord;
    if (FileManager* fileManager = manager()) {
        TL_WriteLog(7, tnLogModule().c_str(), L"Set record state on FileManager to <IS_NOT_IN_RECORD>");
        fileManager->setRecordState(FileManager::IS_NOT_IN_RECORD);
    }
    return kRecordingFinished;
}

void tnEssenceFile::setRecordState(std::int32_t state) {
    m_recordState = state;
    // Only the start of a recording is passed on to the manager; other states stay with this
    // essence, and the next waitForData replaces them with the manager's.
    if (state != kInRecord) return;
    if (FileManager* fileManager = manager()) {
        TL_WriteLog(7, tnLogModule().c_str(), L"Set record state on FileManager to <IS_IN_RECORD>");
        fileManager->setRecordState(FileManager::IS_IN_RECORD);
    }
}

bool tnEssenceFile::sharingRefused() const {
    // A writer still holding the file refuses a second writer; only that
    // refusal shows a recording, not a file this process may not write.
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(m_path, error);
    if (error) return false;
    const halvex::platform::OpenMode exclusiveWrite{false, true, true, false, halvex::platform::Creation::OpenExisting};
    const halvex::platform::File probe = halvex::platform::openShared(native, exclusiveWrite, error);
    // Other errors, a missing file or missing rights among them, say nothing about a recording and
    // give false; the size checks of inRecordTest then decide.
    return error == std::errc::device_or_resource_busy;
}

bool tnEssenceFile::unchangedFor(std::chrono::milliseconds time) const {
    // The pause looks for a change over its length; a file whose last change
    // is already further back than that has shown the same quiet. Only the
    // times of this machine's own disks count: another machine's clock may
    // be behind or ahead of ours. A change time ahead of the clock is no quiet.
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(m_path, error);
    if (error) return false;
    const auto changed = halvex::platform::localChangeTime(native);
    // No change time gives false, and so does one ahead of the clock, because the difference is
    // negative. With a time of 2000 ms, a change exactly 2000 ms ago is not yet quiet. False only
    // costs the caller the pause.
    return changed && g_wallClock.load()() - *changed > time;
}

// Takes the cheapest proof first: a refused second writer, then a size that differs from the last
// one noted, then a long quiet that rules growth out. Only if none of these settles it does it
// sleep and compare two sizes, so the call can block for the full pause.
std::int32_t tnEssenceFile::inRecordTest() {
    TL_WriteLog(5, tnLogModule().c_str(), L"Essence File (%s) In Record Test ... ", m_path);
    const auto recordTestPause = kRecordTestPause.get();
    bool inRecord = sharingRefused();
    if (!inRecord && isOpen()) {
        const std::uint64_t size = m_buffer->size();
        // A file whose size was not noted yet gets its baseline here; otherwise its whole content
        // would look like growth since the last look.
        if (m_lastKnownSize == 0 && (size != 0 || m_sizeTime == 0)) noteSize(size);
        if (size != m_lastKnownSize) {
            noteSize(size);
            inRecord = true;
        } else if (!unchangedFor(recordTestPause)) {
            pause(recordTestPause);
            const std::uint64_t later = m_buffer->size();
            inRecord = later != m_lastKnownSize;
            if (inRecord) noteSize(later);
        }
    } else if (!inRecord) {
        // A file that is not open has no trusted earlier size, so two lengths taken from the path
        // are compared with each other.
        const std::uint64_t first = tnUtils::Files::FileLength(m_path);
        if (unchangedFor(recordTestPause)) {
            noteSize(first);
        } else {
            pause(recordTestPause);
            const std::uint64_t second = tnUtils::Files::FileLength(m_path);
            noteSize(second);
            inRecord = first != second;
        }
    }
    if (inRecord) {
        m_recordState = kInRecord;
        TL_WriteLog(6, tnLogModule().c_str(), L"Essence File (%s) IS in record", m_path);
        // The manager hears of a recording only from an open file, and a negative answer is not
        // passed to it at all.
        FileManager* fileManager = isOpen() ? manager() : nullptr;
        if (fileManager) {
            TL_WriteLog(7, tnLogModule().c_str(), L"Set record state set on FileManager to <IS_IN_RECORD>");
            fileManager->setRecordState(FileManager::IS_IN_RECORD);
        }
    } else {
        m_recordState = kNotInRecord;
        TL_WriteLog(6, tnLogModule().c_str(), L"Essence File (%s) NOT in record", m_path);
    }
    return m_recordState;
}

// ---------------------------------------------------------------------------
// Big-endian values

bool tnEssenceFile::readOneByte(std::uint64_t position, std::uint8_t* value, bool uncached) {
    std::uint32_t got = 0;
    if (uncached) {
        m_buffer->readUncached(position, value, 1, &got);
    } else {
        m_buffer->read(position, value, 1, &got);
    }
    // The count decides, not the buffer's result, so a failure and the end of the file look alike
    // to the caller.
    return got == 1;
}

// Strict reads throw on a missing byte, before the position moves. Others take missing bytes as
// zeros: if only 0x12 and 0x34 are left, a 4-byte read gives 0x12340000. The position then still
// advances by the full 4, so a parser that ignores the end runs past it.
std::uint64_t tnEssenceFile::readBigEndian(unsigned bytes, bool uncached, bool strict) {
    std::uint8_t raw[8] = {};
    if (uncached || strict) {
        for (unsigned i = 0; i < bytes; ++i) {
            if (readOneByte(m_position + i, &raw[i], uncached)) continue;
            if (!strict) break;
            TL_DEBUG(4, tnLogModule().c_str(), L"Throwing an exception");
            TN_THROW_AT(tnParseException, m_path.str(), static_cast<std::int64_t>(m_position), L"read failed",
                        TN_E_ASSERTION);
        }
    } else {
        std::uint32_t got = 0;
        m_buffer->read(m_position, raw, bytes, &got);
    }
    m_position += bytes;
    std::uint64_t value = 0;
    // The first byte in the file is the most significant: 0x01 then 0x02 gives 1, then 256 + 2 =
    // 258.
    for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | raw[i];
    return value;
}

std::uint64_t tnEssenceFile::readUInt64BE() { return readBigEndian(8, false, false); }
std::uint32_t tnEssenceFile::readUInt32BE() { return static_cast<std::uint32_t>(readBigEndian(4, false, false)); }
// The 2-byte and 1-byte forms are strict and throw at the end of the file, cached or not, while
// the 8-byte and 4-byte forms return a value padded with zeros.
std::uint16_t tnEssenceFile::readUInt16BE() { return static_cast<std::uint16_t>(readBigEndian(2, false, true)); }
std::uint8_t tnEssenceFile::readUInt8() { return static_cast<std::uint8_t>(readBigEndian(1, false, true)); }
std::uint64_t tnEssenceFile::readUInt64BEUncached() { return readBigEndian(8, true, false); }
std::uint32_t tnEssenceFile::readUInt32BEUncached() {
    return static_cast<std::uint32_t>(readBigEndian(4, true, false));
}
std::uint16_t tnEssenceFile::readUInt16BEUncached() { return static_cast<std::uint16_t>(readBigEndian(2, true, true)); }
std::uint8_t tnEssenceFile::readUInt8Uncached() { return static_cast<std::uint8_t>(readBigEndian(1, true, true)); }
