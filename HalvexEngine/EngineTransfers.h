#pragma once

#include <memory>

#include "tnTransferRunner.h"

// The engine's transfers behind its tnTransferServer: the copy transfer
// (_transformCopy: the source plug-in's copy reader through a CReader into the
// destination plug-in's copy writer), the process-wide progress messenger's
// callback holder, the EDL transfer (EDLTransfer.h), and the flattened
// transfer (not built yet: it logs and answers 0x80004001).
std::unique_ptr<tnTransferRunner> makeEngineTransfers();
