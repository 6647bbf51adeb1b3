#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tnIMarkers.h"
#include "tnResult.h"
#include "tnVS.h"

class IReaderClip;
class IReaderEDL;
class IReaderSubClip;
class MobList;
class compositionInfo;
class SrvrParam;
class tnAudioTimeline;
struct tnEDLSegment;
namespace tn {
class Path;
}
namespace tnUtils::KeyValue {
class tnKeyValues;
}

// The interfaces a server plug-in's epiFactory hands out. The host owns what
// it gets, finds the interface it asked for with a dynamic_cast and deletes
// it through the virtual destructor. Each plug-in compiles its own copy.
class tnEPIBase {
public:
    // The interface numbers epiFactory takes.
    enum Interface : std::int32_t {
        kCapabilities = 0,
        kReader = 1,
        kCopyReader = 2,
        kEDLReader = 3,
        kWriter = 4,
        kCopyWriter = 5,
        kSequenceWriter = 6,
        kRestoreFromArchiveWriter = 7,
    };

    virtual ~tnEPIBase() = default;
};

// What a plug-in can do: a version word, a flag word per category, the video
// samplings it supports and the display name of its server kind.
class tnEPICapabilities : public tnEPIBase {
public:
    // Major version in bits 24 to 31, minor in 16 to 23, build in 8 to 15.
    virtual std::uint32_t version() const = 0;
    // Only the low byte of the category selects it.
    virtual std::uint32_t capabilities(std::uint32_t category) const = 0;
    virtual const tnVSList& videoSamplings() const = 0;
    virtual std::wstring displayName() const = 0;

protected:
    tnVSList m_videoSamplings;
};

// Writes a sequence (an edit) to a server that keeps sequences: an EDL
// transfer starts it, hands it each sub-clip, has it write the composition
// reference file once and closes it.
class tnEPISequenceWriter : public tnEPIBase {
public:
    // The destination record is borrowed for the writer's life; negative on
    // failure.
    virtual tnResult initSequence(compositionInfo& request, SrvrParam* destination,
                                  const tnUtils::KeyValue::tnKeyValues& keyValues) = 0;
    // One sub-clip of the sequence, by its position in the EDL, with the
    // material identifiers it is to be filed under.
    virtual tnResult addSubClip(std::int32_t index, std::shared_ptr<MobList> mobs) = 0;
    // The EDL reader's shot-list flag, whose meaning is the plug-in's.
    virtual tnResult setShotList(bool shotList) = 0;
    // Writes the composition reference file; 0 on success.
    virtual tnResult transformSeq(IReaderEDL* reader) = 0;
    // 0, 0x80C06006 when the destination lacks the space, 0x00E0801F when the
    // space cannot be determined.
    virtual tnResult checkDiskSpace(std::uint64_t bytesNeeded) = 0;
    // Negative on failure.
    virtual tnResult closeSequence() = 0;
    virtual tnResult cleanUp(bool success) = 0;
};

// Writes a transfer's output to the plug-in's server, pulling the frames from
// the engine's reader (the host).
class tnEPIWriter : public tnEPIBase {
public:
    // Sets up the material identifiers an EDL sub-clip is to be written
    // under: the destination record, the sub-clip's description, its mob
    // list (made from that description) and the reader it comes from, which
    // answers 0x00E08005 to a cancellation poll when the user cancelled. 0 or
    // the writer's failure.
    virtual tnResult initMOBs(SrvrParam& destination, compositionInfo& info, std::shared_ptr<MobList> mobs,
                              IReaderClip* host) = 0;
    virtual tnResult transfer(compositionInfo& source, SrvrParam& destination, IReaderClip* host) = 0;
    // Not meaningful for every writer: TN_E_NOTIMPL by default.
    virtual tnResult query() { return TN_E_NOTIMPL; }
};

// Restores a sequence from an archive server's copy (interface 7), in place of
// a sequence writer; none of the system's own plug-ins offers one. The calls
// come in this order: startRestore, per sub-clip addSubClip (or, for a linked
// or copied one, addSubClipFile) and checkDiskSpace, writeComposition once,
// endRestore.
class tnEPIRestoreFromArchiveWriter : public tnEPIBase {
public:
    virtual tnResult startRestore(SrvrParam& destination) = 0;
    virtual tnResult addSubClip(std::int32_t index, std::shared_ptr<MobList> mobs) = 0;
    virtual tnResult addSubClipFile(const tn::Path& file) = 0;
    // As tnEPISequenceWriter::checkDiskSpace.
    virtual tnResult checkDiskSpace(std::uint64_t bytesNeeded) = 0;
    // Writes the composition; wholeArchive is false when the source is one
    // segment of an archive. 0 on success.
    virtual tnResult writeComposition(IReaderEDL* reader, std::int32_t reserved, bool wholeArchive) = 0;
    virtual tnResult endRestore(bool success) = 0;
};

