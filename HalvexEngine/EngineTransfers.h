#pragma once

#include <memory>

#include "tnTransferRunner.h"

// The engine's transfers behind its tnTransferServer: the copy transfer
// (_transformCopy: the source plug-in's copy reader through a CReader into the
// destination plug-in's copy writer), the process-wide progress messenger's
// callback holder, and the flattened and EDL transfers (not built yet: they
// log and answer 0x80004001).
std::unique_ptr<tnTransferRunner> makeEngineTransfers();
