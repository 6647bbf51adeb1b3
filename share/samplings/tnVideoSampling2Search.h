#pragma once

#include "tnVS.h"

// Completing a partial video sampling into the full standard sampling of the
// preset it describes.
namespace tnVideoSampling2 {

// The preset the sampling describes, completed with the preset's keys; the
// sampling itself is not changed. Throws tnException 0x80E06007 "No matching
// preset" when no preset fits, and lets the presets' own refusals through.
tnVS findPreset(const tnVS& sampling);

// True when the sampling holds every key of tnVS::wildcard and findPreset
// completes it; never throws a tnException.
bool hasPreset(const tnVS& sampling);

}  // namespace tnVideoSampling2
