#include "tnGXFTrack.h"

#include "TolvernLog.h"
#include "tnException.h"
#include "tnGXF.h"

std::shared_ptr<tnClip> tnGXFTrack::clipAt(std::uint32_t n) const {
    for (const auto& clip : clips())
        if (static_cast<std::uint64_t>(clip->getPosition()) + clip->getEffectiveLength() > n) return clip;
    return nullptr;
}

void tnGXFTrack::requireType(std::uint32_t wanted, const wchar_t* message) const {
    if (getType() == kUndefined)
        throw tnException(__FILE__, __LINE__, L"Attempted to read from undefined track type", kWrongTrackType);
    if (getType() != wanted) throw tnException(__FILE__, __LINE__, message, kWrongTrackType);
}

tnResult tnGXFTrack::readVideoFrame(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* length,
                                    std::uint32_t* clipLength, tnFrameInfo*) {
    requireType(kVideo, L"Attempted to read video from non-video track");
    const auto clip = clipAt(n);
    if (!clip) return kClipNotFound;
    tnEssenceAttr attr;
    clip->getEssenceAttr(attr);
    const std::uint32_t frameBytes = attr.m_FixedFrameBytes ? attr.m_FixedFrameBytes
                                     : attr.m_FrameBytes    ? attr.m_FrameBytes
                                                            : essenceAttr().m_FrameBytes;
    const std::uint32_t size = bufferSize ? bufferSize : frameBytes;
    std::uint32_t span = 0;
    std::uint32_t got = 0;
    const tnResult result = clip->readFrame(kVideo, n - clip->getPosition() + clip->getInPoint(), 0, frameBytes, size,
                                            0, 1, buffer, &span, &got);
    if (length) *length = got;
    if (clipLength) *clipLength = clip->getLength();
    return result;
}

tnResult tnGXFTrack::readAudio(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* bytes,
                               std::uint32_t* clipSpan, tnAudioTimeline&) {
    requireType(kAudio, L"Attempted to read audio from non-audio track");
    const auto clip = clipAt(n);
    if (!clip) {
        TL_WriteLog(3, L"GenericFileServerDll", L"Error track::readAudioFrame(%d) ran off end of timeline", n);
        return kEndOfTimeline;
    }
    std::uint32_t span = 0;
    std::uint32_t got = 0;
    const tnResult result = clip->readFrame(kAudio, n - clip->getPosition() + clip->getInPoint(), 0, 0, bufferSize,
                                            m_wrapper->cadenceBytes(), m_wrapper->cadence(), buffer, &span, &got);
    if (bytes) *bytes = got;
    if (clipSpan) *clipSpan = clip->getLength();
    return result;
}
