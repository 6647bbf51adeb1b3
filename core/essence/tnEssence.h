#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tnCache.h"
#include "tnPath.h"
#include "tnResult.h"

class TransferBuffer;
struct tnFrameSourceRange;

// The byte source and sink beneath every container wrapper. Wrappers and
// parsers never touch a file or a socket themselves: they call an essence.
// Each transport (files, FTP) overrides what it supports; every other
// operation keeps the default here, which for most is E_NOTIMPL.
//
// Essences are held through shared pointers and used by one thread at a time;
// an essence has no lock of its own.
class tnEssence {
public:
    // The file-manager slot of an essence that belongs to no reading thread.
    static constexpr std::int32_t kNoFileManager = -1;
    // A growing file stopped growing: information, not failure.
    static constexpr tnResult kRecordingFinished = TN_S_RECORDING_FINISHED;
    static constexpr std::int32_t kRecordStateUnknown = -1;
    static constexpr std::int32_t kNotInRecord = 0;
    static constexpr std::int32_t kInRecord = 1;
    // What the essences without a record state answer.
    static constexpr std::int32_t kNoRecordState = -2;
    static constexpr std::uint32_t kDefaultWaitPolls = 5;
    // The track types that pick a frame cache.
    static constexpr std::uint32_t kTrackVideo = 3;
    static constexpr std::uint32_t kTrackAudio = 4;
    static constexpr std::uint32_t kTrackData = 5;
    static constexpr tnResult kInvalidTrack = TN_E_INVALID_TRACK_NUMBER;
    static constexpr std::uint32_t kDefaultWaitBytes = 50000000;

    // One piece of a scatter/gather transfer of the network transports.
    struct IoBuffer {
        unsigned char* data = nullptr;
        std::uint32_t length = 0;
    };

    // Keeps the essence's IO block resident while it lives, so a parser that
    // makes many small reads holds one for the duration. Made only by
    // lockBuffer; its end calls unlockBuffer on the essence.
    class BuffLock {
    public:
        BuffLock(BuffLock&& other) noexcept : m_essence(other.m_essence) { other.m_essence = nullptr; }
        BuffLock(const BuffLock&) = delete;
        BuffLock& operator=(const BuffLock&) = delete;
        BuffLock& operator=(BuffLock&&) = delete;
        virtual ~BuffLock();

    private:
        friend class tnEssence;
        explicit BuffLock(tnEssence* essence) : m_essence(essence) {}

        tnEssence* m_essence;
    };

    explicit tnEssence(std::int32_t fileManagerSlot);
    // Copies what describes the file and the reading state; the server text,
    // the kind, the frame caches and the wait settings stay the copy's own.
    tnEssence(const tnEssence& other);
    tnEssence& operator=(const tnEssence& other);
    virtual ~tnEssence();

    // Splits the path into its folder and file name and hands them to the
    // virtual setPath.
    tnResult setPath(const tn::Path& path);
    tn::Path getPath() const { return m_path; }
    // The path with its last folder level, stem or extension exchanged; each
    // of the last three may be null (keep). A new folder replaces the old
    // folder's last level, not the whole folder.
    void renamePath(const wchar_t* oldFolder, const wchar_t* oldName, const wchar_t* newFolder, const wchar_t* newStem,
                    const wchar_t* newExtension);

