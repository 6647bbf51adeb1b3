#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "EssenceArchiveHelper.h"
#include "File.h"
#include "UtilValue.h"
#include "tnEssenceFileBuffer.h"

// The disk buffer a delegate reader reads an archived media file through
// when the archive reader works from a partial-restore index. On line it is
// a plain file buffer. Off line, a read first has the archive restore a byte
// range into a part file (the whole restorable range that holds the read, or
// at least the restore length from it), waits for the part to appear and
// serves the read from it; the part is deleted when another range is needed
// and when the buffer closes. The restorable range comes from the movie's
// reader through setReadRangeStart and setReadRangeLength.
//
// A part is used only at a rooted path without "..", inside the ".KXRTemp"
// folder of the source's share, and never the source or its index: anything
// else is refused (TN_E_READ) and nothing is deleted. The buffers of one parse
// share a Parse record; two of its source files never share a part path
// (TN_E_KXR_INDEX_PARSE), as the second would read the first one's bytes.
//
// One reader uses a buffer at a time; clone gives another reader its own.
class EssenceArchiveFileBuffer : public tnEssenceFileBuffer {
public:
    using Record = GreywellWSAPIHelperImpl::Record;
    using HelperMaker = std::function<std::shared_ptr<EssenceArchiveHelper>(const Record&)>;

    static constexpr std::uint32_t kWriteSizeKB = 256;
    static constexpr std::uint32_t kTransferReadSize = 0x100000;
    static constexpr int kOpenAttempts = 10;

    // What the buffers of one parse (and their clones) share.
    struct Parse {
        // Makes each buffer's helper; the archive's GreywellWSAPIHelper when empty.
        HelperMaker makeHelper;
        // The index movie: never a part.
        tn::Path index;

        // Claims the part path for the source; false when another source has it.
        bool claim(const std::wstring& part, const std::wstring& source);

    private:
        std::mutex m_lock;
        std::map<std::wstring, std::wstring> m_claims;
    };

    explicit EssenceArchiveFileBuffer(const Record& record, std::shared_ptr<Parse> parse = nullptr);
    ~EssenceArchiveFileBuffer() override;

    tnResult openRead(const tn::Path& path) override;
    tnResult openReadWrite(const tn::Path&) override { return TN_E_NOTIMPL; }
    tnResult create(const tn::Path&) override { return TN_E_NOTIMPL; }
    bool write(const void* data, std::uint32_t length, std::uint32_t* lengthWritten) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    tn::Path getPath() const override { return m_sourcePath; }
    std::uint64_t size() override { return fileSize(); }
    std::unique_ptr<IEssenceBuffer> clone() const override;
    // The restore length and the restorable start.
    void setReadRangeLength(std::uint64_t length) override { m_restoreLength.set(length); }
    void setReadRangeStart(std::uint64_t start) override { m_restorableStart.set(start); }
    void setReadBlockSize(std::uint32_t) override { tnEssenceFileBuffer::setReadBlockSize(kTransferReadSize); }
    void setReadBufferSize(std::uint32_t) override { tnEssenceFileBuffer::setReadBufferSize(kTransferReadSize); }
    std::uint32_t readBlockSize() const override { return kTransferReadSize; }
    // Restores what the read needs first; false when the part cannot serve
    // the read whole. A failed restore throws.
    bool read(std::uint64_t position, void* data, std::uint32_t length, std::uint32_t* lengthRead) override;
    bool readUncached(std::uint64_t position, void* data, std::uint32_t length, std::uint32_t* lengthRead) override;

    // The archive's size when it gives one, else the file's; asked once.
    std::uint64_t fileSize();
    // Makes the part that serves the range current (nothing for an on-line
    // file or a part that serves it); throws tnException.
    tnResult restore(std::uint64_t offset, std::uint32_t count);

    bool hasPart() const { return m_part.isOpen(); }
    std::uint64_t partStart() const { return m_partStart; }
    std::uint64_t partLength() const { return m_partLength; }

private:
    void closeAndDeletePart();
    void openPart(const tn::Path& part);
    // Throws TN_E_READ for a part path that may not be used.
    void checkPartPath(const tn::Path& part) const;
    bool readPart(std::uint64_t position, void* data, std::uint32_t length, std::uint32_t* lengthRead);

    Record m_record;
    std::shared_ptr<Parse> m_parse;
    tn::Path m_sourcePath;
    tn::Path m_partPath;
    halvex::platform::File m_part;
    std::uint64_t m_partStart = 0;
    std::uint64_t m_partLength = 0;
    bool m_open = false;
    tnUtils::UtilValue<std::uint64_t> m_restoreLength;
    tnUtils::UtilValue<std::uint64_t> m_restorableStart;
    tnUtils::UtilValue<std::uint64_t> m_fileSize;
    std::shared_ptr<EssenceArchiveHelper> m_helper;
};
