#pragma once

#include <cstdint>

#include "tnFrameRateHelper.h"
#include "tnUL.h"

class MXFwaveEssenceDescriptor;

// Label tests and small conversions shared by the clip-information and
// picture-sampling code of the parser.

// True when the label is the dictionary's entry (the lookup's result).
bool mxfIs(const tnUL& label, ul::Id id);
bool mxfIs(const tnULRef* ref, ul::Id id);
// 1 (big-endian) for AIFF sound, else 2.
std::int32_t waveByteOrder(const MXFwaveEssenceDescriptor& descriptor);
