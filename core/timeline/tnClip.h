#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "UtilValue.h"
#include "tnAudioTimeline.h"
#include "tnEssenceAttr.h"
#include "tnFrameRateHelper.h"
#include "tnMarkers.h"
#include "tnResult.h"

class tnAttributes;
class tnCodec;
struct tnAssetCell;

// Read options a container reader hands its wrapper through a clip: an
// optional 64-bit and an optional 32-bit value whose meaning is the wrapper's.
struct tnWrapperReadOptions {
    tnUtils::UtilValue<std::uint64_t> first;
    tnUtils::UtilValue<std::uint32_t> second;
};

// One piece of a track's timeline: frames in-point to in-point + length - 1 of
// some source, placed at a timeline position. A clip with a repeat count shows
// its single frame that many times. Source clips read real media; clips
// without media (black, graphics, references) derive from tnDumbClip.
//
// For long-GOP sources the transcode calculator fills the counts of frames to
// decode only (pre-charge, post-charge) and to re-encode (transcode) at the
// clip's head, body and tail, and the frame manager lays its reads out from
// them. A clip is used by one thread at a time.
class tnClip {
public:
    tnClip() = default;
    // Copies every field, the audio timeline included.
    tnClip(const tnClip&) = default;
    tnClip& operator=(const tnClip&) = delete;
    virtual ~tnClip() = default;

    virtual void setInPoint(std::uint32_t inPoint) { m_inPoint = inPoint; }
    virtual std::uint32_t getInPoint() const { return m_inPoint; }
    virtual void setLength(std::uint32_t length) { m_length = length; }
    // Reads clip frame clipFrame (audio: the read unit it starts) into buffer,
    // at most bufferSize bytes; bytesRead receives what was read. clipLength
    // comes in as the clip's span and goes out changed when the source grew.
    virtual tnResult readFrame(std::uint32_t trackType, std::uint32_t clipFrame, std::uint64_t startOffset,
                               std::uint32_t frameSizeHint, std::uint32_t bufferSize, std::uint32_t trackFrameBytes,
                               std::uint32_t framesPerUnit, void* buffer, std::uint32_t* clipLength,
                               std::uint32_t* bytesRead) = 0;
    // A description for the track's dump.
    virtual std::wstring dump(std::uint32_t trackType) const;
    virtual tnResult setPath(const std::wstring& folder, const std::wstring& fileName) = 0;
    virtual tnResult setFilePath(const std::wstring& path);
    virtual bool close() = 0;
    // A new copy of the clip, or null for kinds that cannot be copied.
    virtual std::shared_ptr<tnClip> clone() const;
    virtual void setStartOffset(std::uint64_t offset) = 0;
    virtual bool validateMedia(EFrameRate rate) = 0;
    virtual bool getVideoSampling(tnAttributes& sampling) = 0;
    virtual bool getEssenceAttr(tnEssenceAttr& attr) = 0;
    // 1 or -1 while the source is still being recorded.
    virtual std::int32_t getRecordState() = 0;
    virtual std::int32_t testRecordState() = 0;
    virtual void setRecordState(std::int32_t state);
    virtual std::uint32_t getHeadValue() const { return 0; }
    virtual std::uint32_t getTailValue() const { return 0; }
    virtual void setWrapperValue(const tnWrapperReadOptions& options);
    virtual std::uint32_t getLength() const { return m_length; }
    // Called for every clip of a track before its first video read.
    virtual void prepare() {}
    // Called when video reading leaves the clip.
    virtual void endOfClip() {}
    // Gives a clip over a wrapper the codec (or index) to read with; the clip
    // kinds without one answer E_NOTIMPL.
    virtual tnResult setIndex(tnCodec* codec);

    static bool isRecordingState(std::int32_t state) { return state == 1 || state == -1; }

