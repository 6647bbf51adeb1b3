#include "ClipTranscodeCalculator.h"

#include <algorithm>

#include "tnClip.h"
#include "tnException.h"

ClipTranscodeCalculator::ClipTranscodeCalculator(tnClip& clip, MPEGLib::ILongGOPFrameInformationSource& source)
    : m_clip(clip), m_source(source), m_inPoint(clip.getInPoint() + source.firstFrameOffset()) {}

std::uint32_t ClipTranscodeCalculator::preCharge(std::uint32_t frame) {
    const auto key =
        m_source.isKeyFrame(frame) ? std::optional<std::uint32_t>(frame) : m_source.previousKeyFrame(frame);
    if (!key) TN_THROW(tnException, L"Unable to transcode clip", kCannotTranscode);
    // Two GOPs back: the pictures after an open GOP's key frame refer into the
    // GOP before it.
    if (*key != 0) {
        if (const auto before = m_source.previousKeyFrame(*key)) return frame - *before;
    }
    return frame;
}

std::uint32_t ClipTranscodeCalculator::postCharge(std::uint64_t from) {
    // Only frames the source has: a clip that runs to (or past) its end gets
    // none, where a wrapped count would send reads beyond it.
    const std::uint64_t count = m_source.frameCount();
    return count > from ? static_cast<std::uint32_t>(std::min<std::uint64_t>(kPostChargeFrames, count - from)) : 0;
}

void ClipTranscodeCalculator::calculate() {
    const std::uint32_t i = m_inPoint;
    const std::uint32_t n = m_clip.getLength();
    // The head runs from the in-point to the first key frame the body can
    // start at: the next key frame, or the one after it when that opens its
    // GOP onto the frames before it.
    std::uint64_t head = n;
    if (const auto k1 = m_source.nextKeyFrame(i)) {
        if (m_source.isOpenGop(*k1)) {
            const auto k2 = m_source.nextKeyFrame(*k1 + 1);
            if (k2 && std::uint64_t{*k2} < std::uint64_t{i} + n) head = *k2 - i;
        } else {
            head = *k1 - i;
        }
    }
    const auto h = static_cast<std::uint32_t>(std::min<std::uint64_t>(head, n));
    m_clip.setHeadTranscode(h);
    if (h > 0) {
        m_clip.setHeadPreCharge(preCharge(i));
        m_clip.setHeadPostCharge(postCharge(std::uint64_t{i} + h));
    }

    if (tnClip::isRecordingState(m_clip.getRecordState())) {
        if (h > 0 && h < n) m_clip.setBodyPreCharge(preCharge(h + i));
        return;
    }
    if (h >= n) return;
    if (h != 0) m_clip.setBodyPreCharge(preCharge(h + i));
    calculateTail();
    if (!m_clip.getTailStart().isSet()) return;
    const std::uint32_t tailStart = m_clip.getTailStart().get();
    const std::uint32_t tailLength = m_clip.getTailLength();
    if (tailLength != 0) {
        m_clip.setTailPreCharge(preCharge(tailStart + i));
        m_clip.setTailPostCharge(postCharge(std::uint64_t{i} + tailStart + tailLength));
    }
    m_clip.setBodyPostCharge(postCharge(std::uint64_t{i} + tailStart));
}

void ClipTranscodeCalculator::calculateTail() {
    const std::uint32_t i = m_inPoint;
    const std::uint32_t n = m_clip.getLength();
    const std::uint32_t last = n + i - 1;
    // A clip that ends just before a key frame cuts cleanly.
    if (!m_source.isLastFrame(last) && m_source.isKeyFrame(n + i)) return;
    const auto key = m_source.isKeyFrame(last) ? std::optional<std::uint32_t>(last) : m_source.previousKeyFrame(last);
    if (!key) TN_THROW(tnException, L"Unable to transcode clip", kCannotTranscode);
    if (*key < i) return;
    m_clip.setTailStart(*key - i);
}
