/*
 * Serves reads of an archived file from the file itself or from a restored part of it. For reads
 * below 70% of the file's size, read calls restore, which gets a part path from the helper, puts
 * it through checkPartPath and Parse::claim, and only then lets openPart open it. An open m_part
 * marks a part as current, and readPart turns file positions into positions within it. openRead
 * has to come first, as it sets the source path that the helper is asked about.
 */
#include "EssenceArchiveFileBuffer.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <thread>

#include "Delays.h"
#include "HostResolution.h"
#include "LocalPathTable.h"
#include "NativePath.h"
#include "SharedFile.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnErrorStrings.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace {

// The wait after each failed attempt to open a restored part.
const tnUtils::Delays::Delay kPartOpenRetry{L"GenericEssenceArchive.PartOpenRetry", std::chrono::milliseconds(100)};

void logFailure(const tnException& e) {
    TL_WriteLog(3, tnLogModule().c_str(), L"%s - error 0x%x (%s)", e.message(), static_cast<std::uint32_t>(e.code()),
                std::wstring(tnErrorStrings::getInstance().getText(e.code())));
}

std::wstring lower(const std::wstring& text) { return tnUtils::Strings::ToLower(text); }

// A path such as "c:part" is not rooted, since it depends on the drive's current folder; "c:\part"
// and anything with a leading backslash are.
bool rooted(const std::wstring& text) {
    if (!text.empty() && text.front() == L'\\') return true;
    return text.size() >= 3 && std::iswalpha(text[0]) && text[1] == L':' && text[2] == L'\\';
}

// Only a whole path element counts, with either slash as separator: "a\..\b" climbs, "a..b" does
// not. The loop runs up to and including the text's size, so a last element is tested as well.
bool climbs(const std::wstring& text) {
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(L"\\/", begin), text.size());
        if (text.compare(begin, end - begin, L"..") == 0) return true;
        begin = end + 1;
    }
    return false;
}

// The ".KXRTemp" folder of the path's share; a path without a host takes its
// drive or the top of the file system with its first folder as the share.
std::wstring tempFolderOf(const tn::Path& source) {
    const tn::PathSplitter& parts = source.components();
    if (!parts.host().empty()) return tnUtils::Files::restoreTempFolder(source).str();
    // With neither host nor folder there is no share to name, and checkPartPath refuses every part
    // when this is empty.
    if (parts.folders().empty()) return {};
    return parts.root() + parts.folders().front() + L"\\.KXRTemp\\";
}

// min(start + span, limit) - start without wrapping past 2^64.
std::uint64_t spanUpTo(std::uint64_t start, std::uint64_t span, std::uint64_t limit) {
    if (start >= limit) return 0;
    return std::min(span, limit - start);
}

}  // namespace

bool EssenceArchiveFileBuffer::Parse::claim(const std::wstring& part, const std::wstring& source) {
    // Lower case makes spellings that differ only in case one path. emplace leaves an existing
    // entry alone, so the first source keeps the part: it may claim it again, another source gets
    // false. Claims last as long as the Parse.
    std::lock_guard hold(m_lock);
    const auto [entry, added] = m_claims.emplace(lower(part), lower(source));
    return added || entry->second == lower(source);
}

// The helper is made from m_record and m_parse, so both must stay declared before m_helper. A
// missing parse is replaced by a private one, so m_parse is not null.
EssenceArchiveFileBuffer::EssenceArchiveFileBuffer(const Record& record, std::shared_ptr<Parse> parse)
    : tnEssenceFileBuffer(kWriteSizeKB),
      m_record(record),
      m_parse(parse ? std::move(parse) : std::make_shared<Parse>()),
      m_helper(m_parse->makeHelper ? m_parse->makeHelper(m_record) : std::make_shared<GreywellWSAPIHelper>(m_record)) {
    tnEssenceFileBuffer::setReadBlockSize(kTransferReadSize);
}

// The part has to go here, because the base's destructor can no longer reach this class's close.
EssenceArchiveFileBuffer::~EssenceArchiveFileBuffer() { closeAndDeletePart(); }

tnResult EssenceArchiveFileBuffer::openRead(const tn::Path& path) {
    try {
        m_sourcePath = path;
        if (m_helper->isOffline(path)) {
            m_open = true;
            setMode(kModeReads);
            return TN_S_OK;
        }
        // The base's open closes first, and close clears the flag.
        const tnResult opened = tnEssenceFileBuffer::openRead(path);
        m_open = true;
        return opened;
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s for [%s]. Error was %d", e.message(), path.str(), errno);
        return TN_E_FAIL;
    }
}

