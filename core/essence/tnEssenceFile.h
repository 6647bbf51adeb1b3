#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "IEssenceBuffer.h"
#include "NamedEvent.h"
#include "tnEssence.h"

class FileManager;

// The kinds with which essences are opened and to which file extensions map.
enum tnEssenceKind : std::uint32_t {
    tnEssenceKindUnknown = 0,
    tnEssenceKindGeneric = 1,
    tnEssenceKindDV = 2,
    tnEssenceKindMpeg = 3,
    tnEssenceKindAiff = 4,
    tnEssenceKindWav = 5,
    tnEssenceKindPcm = 6,
    tnEssenceKindOmf = 7,
    tnEssenceKindMxf = 8,
    tnEssenceKindGxf = 9,
    tnEssenceKindQuickTime = 10,
    tnEssenceKindDnxhd = 11,
    tnEssenceKindAvi = 12,
    tnEssenceKindRaw = 13,
    tnEssenceKindH264 = 14,
    tnEssenceKindProRes = 15,
};

// The kind of a file by its extension, without regard to case; 0 when unknown.
std::uint32_t essenceKindFromExtension(const std::wstring& path);

// Makes every missing level of the folder; the server and share of a network
// path are never made. 0, or TN_E_DEST_FOLDER when a level cannot be made.
tnResult createIntermediateFolders(const wchar_t* folder);

// The essence of a local or network media file, read and written through its
// file buffer. It also handles growing files (another system is still
// recording them): reads past the present end wait until the bytes arrive or
// the recording stops, and the process's kill event ends such waits early.
//
// Files opened by a reading thread that has a FileManager register with it.
class tnEssenceFile : public tnEssence {
public:
    // The delays of the growing-file handling, in the program's table of
    // delays (tnUtils/Delays.h) so a test can shorten them:
    //   "EssenceFile.PollInterval"     950 ms between two polls of a file in record
    //   "EssenceFile.StallLimit"       15 s: a file in record that has not grown
    //                                  for longer (whole seconds) has stopped
    //   "EssenceFile.RecordTestPause"  2 s between the record test's two sizes

    static constexpr tnResult kNotOpened = TN_E_SOURCE_OPEN;
    static constexpr tnResult kNotCreated = TN_E_FILE_CREATE;
    static constexpr tnResult kSeekFailed = TN_E_SEEK;
    static constexpr tnResult kReadFailed = TN_E_READ;
    static constexpr tnResult kWriteFailed = TN_E_WRITE;
    // A write, or the write of gathered bytes before a seek or a close,
    // that found the disk full.
    static constexpr tnResult kDiskFull = TN_E_DISK_SPACE;
    static constexpr tnResult kNetworkWriteFailed = TN_E_NETWORK_WRITE;
    static constexpr tnResult kNetworkReadFailed = TN_E_NETWORK_READ;
    static constexpr tnResult kDeleteFailed = TN_E_FILE_DELETE;
    // A source that gives fewer bytes than it said it holds (it shrank, or
    // was cut) while a copy reads it.
    static constexpr tnResult kSourceShort = TN_E_SOURCE_SHORT;
    // A file this process holds open (a transfer's source) asked to be
    // created afresh.
    static constexpr tnResult kSameFile = TN_E_SAME_FILE;

    // Makes its own file buffer; diskWriteBufferKB is 0 for a file only read.
    tnEssenceFile(std::uint32_t diskWriteBufferKB, std::int32_t fileManagerSlot);
    // Uses a buffer shared with its maker.
    tnEssenceFile(std::shared_ptr<IEssenceBuffer> buffer, std::int32_t fileManagerSlot);
    ~tnEssenceFile() override;
    tnEssenceFile(const tnEssenceFile&) = delete;
    tnEssenceFile& operator=(const tnEssenceFile&) = delete;

    // The clock that the record test compares file times with: the system's,
    // unless a test puts its own (null puts the system's back).
    using WallClock = std::chrono::system_clock::time_point (*)();
    static void setWallClock(WallClock clock);

    // "HalvexKillEvent" and this process's id. Whoever wants the reads of the
    // process to stop creates it before the essence files are made and sets it.
    static std::wstring killEventName();

    std::shared_ptr<IEssenceBuffer> getBuffer() const { return m_buffer; }

    using tnEssence::setPath;
    using tnEssence::waitForData;

