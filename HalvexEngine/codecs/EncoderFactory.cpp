/*
 * Chooses a video encoder from the output's family, builds it, and tells in advance which depth it
 * rounds pictures to. The three public functions share encoderRowOf, so kind, depth and object
 * come from the same row of kEncoders. Unlike the decoder side, the family alone decides, with no
 * look at the brand.
 */
#include "EncoderFactory.h"

#include "CDecoderEncoderDNxHD.h"
#include "CDecoderEncoderDV.h"
#include "CDecoderEncoderJ2K.h"
#include "CDecoderEncoderProRes.h"
#include "CDecoderYUV.h"
#include "CEncoderH264.h"
#include "CEncoderMPEGVideo.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnLogModule.h"

namespace {

// The depth an encoder rounds every picture to before it does anything else
// with it: none (it may filter or code the deeper samples), 8 bits, or the
// output's own depth.
constexpr std::int32_t kNoFirstDepth = 0;
// A marker, not a depth: encoderFirstDepth swaps it for the output's own bit depth before a caller
// sees it.
constexpr std::int32_t kOutputDepth = -1;

struct EncoderRow {
    const wchar_t* family;
    EncoderKind kind;
    const wchar_t* wrapper;
    std::int32_t firstDepth;
};

constexpr EncoderRow kEncoders[] = {
    {L"dv", EncoderKind::DV, L"CEncoderDV", 8},
    {L"mpeg2", EncoderKind::MPEGVideo, L"CEncoderMPEGVideo", 8},
    {L"uncompressed", EncoderKind::YUV, L"CEncoderYUV", kNoFirstDepth},
    {L"dnxhd", EncoderKind::DNxHD, L"CEncoderDNxHD", kOutputDepth},
    {L"prores", EncoderKind::ProRes, L"CEncoderProRes", kNoFirstDepth},
    // A proxy is scaled from the deeper samples.
    {L"mpeg4", EncoderKind::H264, L"CEncoderH264", kNoFirstDepth},
    {L"j2k", EncoderKind::J2K, L"CEncoderJ2K", kNoFirstDepth},
};

// The answer points into the constant table and so needs no owner; null means no row has this
// family.
const EncoderRow* encoderRowOf(const tnVS& output) {
    const std::wstring family = output.getString(tnAttributeKeys::kFamily, L"");
    for (const EncoderRow& row : kEncoders) {
        if (family == row.family) return &row;
    }
    return nullptr;
}

}  // namespace

EncoderKind encoderKind(const tnVS& output) {
    const EncoderRow* row = encoderRowOf(output);
    return row ? row->kind : EncoderKind::None;
}

std::int32_t encoderFirstDepth(const tnVS& output) {
    const EncoderRow* row = encoderRowOf(output);
    // No encoder and an encoder without a first rounding both answer 0, so 0 does not tell a
    // caller that the family is known.
    if (row == nullptr) return 0;
    // A DNxHD output with a bit depth of 10 answers 10; without that attribute it answers 0, the
    // same as no first rounding.
    if (row->firstDepth == kOutputDepth) return output.getInt(tnAttributeKeys::kBitDepth, 0);
    return row->firstDepth;
}

std::unique_ptr<CDecoderEncoder> createEncoder(const tnVS& output, const tnVS& source, EFrameRate frameRate,
                                               IOutputFrameCache* outputCache, halvex::platform::Event* stopEvent,
                                               halvex::platform::Event* quitEvent) {
    const EncoderRow* row = encoderRowOf(output);
    if (row == nullptr) return nullptr;
    if (row->kind == EncoderKind::YUV) {
        return std::make_unique<CEncoderYUV>(output, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == EncoderKind::MPEGVideo) {
        return std::make_unique<CEncoderMPEGVideo>(output, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == EncoderKind::ProRes) {
        return std::make_unique<CEncoderProRes>(output, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == EncoderKind::H264) {
        return std::make_unique<CEncoderH264>(output, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == EncoderKind::J2K) {
        return std::make_unique<CEncoderJ2K>(output, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == EncoderKind::DNxHD) {
        return std::make_unique<CEncoderDNxHD>(output, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == EncoderKind::DV) {
        // Kept as a CEncoderDV until the return, as setShiftUp is called through the concrete type
        // before the pointer becomes a CDecoderEncoder. This is the only branch that looks at
        // source: one of family dv, or one that is not interlaced, gives false.
        auto encoder = std::make_unique<CEncoderDV>(output, frameRate, outputCache, stopEvent, quitEvent);
        // An interlaced picture that did not come from DV has its first field on top.
        encoder->setShiftUp(source.isEqual(tnAttributeKeys::kScan, tnAttributeKeys::kScanInterlace) &&
                            !source.isEqual(tnAttributeKeys::kFamily, L"dv"));
        return encoder;
    }
    TL_WriteLog(4, tnLogModule().c_str(), L"No %s in this build of the engine", row->wrapper);
    return nullptr;
}