bool EssenceArchiveFileBuffer::write(const void*, std::uint32_t, std::uint32_t* lengthWritten) {
    if (lengthWritten) *lengthWritten = 0;
    return false;
}

// The source path is kept on purpose: openRead sets it before the base's open calls this, and
// restore needs it afterwards.
void EssenceArchiveFileBuffer::close() {
    closeAndDeletePart();
    tnEssenceFileBuffer::close();
    m_open = false;
}

std::unique_ptr<IEssenceBuffer> EssenceArchiveFileBuffer::clone() const {
    auto copy = std::make_unique<EssenceArchiveFileBuffer>(m_record, m_parse);
    if (m_restoreLength.isSet()) copy->m_restoreLength = m_restoreLength;
    return copy;
}

std::uint64_t EssenceArchiveFileBuffer::fileSize() {
    if (!m_fileSize.isSet()) {
        const std::optional<std::uint64_t> archived = m_helper->getSizeInfo();
        // The call must name the base, since size() is overridden to return fileSize() and would
        // recurse without end.
        m_fileSize.set(archived ? *archived : tnEssenceFileBuffer::size());
    }
    return m_fileSize.get();
}

// For a file of 1000 bytes the limit is 700: a read of 699 bytes goes through restore, one of 700
// drops any part and goes to the base. lengthRead must not be null.
bool EssenceArchiveFileBuffer::read(std::uint64_t position, void* data, std::uint32_t length,
                                    std::uint32_t* lengthRead) {
    *lengthRead = 0;
    // The product wraps for the archive's unknown size: every read restores.
    if (std::uint64_t{length} < fileSize() * 70 / 100) {
        restore(position, length);
    } else {
        closeAndDeletePart();
    }
    if (!m_part.isOpen()) return tnEssenceFileBuffer::read(position, data, length, lengthRead);
    return readPart(position, data, length, lengthRead);
}

bool EssenceArchiveFileBuffer::readUncached(std::uint64_t position, void* data, std::uint32_t length,
                                            std::uint32_t* lengthRead) {
    return read(position, data, length, lengthRead);
}

bool EssenceArchiveFileBuffer::readPart(std::uint64_t position, void* data, std::uint32_t length,
                                        std::uint32_t* lengthRead) {
    try {
        // The subtraction below is unsigned and would wrap to a huge offset for a position before
        // the part. The message casts it to signed, so position 100 with a part at 300 is logged
        // as -200.
        if (position < m_partStart) {
            TN_THROW(tnException,
                     tn::wformat(L"Error setting file ptr to %I64d in \"%s\" - error %d",
                                 static_cast<std::int64_t>(position - m_partStart), m_partPath.str(), EINVAL),
                     TN_E_READ);
        }
        const std::uint64_t within = position - m_partStart;
        std::error_code error;
        const std::size_t got = m_part.readAt(within, data, length, error);
        // A part that cannot serve the read whole would hand out bytes that
        // were never restored.
        if (error || got != length) {
            TN_THROW(
                tnException,
                tn::wformat(L"Error reading at %I64d for %d bytes of file \"%s\" - error %d",
                            static_cast<std::int64_t>(within), length, m_partPath.str(), error ? error.value() : 0),
                TN_E_READ);
        }
        *lengthRead = length;
        return true;
    } catch (const tnException& e) {
        logFailure(e);
        return false;
    }
}

