#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compositionInfo.h"
#include "tnBaseComposition.h"
#include "tnEssenceAttr.h"
#include "tnMarkers.h"
#include "tnTimecode.h"
#include "tnTrack.h"

class tnClip;
class tnAudioTimeline;

// A movie as a reader parsed it: lists of video, audio and data tracks of
// clips, with the movie's names, start timecode, creation time and markers.
// Every reader builds one; writers and the engine read frames and audio
// through it, and the reader describes it to the writer with fillInfo.
//
// A reader adds its tracks (addTrack), then calls updateDuration and
// determineFrameRate, sets names, paths and start timecode, and may cut it
// (subclip). Held by shared pointers; used by one thread at a time.
class tnComposition : public tnBaseComposition, public tnMarkersImpl {
public:
    using TrackList = std::vector<std::shared_ptr<tnTrack>>;

    static constexpr tnResult kTrackNotFound = TN_E_TRACK_DELETE;
    static constexpr tnResult kInvalidSubclip = TN_E_SUBCLIP_OUTSIDE_COMPOSITION;
    // "Video read error.": no video track, or no black for its format.
    static constexpr tnResult kVideoReadError = TN_E_VIDEO_READ;
    // "No audio tracks found."
    static constexpr tnResult kNoAudioTracks = TN_E_NO_AUDIO_TRACKS;
    // "Invalid black file.": no black-fill file fits, or it does not validate.
    static constexpr tnResult kInvalidBlackFile = TN_E_INVALID_BLACK_FILE;
    // The frame number that asks for black.
    static constexpr std::uint32_t kBlackFrame = 0xFFFFFFFF;
    // Frame size given to data tracks.
    static constexpr std::uint32_t kDataFrameBytes = 102400;

    // One clip of a video track, by its timeline position.
    struct ClipIndexEntry {
        std::uint32_t number = 0;
        std::uint32_t position = 0;
        bool longGop = false;
        std::uint32_t length = 0;
    };
    using ClipIndex = std::map<std::uint32_t, ClipIndexEntry>;

    // recordTest: whether fillInfo examines the growing-file state of the
    // first video track.
    explicit tnComposition(bool recordTest = true);
    ~tnComposition() override;

    // tnBaseComposition. Without tracks of the kind asked: no sampling,
    // duration 0, 7680 audio bytes, 16 bits, 48000 Hz, rate 0.
    std::wstring dump() const override;
    bool getVideoSampling(tnAttributes& sampling) const override;
    std::uint32_t getDuration() const override { return m_duration; }
    std::int64_t getCreationTime() const override { return m_creationTime; }
    std::uint32_t getMaxFrameBytes() const override { return getVideoFrameBytes(); }
    std::uint32_t getAudioBytes(std::uint32_t frames) const override;
    std::uint32_t getBitsPerSample() const override;
    // Samples in that many frames to the nearest whole sample.
    std::uint32_t getAudioSamples(std::uint32_t frames) const override;
    std::uint32_t getBytesPerSample() const override;
    std::uint32_t getAudioTrackCount() const override { return static_cast<std::uint32_t>(m_audioTracks.size()); }
    // All channels of all audio tracks.
    std::uint32_t getChannelCount() const override;
    std::uint32_t getAudioFrameGroup() const override { return m_audioFrameGroup; }
    std::uint32_t getVideoTrackCount() const override { return static_cast<std::uint32_t>(m_videoTracks.size()); }
    std::uint32_t getDataTrackCount() const override { return static_cast<std::uint32_t>(m_dataTracks.size()); }
    const std::wstring& getName() const override { return m_name; }
    std::wstring getFileName() const override { return m_fileName; }
    tnTimecode getStartTimecode() const override { return m_startTimecode; }
    EFrameRate getFrameRate() const override;
    EFrameRate getTimecodeRate() const override { return m_startTimecode.rate(); }
    std::uint32_t getAspect() const override;
    std::uint32_t getByteOrder() const override;
    // Cuts every track to length frames from the in-point; kInvalidSubclip
    // when the range lies outside the tracks (tracks cut before a failure stay
    // cut). Length -1 with openEnded keeps a growing source open.
    tnResult subclip(std::uint32_t inPoint, std::int32_t length, bool openEnded) override;