    virtual tnResult initialise();
    virtual tnResult connect(const std::wstring& server, std::int32_t port, const std::wstring& user,
                             const std::wstring& password, bool login);
    virtual tnResult login(const std::wstring& user, const std::wstring& password);
    // Opens for writing, creating or emptying the file.
    virtual tnResult create();
    // Opens for reading; kind is a tnEssenceKind.
    virtual tnResult open(std::uint32_t kind);
    virtual tnResult openReadWrite();
    virtual tnResult close() = 0;
    virtual tnResult disconnect();
    virtual tnResult remove();
    // Stops a transfer in progress, then deletes.
    virtual tnResult abortAndRemove();
    // True when any position can be read at any time.
    virtual bool isRandomAccess() const = 0;
    virtual bool exists() = 0;
    virtual bool isOpen() const;
    // Reads at the position through the read block.
    virtual tnResult read(void* data, std::uint32_t length);
    // The same past the read block.
    virtual tnResult readUncached(void* data, std::uint32_t length);
    virtual tnResult write(const void* data, std::uint32_t length);
    virtual tnResult writeAt(std::uint64_t position, std::uint32_t length, const void* data);
    // Writes length bytes of the source, from its offset, at the position;
    // TN_E_NOTIMPL where the two kinds of essence cannot copy between them.
    virtual tnResult copyFrom(tnEssence& source, std::uint64_t offset, std::uint32_t length);
    // Writes the range's bytes at the position, file to file where the
    // essence is a file; TN_E_NOTIMPL where it cannot copy from a file. The
    // essence may hold the range until its bytes reach the file.
    virtual tnResult copyRange(const std::shared_ptr<const tnFrameSourceRange>& range);
    // A frame's bytes at the position: those its block holds, then its source
    // range copied where it has one (read through memory where this essence
    // cannot copy it).
    tnResult writeFrameBytes(const TransferBuffer& frame);
    virtual tnResult receive(IoBuffer* buffers, std::uint32_t count, std::uint32_t* received);
    virtual tnResult send(const IoBuffer* buffers, std::uint32_t count, std::uint32_t* sent, std::uint32_t* sendSlot,
                          bool overlapped);
    virtual tnResult waitForSend(std::uint32_t sendSlot, std::uint32_t* transferred, bool wait, std::uint32_t* flags);
    // Reads unit bytes at dataOffset + byteOffset + unitIndex * unit / divisor,
    // waiting while the file is in record.
    virtual tnResult readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                               std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                               std::uint32_t divisor, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead);
    virtual tnResult writeBlock(const void* data, std::uint32_t length);
    virtual tnResult seekFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                               std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                               std::uint32_t divisor, std::uint32_t unused, std::uint32_t* unitCount);
    virtual tnResult skip(std::uint64_t bytes);
    virtual tnResult seek(std::uint64_t position);
    // Waits until the file holds [position, position + length), giving up
    // after the given number of polls without growth.
    virtual tnResult waitForData(std::uint64_t position, std::uint32_t length, std::uint32_t tries);
    // folder is a whole file path when name is null.
    virtual tnResult setPath(const wchar_t* folder, const wchar_t* name);
    virtual std::int32_t recordState();
    virtual std::int32_t inRecordTest();
    virtual void setRecordState(std::int32_t state) = 0;
    virtual void setDataOffset(std::uint64_t offset);
    virtual std::uint64_t readUInt64BE();
    virtual std::uint32_t readUInt32BE();
    virtual std::uint16_t readUInt16BE();
    virtual std::uint8_t readUInt8();
    virtual std::uint64_t readUInt64BEUncached();
    virtual std::uint32_t readUInt32BEUncached();
    virtual std::uint16_t readUInt16BEUncached();
    virtual std::uint8_t readUInt8Uncached();
    virtual void setReadRangeLength(std::uint64_t length);
    virtual void setReadRangeStart(std::uint64_t start);
    virtual void flush();
    // 1 small reads, 2 reads, 3 writes; returns the former mode.
    virtual std::uint32_t setBufferMode(std::uint32_t mode);
    // The read block of the reads mode, at once when reading in it; returns
    // the former size (0: the essence has no read block).
    virtual std::uint32_t setReadBlockSize(std::uint32_t bytes);
    virtual BuffLock lockBuffer();
    virtual void unlockBuffer();
    virtual void refreshSize();
    // Sleeps while a reader waits for a growing file, waking early when the
    // process is told to stop reading (its kill event); false when told.
    virtual bool pauseForData(std::chrono::milliseconds time);

    // KLV writing at the current position (the byte forms are tnKlvCoding.h's).
    // A BER length in the 4-byte form (0x83 and three bytes); a length of
    // 0xFFFFFF or more writes nothing and returns TN_E_BER_LENGTH_ENCODE.
    tnResult writeBerLength(std::uint64_t length);
    // The 9-byte form (0x88 and eight bytes).
    tnResult writeBerLength8(std::uint64_t length);
    // The shortest of the 4-, 8- and 9-byte forms that holds the length.
    tnResult writeBerLengthAuto(std::uint64_t length);
    // A fill item with a value of length zero bytes.
    tnResult writeFill(std::uint64_t length);
    // One fill item up to the next boundary of the KAG (nothing on a boundary
    // or for a KAG of 0 or 1); the zeros from the caller's buffer, in pieces
    // of its size.
    tnResult writeKagFill(std::uint32_t kag);
    tnResult writeKagFillFrom(std::uint32_t kag, std::span<const std::uint8_t> zeros);
    // One BER length read at the position; every form it cannot take (0x80,
    // first bytes above 0x88, lengths of 2^32 or more) reads as 0. Never throws.
    std::uint32_t readBerLengthTolerant();

    // Frames kept for the readers of the essence, one cache per track type
    // (3 video, 4 audio, 5 data). Other track types have no cache: they are
    // found nowhere and added nowhere.
    tnCache* frameCache(std::uint32_t trackType);
    const tnCache* frameCache(std::uint32_t trackType) const;
    // Whether a frame of tag 0 is cached.
    bool hasCachedFrame(std::uint32_t trackType, std::uint32_t frame) const;
    // The cache owns the data from now on.
    void addCachedFrame(std::uint32_t trackType, std::uint32_t startFrame, std::unique_ptr<std::uint8_t[]> data,
                        std::uint32_t result, std::uint32_t frameCount, std::uint32_t tag);
    // The result stored with the frame's entry (0 when none covers it), its
    // data (still the cache's) and the frame's offset in it; TN_E_INVALID_TRACK_NUMBER for a
    // track type without a cache.
    tnResult getCachedFrame(std::uint32_t trackType, std::uint32_t frame, const std::uint8_t*& data,
                            std::uint32_t* offset, std::uint32_t tag) const;
    void removeCachedFrame(std::uint32_t trackType, std::uint32_t startFrame, std::uint32_t tag);
    // Drops the entries of all three caches that start before the frame.
    void trimCaches(std::uint32_t frame);

    // The wait with the essence's own wait settings.
    tnResult waitForData(std::uint64_t position);
    tnResult waitForData(std::uint64_t position, std::uint32_t length);
    void setWaitPolls(std::uint32_t polls) { m_waitPolls = polls; }
    void setWaitBytes(std::uint32_t bytes) { m_waitBytes = bytes; }
    std::uint32_t waitPolls() const { return m_waitPolls; }
    std::uint32_t waitBytes() const { return m_waitBytes; }

    std::uint64_t position() const { return m_position; }
    std::uint64_t dataOffset() const { return m_dataOffset; }
    std::uint64_t lastKnownSize() const { return m_lastKnownSize; }
    std::int64_t sizeTime() const { return m_sizeTime; }
    std::uint32_t essenceKind() const { return m_essenceKind; }
    std::int32_t fileManagerSlot() const { return m_fileManagerSlot; }
    const std::wstring& server() const { return m_server; }
    std::int32_t port() const { return m_port; }

