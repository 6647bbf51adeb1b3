#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tnAAFHandles.h"
#include "tnFrameRateHelper.h"
#include "tnMarkers.h"
#include "tnTimecode.h"

// A rational rate (numerator / denominator as a single-precision quotient) as
// a known frame rate within 0.01; false and 0 otherwise.
bool EFrameRateFromRational(std::int32_t numerator, std::int32_t denominator, EFrameRate& rate);
// Whole frames per second and a drop-frame flag as a frame rate; false and 0
// for a count that is none of 24, 25, 30, 50 and 60.
bool EFrameRateFromFps(std::uint32_t framesPerSecond, bool dropFrame, EFrameRate& rate);

// What the AAF reader learns of a dropped sequence: its names, creation time,
// timing, track counts, video type, tape id and comments, and its markers.
class CAAFBrowseData : public tnMarkersImpl {
public:
    CAAFBrowseData();
    ~CAAFBrowseData() override = default;

    void reset();
    // The file name with extension, and the name without folder and extension.
    void setFileNames(const std::wstring& path);

    const std::wstring& fileName() const { return m_fileName; }
    const std::wstring& name() const { return m_name; }
    const std::wstring& compositionName() const { return m_compositionName; }
    void setCompositionName(const std::wstring& name) { m_compositionName = name; }
    const std::wstring& tapeId() const { return m_tapeId; }
    const aaf::TimeStamp& creationTimeStamp() const { return m_creationStamp; }
    // Hundreds of nanoseconds since 1601-01-01, the stamp's hundredths as tens
    // of milliseconds.
    std::uint64_t creationTime() const { return m_creationTime; }
    void setCreationTime(const aaf::TimeStamp& stamp);

    std::uint64_t duration() const { return m_duration; }
    void setDuration(std::uint64_t frames) { m_duration = frames; }
    std::uint32_t start() const { return m_start; }
    void setStart(std::uint32_t frames) { m_start = frames; }
    tnTimecode startTimecode() const { return tnTimecode(m_start, m_frameRate); }

    EFrameRate frameRate() const { return m_frameRate; }
    std::uint32_t framesPerSecond() const { return tnFrameRateHelper::framesPerSecond(m_frameRate); }
    void setFrameRate(EFrameRate rate) { m_frameRate = rate; }
    bool setFrameRate(std::uint32_t framesPerSecond, bool dropFrame);

    std::int32_t videoType() const { return m_videoType; }
    // The video type of the media from its resolution identifier, else its
    // compression label, else its frame size (with the frame rate for two).
    void setVideoType(std::int32_t resolutionId, std::int32_t frameSize, const aaf::AUID& compression);

    std::uint8_t videoTrackCount() const { return m_videoTracks; }
    std::uint8_t audioTrackCount() const { return m_audioTracks; }
    std::uint8_t pendingAudioChannels() const { return m_pendingAudioChannels; }
    void countVideoTrack() { ++m_videoTracks; }
    void countAudioChannel() { ++m_pendingAudioChannels; }
    // Counts the pending channels and this track; the new track count.
    std::uint8_t closeAudioTrack();

    const std::map<std::wstring, std::wstring>& comments() const { return m_comments; }

    // The mob's comments, appended to the entries of their names; "TapeID" in
    // any case also to the tape id.
    void readMobComments(const tnAAFMobHandle& mob);
    // The comment marker's position, comment, user and colour.
    static void readCommentMarker(tnMarker& marker, const tnAAFHandle& commentMarker, const tnAAFHandle& dictionary);
    // The slot's sequence of fillers and comment markers as spanned markers.
    void readSpannedMarkerTrack(const tnAAFMobSlotHandle& slot, const tnAAFHandle& dictionary);

private:
    std::wstring m_fileName;
    std::wstring m_name;
    std::wstring m_compositionName;
    std::wstring m_tapeId;
    aaf::TimeStamp m_creationStamp{};
    std::uint64_t m_creationTime = 0;
    std::uint64_t m_duration = 0;
    std::uint32_t m_start = 0;
    EFrameRate m_frameRate = TN_FR_UNDEF;
    std::int32_t m_videoType = 0;
    std::uint8_t m_videoTracks = 0;
    std::uint8_t m_audioTracks = 0;
    std::uint8_t m_pendingAudioChannels = 0;
    std::map<std::wstring, std::wstring> m_comments;
};
