/*
 * Compares each source file with each destination as a file, not as text, and stops at the first
 * pair that is the same file. Paths are turned into native ones first.
 */
#include "TransferChecks.h"

#include <filesystem>
#include <system_error>

#include "FileInfo.h"
#include "NativePath.h"
#include "TolvernLog.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"

tnResult refuseSourceAsDestination(const SrvrParam& source, const std::vector<tn::Path>& destinations) {
    for (const SrvrParam::FileEntry& entry : source.sourceFiles()) {
        std::error_code error;
        const std::filesystem::path read = halvex::platform::nativePath(entry.path, error);
        // An unresolved source is passed over, not refused: the result stays 0 unless another pair
        // matches.
        if (error) continue;
        for (const tn::Path& destination : destinations) {
            const std::filesystem::path written = halvex::platform::nativePath(destination, error);
            if (error || !halvex::platform::sameFile(read, written)) continue;
            TL_WriteLog(3, tnLogModule().c_str(),
                        L"Destination \"%s\" is the source file \"%s\": refusing the transfer", destination,
                        entry.path);
            return tnEssenceFile::kSameFile;
        }
    }
    return TN_S_OK;
}