// What the EDL reader's parse of one sub-clip gives: the sub-clip's
// description and its source record (the server and the essence files), and
// the EDL's transfer settings of that clip.
struct tnEDLSubClipParse {
    compositionInfo& info;
    SrvrParam& source;
    // The engine's reader of the sub-clip, through which the EDL reader opens
    // the sub-clip's source (IReaderClip.h); null where there is none.
    IReaderSubClip* reader = nullptr;
    // The sub-clip's own copy of the destination record, whose folder and
    // host the EDL may set; null where there is none.
    SrvrParam* destination = nullptr;
    // The EDL forces a transfer even where the media could be used in place.
    bool forceTransfer = false;
    // The sub-clip is moved whole by the destination's copy writer.
    bool copyTransfer = false;
};

// One clip of an EDL's track as the EDL reader's walk gives it (nextClip).
struct EDLClipInfo {
    // The clip's sub-clip (its asset item's index, as subClipCount counts
    // them); -1 for a clip that reads no asset.
    std::int32_t assetIndex = -1;
    // The track of the sub-clip's source the clip reads.
    std::uint8_t assetTrack = 0;
    // Frames: the clip's place on its track and its length there.
    std::uint32_t timelineIn = 0;
    std::uint32_t duration = 0;
    // Frames into the sub-clip where the clip starts; the caller's value is
    // replaced.
    std::int32_t mediaIn = 0;
    // Frames the sub-clip holds; -1 for a clip without an asset, 0 for one
    // whose asset holds no media.
    std::int32_t mediaAvailable = 0;
    // 0 plain clip, 2 transition, 3 graphic.
    std::int32_t effect = 0;
    // The clip's audio gain automation; none when it has none.
    std::shared_ptr<const tnAudioTimeline> audioGain;
    // The clip's markers and spanned markers; empty when it has none.
    std::vector<tnMarker> markers;
    std::vector<tnMarker> spannedMarkers;
    bool transferWhileRecord = false;
    // Left as the caller set it unless the clip's asset has material
    // identifiers.
    bool relinkProxy = false;
};

// An EDL source plug-in's reader (interface 3): it parses the list, then,
// each on a thread of the engine's, the sub-clips of it; the walk of its
// tracks, clips, segments and markers describes the edit to the
// destination's sequence writer. A reader without a walk has no tracks,
// segments or markers.
class tnEPIEDLReader : public tnEPIBase, public tnIMarkers {
public:
    // Parses the EDL into the reader and fills the EDL's description.
    virtual tnResult parse(SrvrParam& source, compositionInfo* info) = 0;
    // The flag the destination's sequence writer gets with setShotList.
    virtual tnResult shotList(bool& flag) = 0;
    // The sub-clips of the parsed EDL (0 before a parse).
    virtual std::int32_t subClipCount() = 0;
    // Merges the EDL's server-attribute settings into both records' attribute
    // texts.
    virtual tnResult applyServerAttributes(SrvrParam& source, SrvrParam& destination) = 0;
    // Finds sub-clip index of the EDL and parses its source; 0x80E06005 when
    // the EDL has no such sub-clip. Called from several threads at once.
    virtual tnResult parseSubClip(std::int32_t index, tnEDLSubClipParse& subClip) = 0;
    virtual void release(bool success) = 0;

    // The walk, on one thread: nextTrack moves to the next track and gives
    // its kind (3 video, 4 audio, 5 data; 0 after the last), nextClip gives
    // the next clip of that track (0x80E06004 past its last).
    virtual tnResult nextTrack(std::int32_t& kind) {
        kind = 0;
        return TN_S_OK;
    }
    virtual tnResult nextClip(EDLClipInfo&) { return TN_E_SOURCE_CLIP_NOT_FOUND; }
    virtual std::int32_t segmentCount() { return 0; }
    // 0x00B06001 for an index outside the segments.
    virtual tnResult getSegment(std::int32_t, tnEDLSegment&) { return TN_S_EDL_END_OF_SEGMENTS; }

    // tnIMarkers: the composition's markers.
    std::uint32_t getMarkerCount() const override { return 0; }
    tnResult getMarker(std::uint32_t, tnMarker&) const override { return kNoMoreMarkers; }
    std::uint32_t getSpannedMarkerCount() const override { return 0; }
    tnResult getSpannedMarker(std::uint32_t, tnMarker&) const override { return kNoMoreMarkers; }
    std::uint32_t getDRMEventCount() const override { return 0; }
    tnResult getDRMEvent(std::uint32_t, tnMarker&) const override { return kNoMoreDRMEvents; }
};
