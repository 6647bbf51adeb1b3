/*
 * Gives an essence its default behaviour: most input and output calls just answer TN_E_NOTIMPL,
 * and around them stands code that does real work. That code handles paths, writes frames whose
 * bytes may partly lie in a source file, and keeps three frame caches, for video, audio and data.
 * writeFrameBytes is built on write and copyRange, so it succeeds only where write is implemented.
 * The functions at the end build renamed paths and deal with four-character codes.
 */
#include "tnEssence.h"

#include <ctime>
#include <thread>

#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "tnException.h"
#include "tnLogModule.h"

// Gives the buffer back when the lock object goes out of scope; one without an essence has nothing
// to give back.
tnEssence::BuffLock::~BuffLock() {
    if (m_essence) m_essence->unlockBuffer();
}

tnEssence::tnEssence(std::int32_t fileManagerSlot)
    : m_sizeTime(static_cast<std::int64_t>(std::time(nullptr))), m_fileManagerSlot(fileManagerSlot) {}

// The caches own their blocks through unique pointers and cannot be copied, so the members are
// listed by hand. The copy starts with empty caches, and the essence kind and wait settings are
// not taken over either. A new member that copies should carry has to be added here and in the
// assignment.
tnEssence::tnEssence(const tnEssence& other)
    : m_lastKnownSize(other.m_lastKnownSize),
      m_sizeTime(other.m_sizeTime),
      m_position(other.m_position),
      m_dataOffset(other.m_dataOffset),
      m_recordState(other.m_recordState),
      m_path(other.m_path),
      m_fileManagerSlot(other.m_fileManagerSlot) {}

// The target keeps its own cached frames, essence kind and wait settings.
tnEssence& tnEssence::operator=(const tnEssence& other) {
    if (this == &other) return *this;
    m_lastKnownSize = other.m_lastKnownSize;
    m_sizeTime = other.m_sizeTime;
    m_position = other.m_position;
    m_dataOffset = other.m_dataOffset;
    m_recordState = other.m_recordState;
    m_path = other.m_path;
    m_fileManagerSlot = other.m_fileManagerSlot;
    return *this;
}

tnEssence::~tnEssence() = default;

tnResult tnEssence::setPath(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    // Local strings, because the pointers passed below must stay valid during the call.
    const std::wstring folder = parts.folder();
    const std::wstring name = parts.fileName();
    return setPath(folder.c_str(), name.c_str());
}

// With a name, a backslash is put between the two, so C:\media and a.mxf give C:\media\a.mxf.
// Without one, folder is taken as the whole path of the file. A null folder counts as empty.
tnResult tnEssence::setPath(const wchar_t* folder, const wchar_t* name) {
    const std::wstring folderText = folder ? folder : L"";
    if (name) {
        m_path = tn::Path::folder(folderText + L"\\") + tn::Path::file(name);
    } else {
        m_path = tn::Path::file(folderText);
    }
    return TN_S_OK;
}

void tnEssence::renamePath(const wchar_t* oldFolder, const wchar_t* oldName, const wchar_t* newFolder,
                           const wchar_t* newStem, const wchar_t* newExtension) {
    const std::wstring folder = oldFolder ? oldFolder : L"";
    if (newFolder) {
        TL_WriteLog(7, tnLogModule().c_str(), L"origpath (%s) origname(%s) newdir(%s) newName(%s) newext(%s)",
                    oldFolder, oldName, newFolder, newStem, newExtension);
    }
    // The old folder and name may be null and then count as empty; a null new part leaves the old
    // one in place.
    m_path = renamedPath(folder, oldName ? oldName : L"", newFolder, newStem, newExtension);
    if (newFolder) TL_WriteLog(7, tnLogModule().c_str(), L"final path (%s)", m_path.components().folder());
}

tnResult tnEssence::initialise() { return TN_E_NOTIMPL; }

tnResult tnEssence::connect(const std::wstring&, std::int32_t, const std::wstring&, const std::wstring&, bool) {
    return TN_E_NOTIMPL;
}

tnResult tnEssence::login(const std::wstring&, const std::wstring&) { return TN_E_NOTIMPL; }

tnResult tnEssence::create() { return TN_E_NOTIMPL; }

tnResult tnEssence::open(std::uint32_t kind) {
    // The kind is stored even though the call reports failure.
    m_essenceKind = kind;
    return TN_E_NOTIMPL;
}

tnResult tnEssence::openReadWrite() { return TN_E_NOTIMPL; }

tnResult tnEssence::disconnect() { return TN_E_NOTIMPL; }

tnResult tnEssence::remove() { return TN_E_NOTIMPL; }

tnResult tnEssence::abortAndRemove() { return TN_E_NOTIMPL; }

bool tnEssence::isOpen() const { return false; }

tnResult tnEssence::read(void*, std::uint32_t) { return TN_E_NOTIMPL; }

tnResult tnEssence::readUncached(void*, std::uint32_t) { return TN_E_NOTIMPL; }

tnResult tnEssence::write(const void*, std::uint32_t) { return TN_E_NOTIMPL; }

