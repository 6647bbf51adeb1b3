#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "ClipFrameManager.h"
#include "tnCache.h"
#include "tnClip.h"
#include "tnEssenceAttr.h"
#include "tnFrameInfo.h"
#include "tnResult.h"

class tnAttributes;
class tnAudioTimeline;

// One video, audio or data strand of a composition: clips laid end to end on
// the track's timeline, the essence attributes of the strand, and the reads
// that turn timeline frame n into a read of the right clip at the right clip
// frame. Video goes through a frame manager per clip (long-GOP pre-charge and
// post-charge around cuts); audio gathers one read unit (one frame, or five
// at 29.97 and 59.94) across clip boundaries with the clips' automation.
//
// Timeline arithmetic: a clip covers the timeline frames from its position to
// position + span - 1; a clip frame is timeline frame - position + in-point.
// A track is read by one thread at a time.
class tnTrack {
public:
    using ClipList = std::list<std::shared_ptr<tnClip>>;

    static constexpr std::uint32_t kUndefined = 0;
    static constexpr std::uint32_t kVideo = 3;
    static constexpr std::uint32_t kAudio = 4;
    static constexpr std::uint32_t kData = 5;

    static constexpr tnResult kWrongTrackType = TN_E_INVALID_TRACK_NUMBER;
    static constexpr tnResult kEndOfTimeline = TN_E_END_OF_TRACK;
    static constexpr tnResult kGapInTimeline = TN_E_TIMELINE_GAP;
    static constexpr tnResult kReadFailed = TN_E_READ;
    static constexpr tnResult kNoVideo = TN_E_VIDEO_READ;
    static constexpr tnResult kNoAttributes = TN_E_SOURCE_VALIDATE;
    static constexpr tnResult kMixedSampling = TN_E_MIXED_SAMPLING;
    static constexpr tnResult kRecordingFinished = TN_S_RECORDING_FINISHED;
    // Open-ended audio that ended after 1 to 4 frames of a five-frame unit.
    static constexpr tnResult kEndOfAudioFile = TN_S_STOPPED;

    // "ASPECT4x3", "ASPECT16x9", "ASPECT221_1" or "ASPECT_UNDEF" for an aspect code.
    static const wchar_t* aspectName(std::int32_t aspect);

    tnTrack() = default;
    tnTrack(const tnTrack&) = delete;
    tnTrack& operator=(const tnTrack&) = delete;
    virtual ~tnTrack();

    // The reads check the track's type first: an undefined type, or video or
    // audio asked of another type, throws tnException kWrongTrackType.

    // The frame of the clip under timeline frame n; no bytes from the clip
    // give a two-byte frame of zeros. Past the last clip throws tnException
    // kEndOfTimeline.
    virtual tnResult readData(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* length,
                              std::uint32_t* clipLength);
    // The audio read unit starting at timeline frame n, gathered across clips,
    // with the clips' automation for it appended to record (whose format the
    // track sets). clipSpan receives the span of the last clip read.
    virtual tnResult readAudio(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* bytes,
                               std::uint32_t* clipSpan, tnAudioTimeline& record);
    // The next frame of the clip frame manager's layout for timeline frame n;
    // bufferSize 0 lets the track work it out. The result is the frame status
    // (tnFrameStatus) on success.
    virtual tnResult readVideoFrame(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* length,
                                    std::uint32_t* clipLength, tnFrameInfo* info);
    virtual std::wstring dump() const;
    // Makes the clip at the position current, with a new frame manager.
    virtual void startClip(ClipList::iterator clip);
    // Takes the aspect when the track has none.
    virtual void adoptAspect(const tnEssenceAttr& attr);

