#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tnPath.h"

// What a partial-restore buffer asks of an archive: is a file off line, how
// large is it, may a read outside the restorable range restore, and where is
// the restored part of a byte range.
class EssenceArchiveHelper {
public:
    virtual ~EssenceArchiveHelper() = default;

    // The part file holding the source's bytes from first on (last included),
    // as the archive retrieval wrote it; throws tnException when it is not there.
    virtual tn::Path restorePartial(const tn::Path& source, std::uint64_t first, std::uint64_t last) = 0;
    virtual bool isOffline(const tn::Path& path) = 0;
    // The archived file's size when the archive knows it.
    virtual std::optional<std::uint64_t> getSizeInfo() { return std::nullopt; }
    virtual bool canReadOutsideRange() = 0;
};

// The record the archive's helper is made from. Only the part path is used
// here: the archive reader fills it from the EDL clip's part file and leaves
// the rest empty.
struct GreywellWSAPIHelperImpl {
    struct Record {
        std::wstring first;
        std::wstring second;
        std::int32_t number = 0;
        std::wstring third;
        std::wstring fourth;
        std::wstring fifth;
        std::wstring partPath;
    };

    explicit GreywellWSAPIHelperImpl(Record record) : m_record(std::move(record)) {}
    const Record& record() const { return m_record; }

private:
    Record m_record;
};

// The archive's helper: it asks for no retrieval itself. The byte range is
// retrieved outside this system into the clip's part path; the helper expects
// the part there and fails (TN_E_FILE_CREATE) when it is missing. A file is
// off line when it is absent at its path; the archive gives no size, so the
// buffer takes every read as small and restores it.
class GreywellWSAPIHelper : public EssenceArchiveHelper {
public:
    static constexpr std::uint64_t kUnknownSize = 0x0FFFFFFFFFFFFFFFULL;

    explicit GreywellWSAPIHelper(const GreywellWSAPIHelperImpl::Record& record);

    tn::Path restorePartial(const tn::Path& source, std::uint64_t first, std::uint64_t last) override;
    bool isOffline(const tn::Path& path) override;
    std::optional<std::uint64_t> getSizeInfo() override { return kUnknownSize; }
    bool canReadOutsideRange() override { return false; }

private:
    std::shared_ptr<GreywellWSAPIHelperImpl> m_impl;
};