    // A new, empty file at the path: refused (kSameFile) while this process
    // holds the file there open, as a transfer holds its source. Written
    // under temporaryPathOf the path unless tnOutputPlacement says in place;
    // close puts it under its own name.
    tnResult create() override;
    tnResult open(std::uint32_t kind) override;
    tnResult openReadWrite() override;
    // 0, or the write failure of gathered bytes that could not be written out.
    // A file written under its temporary name is renamed over the path when
    // all its bytes are written; after a failure it stays where it was, for
    // remove.
    tnResult close() override;
    // Deletes the file; 0 also when it was not there, TN_E_FILE_DELETE when it stays.
    // A file still under its temporary name is deleted there: a file of the
    // path's name that it would have replaced stays.
    tnResult remove() override;
    tnResult abortAndRemove() override;
    bool isRandomAccess() const override { return true; }
    bool exists() override;
    bool isOpen() const override;
    // Bytes past the end of the file read as zeros.
    tnResult read(void* data, std::uint32_t length) override;
    tnResult readUncached(void* data, std::uint32_t length) override;
    tnResult write(const void* data, std::uint32_t length) override;
    tnResult writeAt(std::uint64_t position, std::uint32_t length, const void* data) override;
    // From another essence file, inside the system where the file systems
    // allow it (the bytes never pass through this process); both must have
    // file buffers, and the source may be read by another thread meanwhile.
    // A source that ends before the range does fails the copy with
    // kSourceShort: a copy never stands in zeros for bytes it did not find.
    tnResult copyFrom(tnEssence& source, std::uint64_t offset, std::uint32_t length) override;
    // A frame's source range at the position, inside the system; a range the
    // source no longer holds whole fails (kSourceShort). The file buffer may
    // gather the range with the bytes around it and copy it when it writes
    // them: a source that shrinks before then fails that later call, or the
    // close, with kSourceShort.
    tnResult copyRange(const std::shared_ptr<const tnFrameSourceRange>& range) override;
    // A block of interleaved audio written as one chunk per track
    // (tnEssenceFileBuffer::writeTrackChunks); TN_E_WRITE when a write fails.
    tnResult writeTrackChunks(const void* block, std::uint32_t length, std::uint32_t channels, std::uint32_t tracks,
                              std::uint32_t bytesPerSample);
    tnResult readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                       std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                       std::uint32_t divisor, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead) override;
    tnResult writeBlock(const void* data, std::uint32_t length) override { return write(data, length); }
    tnResult seekFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                       std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                       std::uint32_t divisor, std::uint32_t unused, std::uint32_t* unitCount) override;
    tnResult skip(std::uint64_t bytes) override;
    tnResult seek(std::uint64_t position) override;
    tnResult waitForData(std::uint64_t position, std::uint32_t length, std::uint32_t tries) override;
    std::int32_t recordState() override { return m_recordState; }
    // In record when a writer holds the file or its size changes: since it
    // was last seen, or across the record-test pause. A file of this
    // machine's own disks that nobody changed for longer than the pause is
    // not in record at once.
    std::int32_t inRecordTest() override;
    void setRecordState(std::int32_t state) override;
    // Multi-byte values past the end of the file read their missing bytes as
    // zeros; the 16- and 8-bit ones throw tnParseException "read failed".
    std::uint64_t readUInt64BE() override;
    std::uint32_t readUInt32BE() override;
    std::uint16_t readUInt16BE() override;
    std::uint8_t readUInt8() override;
    std::uint64_t readUInt64BEUncached() override;
    std::uint32_t readUInt32BEUncached() override;
    std::uint16_t readUInt16BEUncached() override;
    std::uint8_t readUInt8Uncached() override;
    void setReadRangeLength(std::uint64_t length) override { m_buffer->setReadRangeLength(length); }
    void setReadRangeStart(std::uint64_t start) override { m_buffer->setReadRangeStart(start); }
    void flush() override { m_buffer->flush(); }
    std::uint32_t setBufferMode(std::uint32_t mode) override { return m_buffer->setMode(mode); }
    std::uint32_t setReadBlockSize(std::uint32_t bytes) override;
    BuffLock lockBuffer() override;
    void unlockBuffer() override { m_buffer->unlock(); }
    void refreshSize() override;
    bool pauseForData(std::chrono::milliseconds time) override;

    // Where a file created at the path is written until it is closed: the
    // hidden name beside it that TemporaryName.h (platform/filesystem) makes.
    static tn::Path temporaryPathOf(const tn::Path& path);

    std::uint32_t selectBufferMode(std::uint32_t mode) { return setBufferMode(mode); }
    // Opens the path for reading and takes its size; false without a path or
    // when the open fails.
    bool openRead();

private:
    FileManager* manager() const;
    bool killed() const;
    // Sleeps, waking early when the kill event is set.
    void pause(std::chrono::milliseconds time);
    // The answer to a failed read; a lost network connection throws.
    tnResult readFailure(bool throwOnNetwork);
    // The code of a failed write: the network one when the share went away,
    // kSourceShort when a frame's range gathered earlier was found short.
    tnResult writeFailure(std::uint32_t error) const;
    bool sourceEnded() const;
    // A seek of the buffer that failed: its gathered bytes may not have been
    // written out first.
    tnResult seekFailure();
    std::uint64_t readBigEndian(unsigned bytes, bool uncached, bool strict);
    bool readOneByte(std::uint64_t position, std::uint8_t* value, bool uncached);
    bool sharingRefused() const;
    // True when the file is on this machine's disks and its last change lies
    // further back than the time.
    bool unchangedFor(std::chrono::milliseconds time) const;
    std::uint32_t wholeUnitsPresent(std::uint32_t unit) const;
    std::uint64_t bytesPresentAfter(std::uint64_t position) const;
    tnResult recordingStopped();

    // Takes the file out of the list it was registered in, for good.
    void leaveManager();

    // Deletes the temporary file of a write that will not be closed.
    tnResult discardStaged();

    // Answers a read of length bytes at the position into data by naming
    // their range (tnFrameRangeRequest) where the thread's request is open for
    // data and the file holds them all, unchanging (not in record): true when
    // named (the request's head read into data), the position then past them.
    bool nameRange(void* data, std::uint64_t position, std::uint32_t length);

    std::optional<halvex::platform::NamedEvent> m_killEvent;
    std::shared_ptr<IEssenceBuffer> m_buffer;
    // The temporary name the file is written under until it is closed; empty
    // when it is written under its own.
    tn::Path m_stagedPath;
    // The kind the file was registered under, which a later open may change.
    std::uint32_t m_registeredKind = tnEssenceKindUnknown;
};
