/*
 * Turns the head, body and tail counts of a clip into a queue of stages and then walks it one
 * internal frame at a time. The constructor reads the counts once and picks one of two layouts;
 * both go through push, which numbers the frames without gaps. next advances the index and drops a
 * stage once it is passed, while clipFrame and takeMode look at the stage in front. Hence the
 * counts have to be in the clip before construction, and next has to come before clipFrame.
 */
#include "ClipFrameManager.h"

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnClip.h"
#include "tnException.h"
#include "tnFrameStatus.h"
#include "tnLogModule.h"
#include "tnVS.h"

namespace tnFrameStatus {

const wchar_t* name(tnResult status) {
    switch (status) {
        case TN_S_OK:
            return L"Normal";
        case TN_S_PRECHARGE:
            return L"Pre-charge";
        case TN_S_POSTCHARGE:
            return L"Post-charge";
        case TN_S_POSTCHARGE_NOT_READ:
            return L"Post-charge(no essence)";
        default:
            return L"Unknown";
    }
}

}  // namespace tnFrameStatus

namespace {

[[noreturn]] void throwEndOfClip(const std::wstring& text, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnEndOfClipException, L"Run off end of clip (" + text + L")", TN_E_SUBCLIP_OUT_OF_BOUNDS);
}

// A missing GOP length reads as 0, and both 0 and 1 count as not long-GOP.
bool isLongGop(const tnVS& sampling) { return sampling.getInt(tnAttributeKeys::kMpegMaxGopLength, 0) > 1; }

}  // namespace

ClipFrameManager::ClipFrameManager(tnClip& clip, bool lastClip, bool frameAccurate)
    : m_clip(clip), m_lastClip(lastClip) {
    tnVS sampling;
    m_clip.getVideoSampling(sampling);
    // The frame-accurate request matters for long-GOP sampling alone; other clips get the staged
    // layout either way.
    if (frameAccurate && isLongGop(sampling)) {
        buildFrameAccurate();
    } else {
        buildStaged();
    }
}

void ClipFrameManager::push(std::uint32_t number, tnResult status, std::uint32_t section, std::uint32_t mode,
                            std::uint32_t count, std::int32_t offset) {
    // With a count of 0 the inclusive end would fall below the start, or wrap around when
    // m_running is 0.
    if (count == 0) return;
    Stage stage;
    stage.start = m_running;
    stage.end = m_running + count - 1;
    stage.offset = offset;
    stage.number = number;
    stage.status = status;
    // Compared with the mode the previous push asked for, not with the stored one, which may
    // already be kModeSame.
    stage.mode = mode == m_lastPushedMode ? kModeSame : mode;
    stage.section = section;
    m_stages.push_back(stage);
    m_lastPushedMode = mode;
    m_running += count;
}

void ClipFrameManager::buildFrameAccurate() {
    using namespace tnFrameStatus;
    const std::uint32_t preCharge = m_clip.getHeadPreCharge();
    // One offset serves all three stages: with a pre-charge of 12 and an in-point of 100, index 0
    // reads clip frame 88 and index 12 reads frame 100.
    const auto offset = -static_cast<std::int32_t>(preCharge);
    push(1, TN_S_PRECHARGE_H264, kSectionHead, kModeSame, preCharge, offset);
    push(4, TN_S_OK, kSectionBody, kModeSame, m_clip.getLength(), offset);
    const std::uint32_t postCharge =
        m_clip.getTailStart().isSet() && m_clip.getTailPostCharge() != 0 ? m_clip.getTailPostCharge() : kFlushFrames;
    push(4, TN_S_POSTCHARGE, kSectionTail, kModeSame, postCharge, offset);
}

