#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TolvernEDL.h"
#include "tnFrameRateHelper.h"
#include "tnResult.h"

class tnComposition;
class tnTrack;
struct tnAssetCell;

// A version 1 EDL (every EDL whose root's version is not "2.0" or "2.1"):
// read through the client's EDL document templates, validated, and built into
// a composition. Set the file (setPath), then validate, then, when it passed,
// buildComposition; one parser per file.
class TolvernEDLParser : public TolvernEDL {
public:
    // Parses the file and validates its clips and sequence: one frame rate
    // ("25", "DF" or "NDF") for all, the track counts, each track's shots and
    // the segments, each failure logged with its own code. Sets edlRate and
    // movieLength (the clips' lengths summed, or the sequence's longest
    // track) and gives every clip and shot timecode the validated rate.
    // TN_E_EDL_CLIPS_PARSE for a document without clips, whatever else.
    tnResult validate();
    // The clips' assets into the composition's asset record, the clips end to
    // end on their tracks when the sequence is empty (clipListMode), then the
    // sequence's tracks and segments. TN_E_ASSET_LIST, logged, without a
    // composition.
    tnResult buildComposition(const std::shared_ptr<tnComposition>& composition, bool& clipListMode);

    // TN_FR_UNDEF until validated; then TN_FR_25, TN_FR_30 ("NDF") or
    // TN_FR_29_97 ("DF").
    EFrameRate edlRate = TN_FR_UNDEF;
    // Frames.
    std::uint32_t movieLength = 0;

private:
    tnResult validateClip(clipRecord& clip, std::uint32_t& length);
    tnResult validateSequence(std::uint32_t& length);
    tnResult validateTrack(trackRecord& track, std::uint32_t kind, EFrameRate rate, std::uint32_t& length);
    tnResult validateShot(shotRecord& shot, std::uint32_t kind, EFrameRate rate, std::uint32_t& length);
    std::shared_ptr<tnAssetCell> addClipAsset(tnComposition& composition, const clipRecord& clip);
    void addClipToTracks(tnComposition& composition, const clipRecord& clip, std::uint32_t& position,
                         const std::shared_ptr<tnAssetCell>& cell);
    tnResult buildSequenceTracks(tnComposition& composition);
    void readTrackShots(tnComposition& composition, tnTrack& track, const trackRecord& record, std::uint8_t index);

    // "NotSet" until the first clip's rate text.
    std::wstring m_edlFrameRate;
};
