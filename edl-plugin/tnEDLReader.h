#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "CXOBJ.h"
#include "ServerAttributes.h"
#include "tnFrameRateHelper.h"
#include "tnResult.h"
#include "tnTimecode.h"
#include "tnXobjReader.h"

class GraphicAssetData;
class tnAssetData;
class tnComposition;
class tnCompositionData;
class tnMarkersImpl;
class tnTrack;
struct tnAssetCell;
struct tnEDLSegment;

// What the readers of one Shot of a sequence track know as they read it.
struct tnEDLShotContext {
    // The document's FrameRate node, which the caller guarantees, and the rate
    // its text names (TN_FR_UNDEF for a text outside the table).
    void setFrameRateNode(const CXOBJ::Ptr& node);
    const std::wstring& rateText() const { return frameRateNode->text(); }

    CXOBJ::Ptr shot;
    CXOBJ::Ptr frameRateNode;
    EFrameRate rate = TN_FR_UNDEF;
    CXOBJ::Ptr sourceUid;
    tnTimecode sourceIn;
    tnTimecode sourceOut;
    // Frames from SourceIn through SourceOut.
    std::uint32_t duration = 0;
    tnCompositionData* assets = nullptr;
    std::shared_ptr<tnTrack> track;
    // The track's running position: frames from the start of the timeline.
    std::uint32_t position = 0;
    std::uint8_t sourceTrack = 0;
    std::uint8_t trackNumber = 0;
};

// An EDL file read into a node tree under its "TolvernEDL" root (any case),
// element texts trimmed, comments kept as "comment" nodes, and the parse of
// a version 2 document into a composition. The EDL reader plug-in and the
// watch-folder browser each read one document with one reader: construct,
// read (parseFile, parseFileWithLogin, parse), test the layout, then
// parseDocument or documentLength, destroy. Version 1 documents are read by
// TolvernEDLParser instead.
class tnEDLReader : public tnXobjReader {
public:
    // The most tracks one clip of a clip list may feed: a document cannot
    // make a composition of millions of tracks.
    static constexpr std::int64_t kMaxClipVideoTracks = 8;
    static constexpr std::int64_t kMaxClipAudioTracks = 64;
    // The length of a clip-list clip that uses its whole clip.
    static constexpr std::uint32_t kWholeClipFrames = 5000;

    tnEDLReader();

    // Whether the document read is a version 2 document (isEdlVersion2 of its
    // root); false when no EDL root was read.
    bool isVersion2() const;

    // The composition of the document: the process parameters (handles and
    // bridges also handed back, and left as they were when absent), then
    // either the clip list played end to end (clipListMode true) or the
    // sequence. The server attribute text is the EDL server's own, for the
    // defaults of graphic overlays. Stops at the first failure and returns
    // its code; what was added stays (the caller drops the composition).
    tnResult parseDocument(tnComposition& composition, std::uint16_t& handles, std::uint16_t& bridges,
                           bool& clipListMode, const std::wstring& serverAttributeText);
    // The document's length in frames without building anything: the longest
    // sequence track (a shot that cannot be measured ends its track's sum),
    // else the clips of the clip list end to end; TN_E_FAIL with neither.
    tnResult documentLength(std::uint32_t& length) const;

    // The clip's MasterMobID and SourceMobID into the asset's mob record:
    // both or neither; UMIDs (64 hexadecimal digits) when the master's mobid
    // is true, else GUIDs, braces both or none. TN_E_EDL_MISSING_MOB_ID,
    // logged, for one alone or a text that does not read.
    static tnResult readMobIDs(const CXOBJ& clip, tnAssetData& asset);

    // The sequence into the composition: its start, one track per child of
    // Video and Audio (each validated first: a refused track is not made),
    // the segments (the first incomplete one ends the reading) and the
    // markers (those that do not read are skipped).
    tnResult readSequence(tnComposition& composition);
    // The Shot children of the track node onto the track.
    tnResult readTrack(const std::shared_ptr<tnTrack>& track, tnCompositionData& assets, const CXOBJ::Ptr& frameRate,
                       const CXOBJ& trackNode);
    // A clip shot files its use of the clip's media and places a reference
    // clip; a transition places a transition clip centred on the cut behind a
    // clip shot; a graphic files a graphic use and places a graphic clip.
    tnResult readClipShot(tnEDLShotContext& shot);
    tnResult readTransitionShot(tnEDLShotContext& shot);
    tnResult readGraphicShot(tnEDLShotContext& shot);
    // Type, Title, Start and Duration, each required (TN_E_EDL_SEGMENT_INCOMPLETE).
    tnResult readSegment(tnEDLSegment& segment, const CXOBJ& node) const;
    // The clip of the clip list whose UID is the text exactly, or none.
    CXOBJ::Ptr findClip(const std::wstring& uid) const;

    // The source's and the destination's settings that the document's
    // process parameters give.
    ServerAttributes sourceAttributes;
    ServerAttributes destinationAttributes;
    // The attribute text of the EDL's own server, for the defaults of the
    // graphic overlays.
    std::wstring edlServerAttributes;
    // The kind of the shot read before, on the track being read.
    std::int32_t lastShotKind = 0;
    // The furthest running position a filler shot reached, in frames.
    std::int32_t longestTrack = 0;

private:
    // One run over a clip list: the position the next clip starts at and the
    // UIDs met so far.
    struct ClipListRun {
        std::uint32_t position = 0;
        std::set<std::wstring> uids;
    };

    void readProcessParameters(const CXOBJ& parameters, tnComposition& composition, std::uint16_t& handles,
                               std::uint16_t& bridges);
    tnResult readClip(const CXOBJ& clip, const std::wstring& rateText, tnComposition& composition, ClipListRun& run);
    // The clip's length on its first video and audio tracks at the running
    // position, starting the tracks that earlier clips did not make.
    static void addClipListTracks(tnComposition& composition, const std::shared_ptr<tnAssetCell>& cell,
                                  std::uint32_t sourceStart, std::uint32_t length, std::uint32_t position,
                                  std::int64_t videoTracks, std::int64_t audioTracks, EFrameRate clipRate);
    tnResult clipShot(tnEDLShotContext& shot);
    tnResult graphicShot(tnEDLShotContext& shot);
    // The overlay of a graphic clip: font, anchor, line count and lines.
    void readTextOverlay(const CXOBJ& clip, GraphicAssetData& asset) const;
};

// The Marker and SpannedMarker children of a Markers node, relative to the
// reference, into the lists; those that do not read are skipped.
void readEdlMarkers(const CXOBJ& markers, const tnTimecode& reference, tnMarkersImpl& target);
// A clip's Markers (as readEdlMarkers) and the children of its DRMevents.
void readEdlClipMarkers(const CXOBJ& clip, const tnTimecode& reference, tnMarkersImpl& target);