protected:
    // Records a size seen now; the size time moves only when the size changed
    // (or was never stamped).
    void noteSize(std::uint64_t size);

    std::wstring m_server;
    std::int32_t m_port = 0;
    std::uint64_t m_lastKnownSize = 0;
    std::int64_t m_sizeTime;  // seconds since 1970
    std::uint64_t m_position = 0;
    std::uint32_t m_essenceKind = 0;
    std::uint64_t m_dataOffset = 0;
    std::int32_t m_recordState = kRecordStateUnknown;
    tn::Path m_path;
    tnCache m_videoCache;
    tnCache m_audioCache;
    tnCache m_dataCache;
    std::int32_t m_fileManagerSlot;
    std::uint32_t m_waitPolls = kDefaultWaitPolls;
    std::uint32_t m_waitBytes = kDefaultWaitBytes;
};

// A path rebuilt with its last folder level, stem or extension exchanged (each
// may be null: keep). A name without a dot is all stem.
tn::Path renamedPath(const std::wstring& folder, const std::wstring& name, const wchar_t* newFolder,
                     const wchar_t* newStem, const wchar_t* newExtension);

// Four-character codes as they appear in logs.
bool fourCCIsUnprintable(std::uint32_t code);
// The four bytes as characters, most significant first.
std::string fourCCText(std::uint32_t code);