tnResult tnEssence::writeAt(std::uint64_t, std::uint32_t, const void*) { return TN_E_NOTIMPL; }

tnResult tnEssence::copyFrom(tnEssence&, std::uint64_t, std::uint32_t) { return TN_E_NOTIMPL; }

tnResult tnEssence::copyRange(const std::shared_ptr<const tnFrameSourceRange>&) { return TN_E_NOTIMPL; }

// Writes a frame in order: first the bytes held in memory, then the range that still lies in the
// source file. With 16 held bytes and a range of 1000, 16 go through write and 1000 through
// copyRange or, failing that, through a buffer. A frame without a range is written whole from
// memory.
tnResult tnEssence::writeFrameBytes(const TransferBuffer& frame) {
    const tnFrameSourceRange* range = frame.sourceRange();
    if (!range) return write(frame.data(), frame.length());
    if (frame.heldLength() != 0) {
        // Stops at a failed head, so the range never follows a head that was not written.
        if (const tnResult head = write(frame.data(), frame.heldLength()); head != TN_S_OK) return head;
    }
    // Only TN_E_NOTIMPL leads on to reading and writing the bytes here. Other results, success or
    // failure, are final, so a range is not written a second time.
    if (const tnResult copied = copyRange(frame.sharedSourceRange()); copied != TN_E_NOTIMPL) return copied;
    TransferBuffer bytes(range->length, range->length);
    std::error_code error;
    // A short read counts as failure, and nothing of the range is written then, though the held
    // bytes already have been.
    if (range->file().readAt(range->offset, bytes.data(), range->length, error) != range->length) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Source of a frame of %d bytes no longer holds it", range->length);
        return TN_E_SOURCE_SHORT;
    }
    return write(bytes.data(), bytes.length());
}

tnResult tnEssence::receive(IoBuffer*, std::uint32_t, std::uint32_t*) { return TN_E_NOTIMPL; }

tnResult tnEssence::send(const IoBuffer*, std::uint32_t, std::uint32_t*, std::uint32_t*, bool) { return TN_E_NOTIMPL; }

tnResult tnEssence::waitForSend(std::uint32_t, std::uint32_t*, bool, std::uint32_t*) { return TN_E_NOTIMPL; }

tnResult tnEssence::readFrame(std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                              std::uint32_t, void*, std::uint32_t*, std::uint32_t*) {
    return TN_E_NOTIMPL;
}

tnResult tnEssence::writeBlock(const void*, std::uint32_t) { return TN_E_NOTIMPL; }

tnResult tnEssence::seekFrame(std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                              std::uint32_t, std::uint32_t, std::uint32_t*) {
    return TN_E_NOTIMPL;
}

tnResult tnEssence::skip(std::uint64_t) { return TN_E_NOTIMPL; }

tnResult tnEssence::seek(std::uint64_t) { return TN_E_NOTIMPL; }

tnResult tnEssence::waitForData(std::uint64_t, std::uint32_t, std::uint32_t) { return TN_E_NOTIMPL; }

std::int32_t tnEssence::recordState() { return kNoRecordState; }

std::int32_t tnEssence::inRecordTest() { return kNoRecordState; }

void tnEssence::setDataOffset(std::uint64_t offset) { m_dataOffset = offset; }

std::uint64_t tnEssence::readUInt64BE() { return 0; }
std::uint32_t tnEssence::readUInt32BE() { return 0; }
std::uint16_t tnEssence::readUInt16BE() { return 0; }
std::uint8_t tnEssence::readUInt8() { return 0; }
std::uint64_t tnEssence::readUInt64BEUncached() { return 0; }
std::uint32_t tnEssence::readUInt32BEUncached() { return 0; }
std::uint16_t tnEssence::readUInt16BEUncached() { return 0; }
std::uint8_t tnEssence::readUInt8Uncached() { return 0; }

void tnEssence::setReadRangeLength(std::uint64_t) {}

void tnEssence::setReadRangeStart(std::uint64_t) {}

void tnEssence::flush() {}

std::uint32_t tnEssence::setBufferMode(std::uint32_t) { return 2; }

std::uint32_t tnEssence::setReadBlockSize(std::uint32_t) { return 0; }

// The returned object calls unlockBuffer when it ends, so whatever an override takes here has to
// be given back there.
tnEssence::BuffLock tnEssence::lockBuffer() { return BuffLock(this); }

void tnEssence::unlockBuffer() {}

// Blocks the calling thread for the whole time.
bool tnEssence::pauseForData(std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
    return true;
}

// Throws, where the other defaults return a result.
void tnEssence::refreshSize() { TN_THROW(tnException, L"Not possible to update file size", TN_E_FAIL); }

tnResult tnEssence::waitForData(std::uint64_t position) { return waitForData(position, m_waitBytes, m_waitPolls); }

tnResult tnEssence::waitForData(std::uint64_t position, std::uint32_t length) {
    return waitForData(position, length, m_waitPolls);
}

