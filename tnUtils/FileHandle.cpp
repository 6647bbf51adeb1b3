#include "FileHandle.h"

#include <unistd.h>

#include "NativeFile.h"
#include "SharedFile.h"
#include "tnException.h"

namespace tnUtils::Files {
namespace {

using halvex::platform::Creation;

Creation creationOf(std::uint32_t disposition) {
    switch (disposition) {
        case kCreateNew: return Creation::CreateNew;
        case kCreateAlways: return Creation::CreateAlways;
        case kOpenAlways: return Creation::OpenAlways;
        case kTruncateExisting: return Creation::TruncateExisting;
        default: return Creation::OpenExisting;
    }
}

}  // namespace

FileHandle::~FileHandle() { Close(); }

void FileHandle::Open(const tn::Path& path) {
    Close();
    const halvex::platform::OpenMode mode{
        (Access() & kAccessRead) != 0,      (Access() & kAccessWrite) != 0, (ShareMode() & kShareRead) != 0,
        (ShareMode() & kShareWrite) != 0, creationOf(CreationDisposition()),
    };
    std::filesystem::path native;
    const int fd = detail::toNative(path, native) ? halvex::platform::openShared(native, mode) : -1;
    if (fd < 0) throw tnException(L"Files", __LINE__, L"Unable to open file " + path.str(), TN_E_FAIL);
    m_fd = fd;
}

void FileHandle::Close() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace tnUtils::Files