    // Timeline frames the clip fills: the repeat count when it has one, else
    // the length.
    std::uint32_t getEffectiveLength() const { return m_repeatCount != 0 ? m_repeatCount : getLength(); }
    // Changes what getEffectiveLength answers: the repeat count of a repeated
    // clip, else the length.
    void setEffectiveLength(std::uint32_t frames);
    // Timeline frames a read walks over: length × repeat count for a repeated
    // clip (held to 32 bits), else the length.
    std::uint32_t getSpan() const;
    // Frames from the tail start to the end; 0 without a tail.
    std::uint32_t getTailLength() const;

    std::uint64_t getStartOffset() const { return m_startOffset; }
    std::uint32_t getPosition() const { return m_position; }
    void setPosition(std::uint32_t position) { m_position = position; }
    std::uint32_t getRepeatCount() const { return m_repeatCount; }
    void setRepeatCount(std::uint32_t count) { m_repeatCount = count; }
    EFrameRate getFrameRate() const { return m_frameRate; }
    void setFrameRate(EFrameRate rate) { m_frameRate = rate; }
    const std::wstring& getSource() const { return m_source; }
    void setSource(const std::wstring& source) { m_source = source; }
    const std::wstring& getName() const { return m_name; }
    void setName(const std::wstring& name) { m_name = name; }
    std::uint32_t getFrameSizeHint() const { return m_frameSizeHint; }
    void setFrameSizeHint(std::uint32_t bytes) { m_frameSizeHint = bytes; }
    bool isValidated() const { return m_validated; }
    void setValidated(bool validated) { m_validated = validated; }
    bool isOpenEnded() const { return m_openEnded; }
    void setOpenEnded(bool openEnded) { m_openEnded = openEnded; }
    tnAudioTimeline& audioTimeline() { return m_audioTimeline; }
    const tnAudioTimeline& audioTimeline() const { return m_audioTimeline; }
    // The track of the source the clip reads, 0 the first.
    std::uint8_t getSourceTrack() const { return m_sourceTrack; }
    void setSourceTrack(std::uint8_t track) { m_sourceTrack = track; }
    // The clip's constant audio gain (0x20000000 is unity); unset when its
    // maker gave none. Its gain points are those of the audio timeline.
    const tnUtils::UtilValue<std::uint32_t>& getConstantGain() const { return m_constantGain; }
    void setConstantGain(std::uint32_t gain) { m_constantGain.set(gain); }

    // The long-GOP counts (see ClipTranscodeCalculator).
    std::uint32_t getHeadPreCharge() const { return m_headPreCharge; }
    void setHeadPreCharge(std::uint32_t frames) { m_headPreCharge = frames; }
    std::uint32_t getHeadTranscode() const { return m_headTranscode; }
    void setHeadTranscode(std::uint32_t frames) { m_headTranscode = frames; }
    std::uint32_t getHeadPostCharge() const { return m_headPostCharge; }
    void setHeadPostCharge(std::uint32_t frames) { m_headPostCharge = frames; }
    const tnUtils::UtilValue<std::uint32_t>& getTailStart() const { return m_tailStart; }
    void setTailStart(std::uint32_t frame) { m_tailStart.set(frame); }
    std::uint32_t getTailPreCharge() const { return m_tailPreCharge; }
    void setTailPreCharge(std::uint32_t frames) { m_tailPreCharge = frames; }
    std::uint32_t getTailPostCharge() const { return m_tailPostCharge; }
    void setTailPostCharge(std::uint32_t frames) { m_tailPostCharge = frames; }
    std::uint32_t getBodyPreCharge() const { return m_bodyPreCharge; }
    void setBodyPreCharge(std::uint32_t frames) { m_bodyPreCharge = frames; }
    std::uint32_t getBodyPostCharge() const { return m_bodyPostCharge; }
    void setBodyPostCharge(std::uint32_t frames) { m_bodyPostCharge = frames; }

protected:
    void storeStartOffset(std::uint64_t offset) { m_startOffset = offset; }

private:
    tnAudioTimeline m_audioTimeline;
    std::uint64_t m_startOffset = 0;
    std::uint32_t m_inPoint = 0;
    std::uint32_t m_length = 0;
    EFrameRate m_frameRate = TN_FR_UNDEF;
    std::uint32_t m_position = 0;
    std::uint32_t m_repeatCount = 0;
    std::wstring m_source;
    std::wstring m_name;
    std::uint32_t m_frameSizeHint = 0;
    bool m_validated = false;
    bool m_openEnded = false;
    std::uint32_t m_headPreCharge = 0;
    std::uint32_t m_headTranscode = 0;
    std::uint32_t m_headPostCharge = 0;
    tnUtils::UtilValue<std::uint32_t> m_tailStart;
    std::uint32_t m_tailPreCharge = 0;
    std::uint32_t m_tailPostCharge = 0;
    std::uint32_t m_bodyPreCharge = 0;
    std::uint32_t m_bodyPostCharge = 0;
    std::uint8_t m_sourceTrack = 0;
    tnUtils::UtilValue<std::uint32_t> m_constantGain;
};

