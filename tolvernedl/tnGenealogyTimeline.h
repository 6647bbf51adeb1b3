#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "EDLDocument.h"
#include "tnEDLWriter.h"
#include "tnFrameRateHelper.h"
#include "tnMarkers.h"
#include "tnTimecode.h"

// One track of a genealogy timeline as its reader collected it: the track's
// type (3 video, 4 audio, 5 data) and one entry per genealogy shot, in clip
// order, in the form the EDL writer writes as Shot elements.
using tnGenealogyTrack = tnEDLTrack;

// One source clip the sequence was cut from.
struct tnGenealogySourceClip {
    // Frames, at the timeline's frame rate.
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::wstring title;
    std::wstring uid;
    std::wstring parentId;
    std::wstring parentClip;
    std::wstring file;
    std::int32_t videoTracks = 0;
    std::int32_t audioTracks = 0;
    // The clip's video and audio track files.
    std::vector<EDLDocument::TrackFile> files;
    std::map<std::wstring, std::wstring> customMetadata;
};

// The edit sequence a source was made from, as a reader plug-in hands it to
// the engine for the destination's genealogy report. The plug-in that makes
// one may derive from it; the engine reads only what is here.
class tnGenealogyTimeline {
public:
    virtual ~tnGenealogyTimeline() = default;

    // The i-th video or audio track; null past the end of the list.
    const tnGenealogyTrack* videoTrack(std::size_t index) const {
        return index < videoTracks.size() ? &videoTracks[index] : nullptr;
    }
    const tnGenealogyTrack* audioTrack(std::size_t index) const {
        return index < audioTracks.size() ? &audioTracks[index] : nullptr;
    }

    // Without a sequence no report is written.
    bool hasSequence = false;
    EFrameRate frameRate = TN_FR_UNDEF;
    tnTimecode startTimecode;
    std::wstring title;
    std::vector<tnGenealogyTrack> videoTracks;
    std::vector<tnGenealogyTrack> audioTracks;
    // Keyed by the reader's own ordering text.
    std::map<std::wstring, tnGenealogySourceClip> sourceClips;
    // "TapeID" names the sequence's tape.
    std::map<std::wstring, std::wstring> metadata;
    std::list<tnEDLSegment> segments;
    std::deque<tnMarker> markers;
};
