#pragma once

#include <memory>

#include "tnTransferRunner.h"

// The engine's transfers behind its tnTransferServer: the copy transfer
// (_transformCopy: the source plug-in's copy reader through a CReader into the
// destination plug-in's copy writer), the flattened transfer
// (FlattenedTransfer.h), the EDL transfer (EDLTransfer.h) and the
// process-wide progress messenger's callback holder.
std::unique_ptr<tnTransferRunner> makeEngineTransfers();
