#pragma once

#include "tnException.h"

// A failed step of a save: the message names the step, the code is the result
// of the operation that failed.
TN_DECLARE_EXCEPTION_KIND(tnDatabaseSaveException);
// A catalogue newer than this configurator: it is not loaded.
TN_DECLARE_EXCEPTION_KIND(tnDatabaseTooRecentException);
// A catalogue of the 3.13 to 3.16 branch, which no upgrade starts from.
TN_DECLARE_EXCEPTION_KIND(tnDatabaseUnsupportedBranchException);