    // The first video track's sampling and essence attributes.
    virtual void setVideoSampling(const tnAttributes& sampling);
    virtual void setVideoEssenceAttr(const tnEssenceAttr& attr);
    virtual bool getVideoEssenceAttr(tnEssenceAttr& attr) const;
    virtual bool getAudioEssenceAttr(tnEssenceAttr& attr) const;
    virtual std::uint32_t getVideoFrameBytes() const;
    virtual std::uint32_t getSampleRate() const;
    virtual bool isCompressedAudio() const;
    virtual std::uint32_t getSamplesPerPacket() const;
    virtual const wchar_t* getFirstLabel() const { return m_firstLabel.c_str(); }
    virtual const wchar_t* getSecondLabel() const { return m_secondLabel.c_str(); }
    virtual void setStartTimecode(const tnTimecode& timecode) { m_startTimecode = timecode; }

    // Track iteration, once over the composition: video tracks first, then
    // audio, then data. nextTrack makes the track at the cursor ready (its
    // clip cursor on its first clip), moves on and answers its list's type
    // (3, 4 or 5); 0 past the last. currentTrack is the track nextTrack gave
    // last, empty before the first.
    virtual std::uint32_t nextTrack();
    virtual std::shared_ptr<tnTrack> currentTrack() const;
    // Frame n of the first video track (the track works out the buffer size,
    // so the buffer must hold getVideoFrameBytes). Frame kBlackFrame is a black
    // frame of the first video track's format, made once and cached; the frame
    // info then carries the track's sampling and mode 0.
    virtual tnResult readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                                    tnFrameInfo* info);
    // The audio of frames n to n + frames - 1 of every audio track, one after
    // the other; the buffer must hold getAudioBytes(frames). Each track's
    // format and automation is appended to timelines. The result is the last
    // track's.
    virtual tnResult readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                               std::vector<tnAudioTimeline>& timelines);
    // Frame n of the first data track; the buffer must hold kDataFrameBytes.
    virtual tnResult readData(std::uint32_t n, void* buffer, std::uint32_t* length);
    // Describes the composition into the record; null does nothing.
    virtual void fillInfo(compositionInfo* info);
    virtual void setUserValue(std::uint32_t value) { m_userValue = value; }
    virtual std::uint32_t getUserValue() const { return m_userValue; }
    virtual void setAspect(std::uint32_t aspect);
    virtual void setBlackFillBufferSize(std::int32_t kilobytes) { m_blackFillBufferSize = kilobytes; }

    // Type 3 video, 4 audio, 5 data; other types are logged and dropped, as is
    // a null track.
    void addTrack(std::shared_ptr<tnTrack> track, std::uint32_t type);
    // The first entry of the list of that type holding the track;
    // kTrackNotFound when none does.
    tnResult removeTrack(std::uint32_t type, const std::shared_ptr<tnTrack>& track);
    // The duration becomes the shortest track's length; a video track one frame
    // longer loses its last frame.
    void updateDuration();
    // Works out the video frame size and the audio read unit of every track
    // from the first video (or, audio only, the first audio) track's rate.
    bool determineFrameRate();

    // The list of a type (0 video, 1 audio, 2 data), null for others.
    const TrackList* trackList(int kind) const;
    std::shared_ptr<tnTrack> getVideoTrack(std::size_t index) const;
    std::shared_ptr<tnTrack> audioTrack(std::size_t index) const;
    const std::vector<ClipIndex>& clipIndex() const { return m_clipIndex; }

    void setBlackFill(std::shared_ptr<tnClip> clip) { m_blackFill = std::move(clip); }
    std::shared_ptr<tnClip> getBlackFill() const { return m_blackFill; }
    const std::wstring& getBlackFillFolder() const { return m_blackFillFolder; }
    void setBlackFillFolder(const std::wstring& folder) { m_blackFillFolder = folder; }
    std::int32_t getBlackFillBufferSize() const { return m_blackFillBufferSize; }

    void setName(const std::wstring& name) { m_name = name; }
    void setFileName(const std::wstring& name) { m_fileName = name; }
    void setLabels(const std::wstring& first, const std::wstring& second) {
        m_firstLabel = first;
        m_secondLabel = second;
    }
    const std::wstring& getSourcePath() const { return m_sourcePath; }
    void setSourcePath(const std::wstring& path) { m_sourcePath = path; }
    void setCreationTime(std::int64_t seconds) { m_creationTime = seconds; }
    // A reader that knows the movie's frame count better than its tracks do.
    void setDuration(std::uint32_t frames) { m_duration = frames; }
    bool isSubclipClosed() const { return m_subclipClosed; }
    bool isRateDetermined() const { return m_rateDetermined; }
    bool getSpareFlag() const { return m_spareFlag; }
    void setSpareFlag(bool flag) { m_spareFlag = flag; }
    // The segments of the edited sequence the composition was read from, in
    // the order read.
    const std::vector<tnEDLSegment>& segments() const { return m_segments; }
    void addSegment(const tnEDLSegment& segment) { m_segments.push_back(segment); }
    // The thread-local slot (tnFileManagerSlot) of the file manager that the
    // composition's reader keeps for its essence files; -1 none.
    std::int32_t getFileManagerSlot() const { return m_fileManagerSlot; }
    void setFileManagerSlot(std::int32_t slot) { m_fileManagerSlot = slot; }
    // The asset-management folder an EDL names for the movie.
    const std::wstring& getInterplayFolder() const { return m_interplayFolder; }
    void setInterplayFolder(const std::wstring& folder) { m_interplayFolder = folder; }

