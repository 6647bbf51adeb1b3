#include "CatalogueConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "StringUtilities.h"

namespace ConfigurationWizard {

const tnUtils::Delays::Delay kCatalogueBusyWait{L"KXRConfig.CatalogueBusyWait", std::chrono::seconds(30)};

namespace {

constexpr mode_t kOwnerAndGroup = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP;

// Makes a missing file empty with the owner's and group's access only, whatever
// the process's umask; takes other users' access from an existing one. A file
// that cannot be made or changed is left to SQLite's open to report.
void restrictAccess(const std::string& file) {
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerAndGroup);
    if (made >= 0) {
        ::fchmod(made, kOwnerAndGroup);
        ::close(made);
        return;
    }
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IRWXO)) {
        ::chmod(file.c_str(), status.st_mode & 07770);
    }
}

}  // namespace

int createRestrictedFile(const std::string& file) {
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerAndGroup);
    if (made >= 0 && ::fchmod(made, kOwnerAndGroup) != 0) {
        const int error = errno;
        ::close(made);
        errno = error;
        return -1;
    }
    return made;
}

int CatalogueConnection::open(const std::wstring& file) {
    restrictAccess(tnUtils::Strings::ToNarrow(file));
    const int opened = HalvexSQL::DataBase::open(file);
    if (opened == SQLITE_OK) {
        const auto wait = kCatalogueBusyWait.get().count();
        sqlite3_busy_timeout(connection(),
                             static_cast<int>(std::min<long long>(wait, std::numeric_limits<int>::max())));
    }
    return opened;
}

}  // namespace ConfigurationWizard
