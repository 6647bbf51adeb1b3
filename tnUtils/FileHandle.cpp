/*
 * Opens a file on the terms a derived kind reports and holds it until Close or destruction. Open
 * reads those terms through virtual calls, so it needs a fully constructed kind. m_file is set
 * only after a successful open, and null means closed.
 */
#include "FileHandle.h"

#include "NativeFile.h"
#include "SharedFile.h"
#include "tnException.h"

namespace tnUtils::Files {
namespace {

using halvex::platform::Creation;

Creation creationOf(std::uint32_t disposition) {
    switch (disposition) {
        case kCreateNew:
            return Creation::CreateNew;
        case kCreateAlways:
            return Creation::CreateAlways;
        case kOpenAlways:
            return Creation::OpenAlways;
        case kTruncateExisting:
            return Creation::TruncateExisting;
        default:
            return Creation::OpenExisting;
    }
}

}  // namespace

FileHandle::~FileHandle() { Close(); }

void FileHandle::Open(const tn::Path& path) {
    // The old file goes first, or its own share rules could refuse a reopen of the same file.
    Close();
    const halvex::platform::OpenMode mode{
        (Access() & kAccessRead) != 0,    (Access() & kAccessWrite) != 0,    (ShareMode() & kShareRead) != 0,
        (ShareMode() & kShareWrite) != 0, creationOf(CreationDisposition()),
    };
    std::filesystem::path native;
    std::error_code error;
    halvex::platform::File file;
    // A path that does not convert leaves file closed, so both failures reach the same throw.
    if (detail::toNative(path, native)) file = halvex::platform::openShared(native, mode, error);
    if (!file) TN_THROW(tnException, L"Unable to open file " + path.str(), TN_E_FAIL);
    m_file = std::make_unique<halvex::platform::File>(std::move(file));
}

void FileHandle::Close() { m_file.reset(); }

const halvex::platform::File& FileHandle::Native() const {
    static const halvex::platform::File closed;
    return m_file ? *m_file : closed;
}

}  // namespace tnUtils::Files