// A clip without media of its own: it reads nothing and carries markers.
class tnDumbClip : public tnClip, public tnMarkersImpl {
public:
    static constexpr tnResult kNoMedia = TN_E_UNKNOWN;
    // What the clip stands for in an edit.
    enum Kind : std::int32_t { kPlain = 0, kTransition = 2, kGraphic = 3 };

    tnDumbClip() = default;
    tnDumbClip(const tnDumbClip&) = default;

    tnResult readFrame(std::uint32_t trackType, std::uint32_t clipFrame, std::uint64_t startOffset,
                       std::uint32_t frameSizeHint, std::uint32_t bufferSize, std::uint32_t trackFrameBytes,
                       std::uint32_t framesPerUnit, void* buffer, std::uint32_t* clipLength,
                       std::uint32_t* bytesRead) override;
    tnResult setPath(const std::wstring& folder, const std::wstring& fileName) override;
    bool close() override { return false; }
    void setStartOffset(std::uint64_t offset) override { storeStartOffset(offset); }
    bool validateMedia(EFrameRate) override { return false; }
    bool getVideoSampling(tnAttributes&) override { return false; }
    bool getEssenceAttr(tnEssenceAttr&) override { return false; }
    std::int32_t getRecordState() override { return 0; }
    std::int32_t testRecordState() override { return -2; }

    const std::wstring& getFolder() const { return m_folder; }
    const std::wstring& getFileName() const { return m_fileName; }
    std::int32_t getClipKind() const { return m_clipKind; }
    void setClipKind(std::int32_t kind) { m_clipKind = kind; }

private:
    std::wstring m_fileName;
    std::wstring m_folder;
    std::int32_t m_clipKind = kPlain;
};

// Where a reference clip takes its length from when its maker shares one.
struct tnLengthSource {
    bool hasLength = false;
    tnUtils::UtilValue<std::uint32_t> length;
};

// A clip without media whose length can follow a shared source (the length of
// what it refers to, known later than the clip is made).
class tnRefClip : public tnDumbClip {
public:
    tnRefClip() = default;
    tnRefClip(const tnRefClip&) = default;

    // The source's length when it has one (an unset value throws
    // tnUnsetValueException), else the clip's own.
    std::uint32_t getLength() const override;

    void setLengthSource(std::shared_ptr<tnLengthSource> source) { m_lengthSource = std::move(source); }
    // The use of an EDL asset the clip reads; none on fillers and transitions.
    const std::shared_ptr<tnAssetCell>& getAssetCell() const { return m_assetCell; }
    void setAssetCell(std::shared_ptr<tnAssetCell> cell) { m_assetCell = std::move(cell); }

private:
    std::shared_ptr<tnLengthSource> m_lengthSource;
    std::shared_ptr<tnAssetCell> m_assetCell;
};
