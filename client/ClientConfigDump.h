#pragma once

#include "tnPath.h"
#include "tnResult.h"

// The copy of the current user's settings below "Software\Tolvern" that the
// desktop client keeps in a file every user of the machine shares, so that
// settings survive a new user profile: restored and deleted at every start,
// written again at every exit. The file is the registry dumper's
// (tnUtils::Registry::RegDumper).

// "Tolvern\Halvex\clientConfig.tnr" in the shared program data; the folder
// is made. Throws tnUtils::Storage::tnStorageException when it cannot be.
tn::Path clientConfigDumpFile();

// Writes the file's values below "Software\Tolvern" of the current user and
// nowhere else, then deletes the file whatever came of it. The dumper's
// result (a failure is logged; the registry is then used as it is).
tnResult RestoreClientConfig();
// The dumper's result; a failure (a folder that cannot be made included)
// leaves no file and is logged.
tnResult DumpClientConfig();
