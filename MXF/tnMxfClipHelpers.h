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

class MXFcdciEssenceDescriptor;
class XAVCSubDescriptor;
class tnVS;

// The picture families' coding tests and H.264 helpers (tnMxfPictureFamilies.cpp).
bool isXdcamHdCoding(const tnULRef& coding);
bool isH264Coding(const tnULRef& coding);
// The H.264 profile of a coding label; 0 (logged) for an unknown one.
std::int32_t h264ProfileFromCoding(const tnULRef& coding);
// The bit rate at 29.97 frames a second, rounded up to 100000.
std::uint32_t normalisedAvcBitRate(const MXFcdciEssenceDescriptor& descriptor, const XAVCSubDescriptor* sub);
void fillH264Attributes(const MXFcdciEssenceDescriptor& descriptor, const XAVCSubDescriptor* sub, tnVS& sampling);