private:
    const tnTrack* firstVideo() const { return m_videoTracks.empty() ? nullptr : m_videoTracks.front().get(); }
    const tnTrack* firstAudio() const { return m_audioTracks.empty() ? nullptr : m_audioTracks.front().get(); }
    void fillVideo(compositionInfo& info);
    void fillAudio(compositionInfo& info) const;
    std::int32_t recordState() const;
    std::shared_ptr<tnTrack> trackAt(std::int32_t index) const;
    // Makes the black-fill source for the family of the first video track.
    tnResult makeBlackFill(const tnVS& sampling);
    tnResult makeBlackYUV(const tnVS& sampling, bool transcodeWholeClip);
    // Gives a file source its black file and validates it.
    tnResult assignBlackFile(const tnVS& sampling, const std::wstring& family);
    tnResult cacheBlackFrame();

    std::wstring m_fileName;
    bool m_spareFlag = false;
    std::uint32_t m_duration = 0;
    bool m_subclipClosed = false;
    std::shared_ptr<tnClip> m_blackFill;
    std::wstring m_blackFillFolder;
    std::wstring m_name;
    std::wstring m_firstLabel;
    std::wstring m_secondLabel;
    std::int64_t m_creationTime;
    tnTimecode m_startTimecode;
    std::uint32_t m_userValue = 0;
    TrackList m_videoTracks;
    TrackList m_audioTracks;
    TrackList m_dataTracks;
    std::int32_t m_trackCursor = 0;
    std::uint32_t m_audioFrameGroup = 0;
    bool m_rateDetermined = false;
    bool m_recordTest;
    std::vector<std::uint8_t> m_blackFrame;
    std::int32_t m_blackFillBufferSize = -1;
    std::vector<ClipIndex> m_clipIndex;
    std::wstring m_sourcePath;
    std::vector<tnEDLSegment> m_segments;
    std::wstring m_interplayFolder;
    std::int32_t m_fileManagerSlot = -1;
};
