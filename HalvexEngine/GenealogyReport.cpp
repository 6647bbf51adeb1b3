// The destination's genealogy report: the edit sequence a transferred movie
// was made from, written as an EDL XML document beside the destination's
// other reports.
#include <list>
#include <string>

#include "FlattenedTransfer.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "TolvernLog.h"
#include "tnEDLWriter.h"
#include "tnGenealogyTimeline.h"
#include "tnLogModule.h"

namespace {

// The limit counts the whole path and is itself refused. A folder of 200 characters, the
// backslash, a file of 50 and the 8 of "_gen.xml" make 259 and pass; one more character does not.
constexpr std::size_t kGenealogyPathLimit = 260;

template <typename... Args>
void genealogyLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

// The caller passes the timeline's rate, so each clip's start and end are counted at the same rate
// as the sequence.
EDLDocument genealogyClip(const tnGenealogySourceClip& clip, EFrameRate rate) {
    EDLDocument document(rate);
    document.UID = clip.uid;
    document.Title = clip.title;
    document.File = clip.file;
    document.files = clip.files;
    document.ParentID = clip.parentId;
    document.ParentClip = clip.parentClip;
    document.customData = clip.customMetadata;
    // The end is inclusive: a clip starting at frame 100 with a length of 25 ends at frame 124.
    document.Start = tnTimecode(clip.start, rate);
    // The last frame of the clip; a clip without frames ends where it starts.
    document.End = clip.length != 0 ? document.Start + (clip.length - 1) : document.Start;
    document.NumberVideoTracks = clip.videoTracks;
    document.NumberAudioTracks = clip.audioTracks;
    return document;
}

}  // namespace

tnResult FlattenedTransfer::_writeGenealogyReport(const SrvrParam& destination, const tnGenealogyTimeline& timeline) {
    const std::wstring path = destination.GenealogyOutputPath.str() + L"\\" + destination.file.str() + L"_gen.xml";
    // Checked before the writer exists, so no document is begun. Returning TN_S_OK keeps a path
    // that is too long from failing a transfer whose material is already in place.
    if (path.size() >= kGenealogyPathLimit) {
        genealogyLog(3, L"Genealogy report path is too long (%d characters), no report written: %s", path.size(), path);
        return TN_S_OK;
    }
    const bool frameOffsets = ServerAttributes::GetBoolValue(destination.serverAttributes.str(),
                                                             ServerAttributes::Keys::FORCE_USE_FRAME_OFFSET);
    // The calls below only hand data to this writer; the document is written when it is destroyed
    // at the end of the function.
    tnEDLWriter writer(path, false, frameOffsets);
    genealogyLog(7, L"About to write Genealogy Data...");
    writer.setFrameRate(timeline.frameRate);
    writer.setSequenceStart(timeline.startTimecode);
    for (const auto& entry : timeline.sourceClips) writer.addClip(genealogyClip(entry.second, timeline.frameRate));

    auto& customData = writer.sequenceCustomData();
    for (const auto& [key, value] : timeline.metadata) customData[key] = value;
    // A TapeID from the timeline's own metadata wins, which is why this follows the copy loop; the
    // title fills in only when the key is absent.
    if (customData.find(L"TapeID") == customData.end()) customData[L"TapeID"] = timeline.title;
    writer.startSequence(timeline.title, static_cast<std::int32_t>(timeline.videoTracks.size()),
                         static_cast<std::int32_t>(timeline.audioTracks.size()));
    for (std::size_t i = 0; i < timeline.videoTracks.size(); ++i) {
        // The lookup can give null for an index, and that index is then passed over. Video tracks
        // are added before audio tracks, the order of the counts given to startSequence.
        if (const tnGenealogyTrack* track = timeline.videoTrack(i)) writer.addTrack(*track);
    }
    for (std::size_t i = 0; i < timeline.audioTracks.size(); ++i) {
        if (const tnGenealogyTrack* track = timeline.audioTrack(i)) writer.addTrack(*track);
    }
    writer.addSegments(timeline.segments);
    // The markers are copied into a list of their own, so the timeline stays unchanged.
    writer.addSequenceMarkers(std::list<tnMarker>(timeline.markers.begin(), timeline.markers.end()));
    // The writer writes the document when it goes.
    return TN_S_OK;
}
