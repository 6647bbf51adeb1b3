#pragma once

#include <string>

#include "tnResult.h"

class tnTransformXMLReader;

// Runs the bound job's transfer without a control server, its callbacks
// logged by a tnTransferCBStandalone. The result is the transfer's, or E_FAIL
// when the transfer succeeded but an error line (level 3 or lower) was
// logged at any time since the process started; warnings do not count.
tnResult runStandaloneJob(const tnTransformXMLReader& job);

// Job mode: reads, parses and binds the job file and runs it; the first
// failing step's result (logged by that step).
tnResult runJobFile(const std::wstring& path);
