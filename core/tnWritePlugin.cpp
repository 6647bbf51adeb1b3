/*
 * Stops an output from replacing an existing file when the destination's attributes forbid it, by
 * logging the path and throwing.
 */
#include "tnWritePlugin.h"

#include "FileFunctions.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"

void tnWritePlugin::checkOverwrite(const SrvrParam& destination, const tn::Path& folder, const std::wstring& fileName) {
    // With the attribute off, the file is not looked for at all, and nothing is logged here.
    if (!ServerAttributes::GetBoolValue(destination.serverAttributes, ServerAttributes::Keys::PREVENT_OVERWRITE)) {
        return;
    }
    const tn::Path full = folder + tn::Path::file(fileName);
    TL_WriteLog(7, tnLogModule().c_str(), L"Overwrite prevention is on, checking for existence of file %s", full.str());
    if (!tnUtils::Files::FileExists(full)) return;
    const std::wstring message = L"Cannot overwrite file " + full.str();
    TL_WriteLog(3, tnLogModule().c_str(), L"%s", message);
    throw tnException(__FILE__, __LINE__, message, kCannotOverwrite);
}