    void addClip(std::shared_ptr<tnClip> clip) { m_clips.push_back(std::move(clip)); }
    // Inserts the clip before the one at the index (0 first; past the end: last).
    void insertClip(std::size_t index, std::shared_ptr<tnClip> clip);
    // Puts the clip in place of the one at the index; false when there is none.
    bool replaceClip(std::size_t index, std::shared_ptr<tnClip> clip);
    // Last clip's position + effective length (0 without clips); an open
    // length (-1) on the last clip leaves it unchanged.
    void updateLength();
    // The clip at the index, null past the end; the cursor stays on it.
    std::shared_ptr<tnClip> getClip(std::uint32_t index);
    // The first clip; the cursor moves past it.
    std::shared_ptr<tnClip> firstClip();
    // The clip at the cursor, which moves on; null at the end.
    std::shared_ptr<tnClip> nextClip();
    // The last clip; the cursor stays on it.
    std::shared_ptr<tnClip> lastClip();
    // Puts the cursor on the first clip, so nextClip gives it.
    void rewindClips() { m_cursor = m_clips.begin(); }
    bool getAttributes(tnAttributes& sampling) const;
    bool getEssenceAttr(tnEssenceAttr& attr) const;
    // -1 without clips, else the last clip's.
    std::int32_t getRecordState() const;
    void setRecordState(std::int32_t state);
    // Checks every clip of a video track against the track's attributes (the
    // first clip's when the track has none): kMixedSampling when any differs.
    tnResult validateClips();
    // Stable, by timeline position.
    void sortClips();
    // A single-clip track cut frame accurately: the clip's head pre-charge and
    // tail post-charge. E_FAIL for other tracks or once reading started.
    tnResult frameInfo(bool enable, std::uint32_t* headPreCharge, std::uint32_t* tailPostCharge);
    // Cuts the clips to the timeline range (see MultiClipSubClipper); throws
    // its tnException. Reading starts again from the first clip.
    void subclip(std::uint32_t inPoint, std::int32_t length, bool openEnded);

    std::uint32_t getType() const { return m_type; }
    void setType(std::uint32_t type) { m_type = type; }
    std::uint32_t getLength() const { return m_length; }
    const ClipList& clips() const { return m_clips; }
    std::size_t clipCount() const { return m_clips.size(); }
    tnEssenceAttr& essenceAttr() { return m_attr; }
    const tnEssenceAttr& essenceAttr() const { return m_attr; }
    // Null until the first video read, frameInfo or startClip.
    const ClipFrameManager* frameManager() const { return m_frameManager.get(); }
    // The samples of each frame of a five-frame audio unit, by the cadence
    // rule (entry k holds frame (k - 1) mod 5); all 0 until first needed.
    const std::array<std::uint32_t, 5>& audioCadence() const { return m_cadence; }

protected:
    // Adds to the read's record the clip's automation and joins of the
    // frames read (bytes of them): a join only where a clip starts.
    void appendTimeline(const tnClip& clip, std::uint32_t offset, std::uint32_t frames, std::uint32_t bytes,
                        tnAudioTimeline& record) const;
    // A frame read (read, into buffer, its length in length) under a range
    // request (tnFrameSourceRange.h): a range its reader named goes to info,
    // or is read in after all when the frame came out other than those bytes.
    tnResult readNamingRange(void* buffer, std::uint32_t bufferSize, std::uint32_t* length, tnFrameInfo& info,
                             const std::function<tnResult()>& read);

private:
    void checkType(std::uint32_t wanted) const;
    tnResult resolve(ClipList::iterator clip);
    ClipList::iterator clipAt(std::uint32_t frame);
    std::uint32_t videoBufferSize(tnClip& clip);
    tnResult readRepeat(tnClip& clip, std::uint32_t wanted, std::uint8_t* buffer, std::uint32_t* length,
                        std::uint32_t* clipLength);
    void swapAudio(tnClip& clip, std::uint8_t* data, std::uint32_t bytes) const;
    void makeCadence();
    // Samples before frame i of an audio read unit.
    std::uint32_t samplesBefore(std::uint32_t i) const;

    std::uint32_t m_type = kUndefined;
    std::uint32_t m_length = 0;
    tnEssenceAttr m_attr;
    ClipList m_clips;
    ClipList::iterator m_cursor = m_clips.end();
    const tnClip* m_repeatClip = nullptr;
    tnCache m_cache;
    std::array<std::uint32_t, 5> m_cadence{};
    ClipList::iterator m_current = m_clips.end();
    std::unique_ptr<ClipFrameManager> m_frameManager;
    bool m_frameAccurate = false;
    // The file of the last range named, held so that the descriptor handed
    // over with it stays open until the next.
    std::shared_ptr<const tnFrameSourceFile> m_rangeSource;
};

// The "family" text of the track's sampling; empty when it has none.
std::wstring familyAttribute(const tnTrack& track);
