#pragma once

#include "tnFrameRateHelper.h"
#include "tnVS.h"

// Completing a partial output configuration into the preset a transfer
// writes: the configuration's wildcards are taken from the source, the result
// is matched to its preset at the rate (tnVS::matchPreset), and the preset's
// own wildcards are taken from the source again. A match that fails is logged
// (information level, under the module's log name) and the configuration is
// returned filled from the source, so a transfer is never refused here.
tnVS getMatchingPreset(const tnVS& basis, const tnVS& source, EFrameRate rate);
