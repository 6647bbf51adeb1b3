#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "UtilValue.h"
#include "tnResult.h"

class tnClip;

// Lays out the reads of one clip as stages, each a run of frames with one
// frame status, from the long-GOP counts stored in the clip, and hands the
// track one stage position per frame request. A clip without counts is a
// single pass-through stage; long-GOP clips get pre-charge and post-charge
// runs around their transcoded head and tail, and the last one a flush of
// empty frames.
class ClipFrameManager {
public:
    // Modes of a stage.
    static constexpr std::uint32_t kModeSame = 0;
    static constexpr std::uint32_t kModeTranscode = 1;
    static constexpr std::uint32_t kModePassThrough = 2;
    // Sections of a clip.
    static constexpr std::uint32_t kSectionBody = 0;
    static constexpr std::uint32_t kSectionHead = 1;
    static constexpr std::uint32_t kSectionTail = 2;
    // Frames that flush a decoder, when the counts do not say.
    static constexpr std::uint32_t kFlushFrames = 6;

    struct Stage {
        // Internal frame indexes, inclusive.
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        // Clip frame = offset + the clip's in-point + internal index.
        std::int32_t offset = 0;
        // 0 to 9, in the order of the layout.
        std::uint32_t number = 0;
        tnResult status = 0;
        // kModeSame when the stage before has the same mode.
        std::uint32_t mode = kModeSame;
        std::uint32_t section = kSectionBody;
    };

    // The clip is not owned and must outlive the manager. Frame accurate: the
    // clip is cut at any frame, decoding from the head pre-charge on.
    ClipFrameManager(tnClip& clip, bool lastClip, bool frameAccurate);

    // Moves to the next frame; the current stage is then the first. Past the
    // last stage throws tnEndOfClipException.
    void next();

    const Stage& currentStage() const { return m_stages.front(); }
    const std::deque<Stage>& stages() const { return m_stages; }
    // Unset before the first next.
    const tnUtils::UtilValue<std::uint32_t>& internalFrameIndex() const { return m_internalFrameIndex; }
    // The clip frame of the current position.
    std::uint32_t clipFrame() const;
    // The current stage's mode when it differs from the last one handed out,
    // else kModeSame.
    std::uint32_t takeMode();

    void setServed(std::uint32_t timelineFrame) {
        m_served = true;
        m_lastRequested = timelineFrame;
    }
    bool isServed() const { return m_served; }
    std::uint32_t lastRequested() const { return m_lastRequested; }
    // The clip's source grows: its last stage stretches.
    void setOpenEnded() { m_openEnded = true; }
    bool isOpenEnded() const { return m_openEnded; }

private:
    void buildFrameAccurate();
    void buildStaged();
    void push(std::uint32_t number, tnResult status, std::uint32_t section, std::uint32_t mode, std::uint32_t count,
              std::int32_t offset);

    std::deque<Stage> m_stages;
    bool m_served = false;
    std::uint32_t m_lastRequested = 0;
    tnUtils::UtilValue<std::uint32_t> m_internalFrameIndex;
    std::uint32_t m_lastMode = kModeSame;
    tnClip& m_clip;
    bool m_lastClip;
    bool m_openEnded = false;
    // Building: the next internal index and the mode of the last stage pushed.
    std::uint32_t m_running = 0;
    std::uint32_t m_lastPushedMode = kModeSame;
};
