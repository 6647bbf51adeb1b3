#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "tnFrameRateHelper.h"
#include "tnMarkers.h"
#include "tnTimecode.h"

// One clip of an EDL document as its writers fill it: identity, media files,
// range, track counts, custom data, material identifiers and markers.
class EDLDocument {
public:
    // One media file of the clip; kinds other than video and audio are skipped
    // by the writer.
    struct TrackFile {
        enum Kind : std::int32_t { Video = 3, Audio = 4 };
        std::int32_t kind = Video;
        std::wstring path;
        std::int32_t channelCount = 0;
        EFrameRate frameRate = TN_FR_UNDEF;
        std::int32_t displayWidth = 0;
        std::int32_t displayHeight = 0;
        std::wstring scan;
    };
    // Mob identifiers in both forms; all zero when absent. The GUID's bytes are
    // its memory form (first three fields little-endian).
    struct MobIds {
        std::array<std::uint8_t, 16> guid{};
        std::array<std::uint8_t, 32> umid{};
    };

    explicit EDLDocument(EFrameRate frameRate) : frameRate(frameRate) {}

    EFrameRate frameRate;
    std::wstring UID;
    std::wstring ParentID;
    std::wstring ParentClip;
    std::wstring File;
    std::wstring Title;
    // Carried with the clip; not written.
    std::wstring Description;
    std::vector<TrackFile> files;
    // Kept in name order.
    std::map<std::wstring, std::wstring> customData;
    tnTimecode Start;
    // Invalid when not known: the writer writes Start plus one frame.
    tnTimecode End;
    // Written when valid.
    tnTimecode SourceFirstFrame;
    std::int32_t NumberVideoTracks = 0;
    std::int32_t NumberAudioTracks = 0;
    MobIds master;
    MobIds source;
    std::deque<tnMarker> markers;
    std::deque<tnMarker> drmEvents;
    bool wholeClip = false;
};

// One segment of an edited sequence (a programme part, a break...): its
// type and title texts, and its duration and start in frames.
struct tnEDLSegment {
    std::wstring type;
    std::wstring title;
    std::uint32_t duration = 0;
    std::uint32_t start = 0;
};

// What a composition's clip list needs of an EDL writer: the document's rate
// and one clip at a time. The EDL writer implements it.
class tnEDLClipWriter {
public:
    virtual ~tnEDLClipWriter() = default;
    virtual void setFrameRate(EFrameRate rate) = 0;
    virtual void addClip(const EDLDocument& clip) = 0;
};
