/*
 * Chooses a video decoder from a source's attributes and builds it. Both public functions go
 * through rowOf, so the kind one reports is the kind the other builds. The choice itself lives in
 * the kDecoders table; createDecoder then maps the kind to a class, so a new codec needs a row
 * there and a branch below.
 */
#include "DecoderFactory.h"

#include "CDecoderEncoderDNxHD.h"
#include "CDecoderEncoderDV.h"
#include "CDecoderEncoderJ2K.h"
#include "CDecoderEncoderProRes.h"
#include "CDecoderH264.h"
#include "CDecoderMPEGVideo.h"
#include "CDecoderYUV.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnLogModule.h"

namespace {

struct DecoderRow {
    const wchar_t* family;
    DecoderKind kind;
    const wchar_t* wrapper;
};

constexpr DecoderRow kDecoders[] = {
    {L"uncompressed", DecoderKind::YUV, L"CDecoderYUV"},
    {L"dv", DecoderKind::DV, L"CDecoderDV"},
    {L"mpeg2", DecoderKind::MPEGVideo, L"CDecoderMPEGVideo"},
    {L"dnxhd", DecoderKind::DNxHD, L"CDecoderDNxHD"},
    {L"prores", DecoderKind::ProRes, L"CDecoderProRes"},
    {L"mpeg4", DecoderKind::H264, L"CDecoderH264"},
    {L"j2k", DecoderKind::J2K, L"CDecoderJ2K"},
};

// Answers a pointer into the constant table, which stays valid for the whole run, or null when no
// row fits.
const DecoderRow* rowOf(const tnVS& source) {
    namespace keys = tnAttributeKeys;
    const std::wstring family = source.getString(keys::kFamily, L"");
    for (const DecoderRow& row : kDecoders) {
        if (family != row.family) continue;
        // For the mpeg4 family the brand must be avc or XAVC as well. No later row has the same
        // family, hence the null at once instead of a further search.
        if (row.kind == DecoderKind::H264 && !source.isEqual(keys::kBrand, L"avc") &&
            !source.isEqual(keys::kBrand, L"XAVC")) {
            return nullptr;
        }
        return &row;
    }
    return nullptr;
}

}  // namespace

DecoderKind decoderKind(const tnVS& source) {
    const DecoderRow* row = rowOf(source);
    return row ? row->kind : DecoderKind::None;
}

std::unique_ptr<CDecoderEncoder> createDecoder(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                                               halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent,
                                               bool destinationIsDV) {
    const DecoderRow* row = rowOf(source);
    if (row == nullptr) return nullptr;
    if (row->kind == DecoderKind::YUV) {
        return std::make_unique<CDecoderYUV>(source, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == DecoderKind::MPEGVideo) {
        return std::make_unique<CDecoderMPEGVideo>(source, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == DecoderKind::ProRes) {
        return std::make_unique<CDecoderProRes>(source, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == DecoderKind::H264) {
        return std::make_unique<CDecoderH264>(source, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == DecoderKind::J2K) {
        return std::make_unique<CDecoderJ2K>(source, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == DecoderKind::DNxHD) {
        return std::make_unique<CDecoderDNxHD>(source, frameRate, outputCache, stopEvent, quitEvent);
    }
    if (row->kind == DecoderKind::DV) {
        // This decoder alone takes a further flag, and it is the inverse of the caller's: true
        // when the destination is not DV.
        return std::make_unique<CDecoderDV>(source, frameRate, outputCache, stopEvent, quitEvent, !destinationIsDV);
    }
    TL_WriteLog(4, tnLogModule().c_str(), L"No %s in this build of the engine", row->wrapper);
    return nullptr;
}