// Null for an unknown track type, so callers must test the pointer. The cache stays owned by the
// essence.
const tnCache* tnEssence::frameCache(std::uint32_t trackType) const {
    switch (trackType) {
        case kTrackVideo:
            return &m_videoCache;
        case kTrackAudio:
            return &m_audioCache;
        case kTrackData:
            return &m_dataCache;
        default:
            return nullptr;
    }
}

tnCache* tnEssence::frameCache(std::uint32_t trackType) {
    // Casting const away is allowed because this object is not const, and the choice of cache
    // stays in one place.
    return const_cast<tnCache*>(static_cast<const tnEssence*>(this)->frameCache(trackType));
}

bool tnEssence::hasCachedFrame(std::uint32_t trackType, std::uint32_t frame) const {
    const tnCache* cache = frameCache(trackType);
    const std::uint8_t* data = nullptr;
    // Looks under tag 0 only, so a frame added with another tag is not seen. One stored with
    // result 0 also counts as absent.
    return cache && cache->find(frame, data, nullptr, 0) != 0;
}

void tnEssence::addCachedFrame(std::uint32_t trackType, std::uint32_t startFrame, std::unique_ptr<std::uint8_t[]> data,
                               std::uint32_t result, std::uint32_t frameCount, std::uint32_t tag) {
    if (tnCache* cache = frameCache(trackType)) {
        // The tag is cut to 16 bits, so 0x10002 and 2 name the same stream; reading and removing
        // cut it the same way and so match. For an unknown track type nothing is stored and the
        // data is freed on return.
        cache->add(startFrame, std::move(data), result, frameCount, static_cast<std::uint16_t>(tag));
    }
}

tnResult tnEssence::getCachedFrame(std::uint32_t trackType, std::uint32_t frame, const std::uint8_t*& data,
                                   std::uint32_t* offset, std::uint32_t tag) const {
    const tnCache* cache = frameCache(trackType);
    if (!cache) return kInvalidTrack;
    // On a hit this is the result given to addCachedFrame, and data points into the cache, valid
    // until that block is removed. A miss gives 0.
    return static_cast<tnResult>(cache->find(frame, data, offset, static_cast<std::uint16_t>(tag)));
}

void tnEssence::removeCachedFrame(std::uint32_t trackType, std::uint32_t startFrame, std::uint32_t tag) {
    if (tnCache* cache = frameCache(trackType)) cache->remove(startFrame, static_cast<std::uint16_t>(tag));
}

// One number cuts all three caches, whatever the tags of their blocks.
void tnEssence::trimCaches(std::uint32_t frame) {
    m_videoCache.removeBefore(frame);
    m_audioCache.removeBefore(frame);
    m_dataCache.removeBefore(frame);
}

// m_sizeTime tells when the size last changed, not when it was last looked at. Sizes 100, 100, 150
// set it for the 150 but not for the repeated 100, so its age shows how long the size has stood
// still. A time of 0 is always replaced.
void tnEssence::noteSize(std::uint64_t size) {
    if (size != m_lastKnownSize || m_sizeTime == 0) {
        m_lastKnownSize = size;
        m_sizeTime = static_cast<std::int64_t>(std::time(nullptr));
    }
}

tn::Path renamedPath(const std::wstring& folder, const std::wstring& name, const wchar_t* newFolder,
                     const wchar_t* newStem, const wchar_t* newExtension) {
    std::wstring folderText = folder;
    if (newFolder) {
        // The last level goes; a trailing backslash goes with it.
        std::size_t slash = folderText.rfind(L'\\');
        if (slash != std::wstring::npos && slash + 1 == folderText.size()) {
            // For a folder of a lone backslash, slash - 1 would wrap round and the search would
            // find the same backslash again, so the case is treated as having no level to replace.
            slash = slash == 0 ? std::wstring::npos : folderText.rfind(L'\\', slash - 1);
        }
        // A folder without a further backslash, such as media\, stays as it is.
        if (slash != std::wstring::npos) folderText = folderText.substr(0, slash + 1) + newFolder;
    }
    std::wstring fileName = name;
    if (newStem) {
        const std::size_t dot = fileName.rfind(L'.');
        // The last dot counts: clip.old.mxf with stem take becomes take.mxf. A name without a dot
        // is replaced whole.
        fileName = dot == std::wstring::npos ? std::wstring(newStem) : newStem + fileName.substr(dot);
    }
    if (newExtension) {
        // Searched again because the stem may have changed the name. The new extension comes
        // without its dot: take.mxf and take both become take.mov with mov.
        const std::size_t dot = fileName.rfind(L'.');
        fileName =
            dot == std::wstring::npos ? fileName + L"." + newExtension : fileName.substr(0, dot + 1) + newExtension;
    }
    return tn::Path::folder(folderText) + tn::Path::file(fileName);
}

// One byte outside 32 to 127 is enough, so a code with a zero byte counts as unprintable.
bool fourCCIsUnprintable(std::uint32_t code) {
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t byte = (code >> shift) & 0xFF;
        if (byte < 32 || byte > 127) return true;
    }
    return false;
}

// The highest byte comes first: 0x6D646174 gives mdat. The text has four characters even when some
// of them are zero.
std::string fourCCText(std::uint32_t code) {
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return text;
}
