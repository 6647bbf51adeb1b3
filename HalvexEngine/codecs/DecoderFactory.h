#pragma once

#include <memory>

#include "CDecoderEncoder.h"

// The video decoder for a source sampling, by its "family" (and brand): the
// first row that fits.
//   "uncompressed"                  YUV
//   "dv"                            DV (told whether the destination is DV)
//   "mpeg2"                         MPEGVideo
//   "dnxhd"                         DNxHD
//   "prores"                        ProRes
//   "mpeg4" of brand "avc"/"XAVC"   H264 (other brands: none)
//   "j2k"                           J2K
//   anything else                   none
enum class DecoderKind { None, YUV, DV, MPEGVideo, DNxHD, ProRes, H264, J2K };

DecoderKind decoderKind(const tnVS& source);

// A new decoder of that kind for the source, owned by the caller; null when
// none fits (the caller reports "Failed to switch video decoder"), or while
// the kind's wrapper is not in this build (logged).
std::unique_ptr<CDecoderEncoder> createDecoder(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                                               halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent,
                                               bool destinationIsDV);
