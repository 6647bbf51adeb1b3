#pragma once

#include "tnException.h"
#include "tnPath.h"

// A failed step of a save: the message names the step, the code is the result
// of the operation that failed.
TN_DECLARE_EXCEPTION_KIND(tnDatabaseSaveException);
// A catalogue newer than this configurator: it is not loaded.
TN_DECLARE_EXCEPTION_KIND(tnDatabaseTooRecentException);
// A catalogue of the 3.13 to 3.16 branch, which no upgrade starts from.
TN_DECLARE_EXCEPTION_KIND(tnDatabaseUnsupportedBranchException);

namespace ConfigurationWizard {

// A catalogue the configurator cannot work on (too recent, of an unsupported
// branch, without the partial-restore types or archive server): which file.
// Its code is 0 and its text empty; the file is what its handler reports.
class tnDatabaseInvalidException : public tnException {
public:
    explicit tnDatabaseInvalidException(tn::Path database, const tn::ThrowSite& site = tn::ThrowSite::here())
        : tnException(site.file(), site.line(), L"", 0), m_database(std::move(database)) {}

    const tn::Path& database() const { return m_database; }

private:
    tn::Path m_database;
};

}  // namespace ConfigurationWizard