void ClipFrameManager::buildStaged() {
    using namespace tnFrameStatus;
    std::int32_t offset = 0;
    const std::uint32_t headTranscode = m_clip.getHeadTranscode();
    const std::uint32_t headPostCharge = m_clip.getHeadPostCharge();
    if (headTranscode != 0 || m_clip.getHeadPreCharge() != 0) {
        // A frame read just to feed or flush the decoder uses up an index without advancing the
        // clip, so the offset falls by each such count. With head counts of 12, 5 and 6 and a body
        // pre-charge of 17 it goes from -12 to -18 to -35; the body then starts at index 12 + 5 +
        // 6 + 17 = 40, which is 5 frames after the in-point.
        offset -= static_cast<std::int32_t>(m_clip.getHeadPreCharge());
        push(0, TN_S_PRECHARGE, kSectionHead, kModeTranscode, m_clip.getHeadPreCharge(), offset);
        push(1, TN_S_OK, kSectionHead, kModeTranscode, headTranscode, offset);
        push(2, TN_S_POSTCHARGE, kSectionHead, kModeTranscode, headPostCharge, offset);
    }

    offset -= static_cast<std::int32_t>(headPostCharge);
    const std::uint64_t effectiveLength = m_clip.getEffectiveLength();
    const std::uint32_t tailLength = m_clip.getTailLength();
    std::uint32_t body = 0;
    // Summed in 64 bits and tested before the subtraction, which would wrap otherwise. With a head
    // of 10 and a tail of 8 in 15 frames, the body stays 0 and its stages are left out.
    if (std::uint64_t{headTranscode} + tailLength > effectiveLength) {
        TL_WriteLog(6, tnLogModule().c_str(),
                    L"Calculated number of frames to transcode exceeds duration of clip, transcode whole clip");
    } else {
        body = static_cast<std::uint32_t>(effectiveLength - headTranscode - tailLength);
    }
    if (body != 0) {
        offset -= static_cast<std::int32_t>(m_clip.getBodyPreCharge());
        // After a transcoded head this stage stores kModeSame, so the switch to pass-through comes
        // with stage 4; the tail's first stage then switches back.
        push(3, TN_S_PRECHARGE, kSectionBody, kModeTranscode, m_clip.getBodyPreCharge(), offset);
        push(4, TN_S_OK, kSectionBody, kModePassThrough, body, offset);
        push(5, TN_S_POSTCHARGE, kSectionBody, kModePassThrough, m_clip.getBodyPostCharge(), offset);
        offset -= static_cast<std::int32_t>(m_clip.getBodyPostCharge());
    }

    if (tailLength != 0) {
        offset -= static_cast<std::int32_t>(m_clip.getTailPreCharge());
        push(6, TN_S_PRECHARGE, kSectionTail, kModeTranscode, m_clip.getTailPreCharge(), offset);
        push(7, TN_S_OK, kSectionTail, kModeTranscode, tailLength, offset);
        push(8, TN_S_POSTCHARGE, kSectionTail, kModeTranscode, m_clip.getTailPostCharge(), offset);
    }

    // The decoder of an MPEG long-GOP stream holds frames back; empty frames
    // after the clip's last coded one flush them out.
    tnVS sampling;
    m_clip.getVideoSampling(sampling);
    const std::wstring family = sampling.getString(tnAttributeKeys::kFamily, L"");
    const bool tailSet = m_clip.getTailStart().isSet();
    // For a clip in a recording state, being the last one is not enough: its tail start has to be
    // set.
    if ((family == L"mpeg2" || family == L"mpeg4") && isLongGop(sampling) && (tailSet || m_lastClip) &&
        (!tnClip::isRecordingState(m_clip.getRecordState()) || tailSet)) {
        push(9, TN_S_POSTCHARGE_NOT_READ, kSectionBody, kModeSame, kFlushFrames, offset);
    }
}

void ClipFrameManager::next() {
    if (m_stages.empty()) throwEndOfClip(L"no transcoding stages");
    if (m_internalFrameIndex.isSet()) {
        m_internalFrameIndex.add(1);
    } else {
        m_internalFrameIndex.set(0);
    }
    const std::uint32_t index = m_internalFrameIndex.get();
    if (index <= m_stages.front().end) return;
    // A growing clip stays in its last stage.
    if (m_openEnded && m_stages.size() == 1) return;
    // Saved for the message, since pop_front destroys the stage. Dropping one stage is enough, as
    // push stores none without frames and the index moves by one.
    const std::uint32_t end = m_stages.front().end;
    m_stages.pop_front();
    if (m_stages.empty()) {
        throwEndOfClip(L"not in record, m_internalFrameIndex(" + std::to_wstring(index) +
                       L") > endInternalFrameNumber(" + std::to_wstring(end) + L") and no transcoding stages");
    }
}

std::uint32_t ClipFrameManager::clipFrame() const {
    // In 32-bit two's complement: a pre-charge may reach before the in-point
    // into frames the source numbers from its own origin.
    return static_cast<std::uint32_t>(currentStage().offset) + m_clip.getInPoint() + m_internalFrameIndex.get();
}

// Has to be asked while the stage that starts a new mode is in front: the stages after it with the
// same mode hold kModeSame, so they do not report a change that was not taken.
std::uint32_t ClipFrameManager::takeMode() {
    const std::uint32_t mode = currentStage().mode;
    if (mode == kModeSame || mode == m_lastMode) return kModeSame;
    m_lastMode = mode;
    return mode;
}
