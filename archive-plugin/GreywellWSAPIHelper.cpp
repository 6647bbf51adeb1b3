/*
 * Answers a partial-restore request with the part path from the record, provided a file already
 * exists there; the source and the byte range do not affect the answer. Off-line state is likewise
 * decided by file existence alone.
 */
#include "EssenceArchiveHelper.h"
#include "FileFunctions.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnResult.h"

GreywellWSAPIHelper::GreywellWSAPIHelper(const GreywellWSAPIHelperImpl::Record& record)
    : m_impl(std::make_shared<GreywellWSAPIHelperImpl>(record)) {}

tn::Path GreywellWSAPIHelper::restorePartial(const tn::Path& source, std::uint64_t, std::uint64_t) {
    const tn::Path part(m_impl->record().partPath, tn::Path::eFile);
    TL_WriteLog(7, tnLogModule().c_str(), L"Greywell partial restore for [%s] at [%s]", source.str(), part.str());
    if (!part.str().empty() && tnUtils::Files::FileExists(part)) {
        TL_WriteLog(7, tnLogModule().c_str(), L"Greywell restored file is present");
        return part;
    }
    // An empty part path lands here too, without a disk lookup, because the emptiness test comes
    // first.
    TN_THROW(tnException, L"PerformPartialRetrieval succeeded but file wasn't created at \"" + part.str() + L"\"",
             TN_E_FILE_CREATE);
}

bool GreywellWSAPIHelper::isOffline(const tn::Path& path) { return !tnUtils::Files::FileExists(path); }
