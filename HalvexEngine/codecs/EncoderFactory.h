#pragma once

#include <memory>

#include "CDecoderEncoder.h"

// The video encoder for a transfer's output sampling, by its "family":
//   "dv"            DV ("Encode Video DV ")
//   "mpeg2"         MPEGVideo ("Encode Video MPG")
//   "uncompressed"  YUV ("Encode Video 10bit YUV " or "Encode Video 8bit YUV ")
//   "dnxhd"         DNxHD ("Encode Video DNxHD ")
//   "prores"        ProRes ("Encode Video ProRes ")
//   "mpeg4"         H264 ("Encode Video H264")
//   "j2k"           J2K
//   anything else   none
enum class EncoderKind { None, DV, MPEGVideo, YUV, DNxHD, ProRes, H264, J2K };

EncoderKind encoderKind(const tnVS& output);

// The depth an encoder for the output rounds every picture to (to the
// nearest step) before it does anything else with it: 8 for DV and MPEG-2,
// DNxHD's own depth; 0 for the others, which may scale, filter or code the
// deeper samples. A decoder may give pictures of that depth straight away:
// the encoder then codes the same samples.
std::int32_t encoderFirstDepth(const tnVS& output);

// A new encoder of that kind to the output sampling, owned by the caller;
// null when none fits, or while the kind's wrapper is not in this build
// (logged). The source sampling is what the encoder's pictures come from.
std::unique_ptr<CDecoderEncoder> createEncoder(const tnVS& output, const tnVS& source, EFrameRate frameRate,
                                               IOutputFrameCache* outputCache, halvex::platform::Event* stopEvent,
                                               halvex::platform::Event* quitEvent);