tnResult EssenceArchiveFileBuffer::restore(std::uint64_t offset, std::uint32_t count) {
    if (!m_helper->isOffline(m_sourcePath)) return TN_S_OK;
    if (m_part.isOpen()) {
        if (offset >= m_partStart && offset + count <= m_partStart + m_partLength) return TN_S_OK;
        if (m_partStart + m_partLength < fileSize()) {
            closeAndDeletePart();
        } else {
            return TN_S_OK;
        }
    }
    try {
        std::uint64_t start = offset;
        if (m_restorableStart.isSet()) {
            const std::uint64_t from = m_restorableStart.get();
            const std::uint64_t span = m_restoreLength.get();
            if (offset >= from && offset - from < span) {
                start = from;
            } else if (!m_helper->canReadOutsideRange()) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Trying to read outside the restored file limits");
                TN_THROW(tnException, L"Trying to read outside the restored file limits", TN_E_READ);
            }
        }
        // With a restorable start of 1000, a restore length of 5000 and a file of 4000 bytes, a
        // read of 200 bytes at 3000 starts at 1000, and the length is cut from 5000 to 3000.
        const std::uint64_t length = spanUpTo(start, std::max<std::uint64_t>(count, m_restoreLength.get()), fileSize());
        TL_WriteLog(5, tnLogModule().c_str(), L"Restoring start %I64d, length %I64d of \"%s\"",
                    static_cast<std::int64_t>(start), static_cast<std::int64_t>(length), m_sourcePath.str());
        // The helper takes an inclusive last byte, here 3999 for start 1000 and length 3000. A
        // length of 0 is handled apart, since start - 1 would wrap at start 0.
        const std::uint64_t last = length == 0 ? start : start + length - 1;
        const tn::Path part = m_helper->restorePartial(m_sourcePath, start, last);
        // The check and the claim must both pass before the part is opened, because
        // closeAndDeletePart deletes whatever was opened. They use the path as the helper gave it;
        // the local form serves for opening and deleting.
        checkPartPath(part);
        if (!m_parse->claim(part.str(), m_sourcePath.str())) {
            TN_THROW(tnException,
                     L"Partial restore file \"" + part.str() + L"\" is already used by another file of the index",
                     TN_E_KXR_INDEX_PARSE);
        }
        openPart(tnUtils::Files::uncToLocalPath(part));
        m_partStart = start;
        m_partLength = length;
        return TN_S_OK;
    } catch (const tnException& e) {
        logFailure(e);
        // A refused path is not deleted here: m_part is still closed at that point, so only
        // m_partPath is cleared.
        closeAndDeletePart();
        throw;
    }
}

void EssenceArchiveFileBuffer::checkPartPath(const tn::Path& part) const {
    const std::wstring text = part.str();
    const std::wstring folder = lower(tempFolderOf(m_sourcePath));
    const std::wstring wanted = lower(text);
    const bool inside =
        !folder.empty() && wanted.size() > folder.size() && wanted.compare(0, folder.size(), folder) == 0;
    // The source or the index may itself lie in the temp folder, and as a part it would be deleted
    // after use.
    const bool guarded = wanted == lower(m_sourcePath.str()) || wanted == lower(m_parse->index.str());
    if (rooted(text) && !climbs(text) && inside && !guarded) return;
    TN_THROW(tnException,
             L"Partial restore file \"" + text + L"\" is not a file of \"" + tempFolderOf(m_sourcePath) + L"\"",
             TN_E_READ);
}

void EssenceArchiveFileBuffer::openPart(const tn::Path& part) {
    m_partPath = part;
    int lastError = 0;
    // The part may not be on disk yet when the helper returns, so a failed path conversion or open
    // is retried. Ten waits of 100 ms make about a second before the throw, which reports the last
    // error only.
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        std::error_code error;
        const std::filesystem::path native = halvex::platform::nativePath(part, error);
        if (!error) {
            const halvex::platform::OpenMode mode{true, false, true, true, halvex::platform::Creation::OpenExisting};
            m_part = halvex::platform::openShared(native, mode, error);
        }
        if (m_part.isOpen()) {
            m_part.adviseSequential();
            return;
        }
        lastError = error.value();
        TL_WriteLog(5, tnLogModule().c_str(),
                    L"Performance Warning -Waiting for partial restore file to appear on disk.");
        std::this_thread::sleep_for(kPartOpenRetry.get());
    }
    TN_THROW(tnException, L"Error opening file \"" + part.str() + L"\" for read - error " + std::to_wstring(lastError),
             TN_E_READ);
}

void EssenceArchiveFileBuffer::closeAndDeletePart() {
    // Only a part that was opened is deleted, which also makes repeated calls harmless. A failed
    // delete is logged and not thrown, as the destructor comes through here; a part that is
    // already gone is logged too.
    if (m_part.isOpen()) {
        m_part.close();
        m_partStart = 0;
        m_partLength = 0;
        std::error_code error;
        const std::filesystem::path native = halvex::platform::nativePath(m_partPath, error);
        if (error || !std::filesystem::remove(native, error)) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Failed to DeleteFile \"%s\" - error %d", m_partPath.str(),
                        error.value());
        }
    }
    m_partPath = tn::Path();
}
