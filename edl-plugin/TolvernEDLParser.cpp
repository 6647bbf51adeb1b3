/*
 * Checks a version 1 EDL and builds a composition from it. validate() has to run first: it parses
 * the file, checks the clips and then the sequence down to its shots, and writes their timecodes
 * back at the validated rate, from which buildComposition later takes its frame numbers. edlRate
 * and m_edlFrameRate carry the one rate that clips and sequence must share from check to check,
 * and the first error ends the checking. Without a sequence the clips are laid end to end on the
 * tracks; with one they serve as assets only, and the sequence's shots fill the tracks.
 */
#include "TolvernEDLParser.h"

#include <algorithm>

#include "StringUtilities.h"
#include "tnAssetItem.h"
#include "tnComposition.h"
#include "tnEDLParseSupport.h"
#include "tnPath.h"
#include "tnTrack.h"

namespace {

using tnUtils::Strings::ToLower;

struct RateText {
    const wchar_t* text;
    EFrameRate rate;
};
// The only rates of a version 1 EDL.
constexpr RateText kRates[] = {{L"25", TN_FR_25}, {L"DF", TN_FR_29_97}, {L"NDF", TN_FR_30}};

// The match is exact, case included: "df" gives TN_FR_UNDEF, which the callers turn into their own
// error codes.
EFrameRate rateOf(const std::wstring& text) {
    for (const auto& row : kRates) {
        if (text == row.text) return row.rate;
    }
    return TN_FR_UNDEF;
}

// Stands for "no clip seen yet". It cannot be mistaken for a real rate, because rateOf refuses it.
const wchar_t* const kNotSet = L"NotSet";
constexpr std::uint32_t kNoDuration = 0xFFFFFFFF;

// The same fields read at the validated rate.
tnTimecode atRate(const tnTimecode& timecode, EFrameRate rate) {
    // Only the rate changes, not the digits, so the frame number does: 00:00:10:00 is frame 250 at
    // 25 and frame 300 at a non-drop 30.
    return tnTimecode(timecode.hours(), timecode.minutes(), timecode.seconds(), timecode.frames(), rate);
}

// The rate is taken from the in point, so both timecodes must have been through atRate before.
std::uint32_t spanOf(const tnTimecode& in, const tnTimecode& out) { return in.inclusiveLength(out, in.rate()); }

// Validation and track building both ask this, so they agree on which shots are clips and which
// are filler.
bool isClipShot(const shotRecord& shot) { return ToLower(shot.type) == L"clip"; }

}  // namespace

tnResult TolvernEDLParser::validate() {
    const tnResult parsed = parse(tnXmlFile::onStartElement, tnXmlFile::onEndElement, tnXmlFile::onCharacterData);
    // Tested before the parse result: a file that yields no clips gets this code even when the
    // parse itself failed.
    if (clips().empty()) return TN_E_EDL_CLIPS_PARSE;
    m_edlFrameRate = kNotSet;
    movieLength = 0;
    if (parsed != TN_S_OK) return parsed;

    tnResult result = TN_S_OK;
    for (auto& clip : clips()) {
        std::uint32_t length = 0;
        result = validateClip(clip, length);
        if (result != TN_S_OK) break;
        movieLength += length;
    }
    if (result == TN_S_OK && !edlSequence().isEmpty()) {
        std::uint32_t length = 0;
        result = validateSequence(length);
        // The sequence's length replaces the sum of the clips. Clips of 100 and 50 frames give
        // 150, but with a sequence whose longest track runs 120 frames the movie is 120 long.
        movieLength = length;
    }
    return result;
}

// Checks one clip against the rate of those before it, then rewrites its timecodes at that rate.
// The timecodes, length and edlRate are set only after every check has passed.
tnResult TolvernEDLParser::validateClip(clipRecord& clip, std::uint32_t& length) {
    const EFrameRate rate = rateOf(clip.FrameRate);
    if (rate == TN_FR_UNDEF) {
        edlLog(3, L"Invalid framerate value (clip) - %s (0x%08x)", clip.FrameRate, codeBits(TN_E_EDL_CLIP_FRAMERATE));
        return TN_E_EDL_CLIP_FRAMERATE;
    }
    if (clip.UID.empty()) return TN_E_EDL_MISSING_CLIP_UID;
    // The first clip sets the rate text for the whole EDL; each later clip, and the sequence, must
    // repeat it exactly.
    if (m_edlFrameRate == kNotSet) {
        m_edlFrameRate = clip.FrameRate;
    } else if (clip.FrameRate != m_edlFrameRate) {
        edlLog(3, L"Clip framerate value (%s) different EDL framerate (%s) - (0x%08x)", clip.FrameRate, m_edlFrameRate,
               codeBits(TN_E_EDL_FRAMERATE_MISMATCH));
        return TN_E_EDL_FRAMERATE_MISMATCH;
    }
    // Both track counts are tested as one byte, the same cast that addClipToTracks applies when it
    // places the tracks.
    if (static_cast<std::uint8_t>(clip.NumberVideoTracks) > 1) {
        edlLog(3, L"Clip contains invalid number of video tracks (%d) (0x%08x)", clip.NumberVideoTracks,
               codeBits(TN_E_EDL_VIDEO_TRACK_COUNT));
        return TN_E_EDL_VIDEO_TRACK_COUNT;
    }
    if (static_cast<std::uint8_t>(clip.NumberAudioTracks) > 64) {
        edlLog(3, L"Clip contains invalid number of audio tracks (%d) (0x%08x)", clip.NumberAudioTracks,
               codeBits(TN_E_EDL_AUDIO_TRACK_COUNT));
        return TN_E_EDL_AUDIO_TRACK_COUNT;
    }
    if (edlRate != TN_FR_UNDEF && edlRate != rate) {
        edlLog(3, L"Clips have different Frame Rates (0x%08x)", codeBits(TN_E_EDL_TV_STANDARD_MISMATCH));
        return TN_E_EDL_TV_STANDARD_MISMATCH;
    }
    clip.Start = atRate(clip.Start, rate);
    clip.End = atRate(clip.End, rate);
    length = spanOf(clip.Start, clip.End);
    edlRate = rate;
    return TN_S_OK;
}

// Checks the sequence's own fields first, then its tracks, then its segments, which need the
// length found from the tracks. The length is that of the longest track, video or audio.
tnResult TolvernEDLParser::validateSequence(std::uint32_t& length) {
    ::sequence& edl = edlSequence();
    const EFrameRate rate = rateOf(edl.FrameRate);
    if (rate == TN_FR_UNDEF) {
        edlLog(3, L"Invalid sequence framerate value - %s (0x%08x)", edl.FrameRate,
               codeBits(TN_E_EDL_SEQUENCE_FRAMERATE));
        return TN_E_EDL_SEQUENCE_FRAMERATE;
    }
    if (edl.UID.empty()) return TN_E_EDL_MISSING_SEQUENCE_UID;
    if (edlRate != TN_FR_UNDEF && edlRate != rate) {
        edlLog(3, L"Seq and clips have different Frame Rates (0x%08x)", codeBits(TN_E_EDL_TV_STANDARD_MISMATCH));
        return TN_E_EDL_TV_STANDARD_MISMATCH;
    }
    // buildSequenceTracks takes the composition's start timecode from here, so it must already
    // carry the validated rate.
    edl.Start = atRate(edl.Start, rate);
    edlRate = rate;
    if (m_edlFrameRate == kNotSet) m_edlFrameRate = edl.FrameRate;
    if (edl.FrameRate != m_edlFrameRate) {
        edlLog(3, L"Seq framerate value (%s) different EDL framerate (%s) - %s (0x%08x)", edl.FrameRate, m_edlFrameRate,
               edl.UID, codeBits(TN_E_EDL_FRAMERATE_MISMATCH));
        return TN_E_EDL_FRAMERATE_MISMATCH;
    }
    const std::uint8_t videoTracks = static_cast<std::uint8_t>(edl.NumberVideoTracks);
    if (videoTracks > 8 && videoTracks != edl.videoTracks.size()) {
        edlLog(3, L"Seq contains invalid number of video tracks (%d) (0x%08x)", edl.NumberVideoTracks,
               codeBits(TN_E_EDL_VIDEO_TRACK_COUNT));
        return TN_E_EDL_VIDEO_TRACK_COUNT;
    }
    // The declared number of audio tracks must be exactly the number of tracks read.
    if (static_cast<std::uint8_t>(edl.NumberAudioTracks) != edl.audioTracks.size()) {
        edlLog(3, L"Seq contains invalid number of audio tracks (%d) (0x%08x)", edl.NumberAudioTracks,
               codeBits(TN_E_EDL_AUDIO_TRACK_COUNT));
        return TN_E_EDL_AUDIO_TRACK_COUNT;
    }
    length = 0;
    const struct {
        std::list<trackRecord>& tracks;
        // The references let one loop rewrite the shots in the sequence's own lists; copies would
        // lose the timecodes set by validateShot.
        std::uint32_t kind;
    } groups[] = {{edl.videoTracks, tnTrack::kVideo}, {edl.audioTracks, tnTrack::kAudio}};
    for (const auto& group : groups) {
        for (auto& track : group.tracks) {
            std::uint32_t trackLength = 0;
            const tnResult result = validateTrack(track, group.kind, rate, trackLength);
            if (result != TN_S_OK) return result;
            // Tracks run side by side, so the longest counts and not the sum: 100, 80 and 120
            // frames give 120.
            length = std::max(length, trackLength);
        }
    }

    std::uint32_t segmentFrames = 0;
    for (const auto& segment : edl.segments) {
        // A segment without a length is refused. Type and title must come together or both be
        // absent.
        const std::uint32_t frames = segment.Duration.toFrames();
        if (frames == 0) {
            edlLog(3, L"Sequence contains invalid segment (invalid duration) (0x%08x)",
                   codeBits(TN_E_EDL_SEGMENT_INCOMPLETE));
            return TN_E_EDL_SEGMENT_INCOMPLETE;
        }
        if (segment.Type.empty() != segment.Title.empty()) {
            edlLog(3, L"Sequence (missing %s) (0x%08x)", segment.Title.empty() ? L"title" : L"type",
                   codeBits(TN_E_EDL_SEGMENT_INCOMPLETE));
            return TN_E_EDL_SEGMENT_INCOMPLETE;
        }
        segmentFrames += frames;
    }
    // Segments follow one another, so their sum is compared with the longest track: two of 60
    // frames fit a track of 120, while one more frame is refused. Segments may end before the
    // track does.
    if (segmentFrames > length) {
        edlLog(3,
               L"Sequence contains segments that fall beyond the end of the longest track (segdur=%d seqdur=%d) "
               L"(0x%08x)",
               segmentFrames, length, codeBits(TN_E_EDL_SEGMENTS_BEYOND_TRACKS));
        return TN_E_EDL_SEGMENTS_BEYOND_TRACKS;
    }
    return TN_S_OK;
}

// Shots follow one another without overlap, so the track's length is their sum, filler included. A
// track without shots is an error, not a track of length 0.
tnResult TolvernEDLParser::validateTrack(trackRecord& track, std::uint32_t kind, EFrameRate rate,
                                         std::uint32_t& length) {
    if (track.shots.empty()) return TN_E_EDL_TRACK_NO_SHOTS;
    length = 0;
    for (auto& shot : track.shots) {
        std::uint32_t shotLength = 0;
        const tnResult result = validateShot(shot, kind, rate, shotLength);
        if (result != TN_S_OK) return result;
        length += shotLength;
    }
    return TN_S_OK;
}

// A shot is either a clip, which must name its source, or the filler of its kind: "black" on
// video, "silence" on audio, in any case. Filler on the wrong kind of track is refused like an
// unknown type.
tnResult TolvernEDLParser::validateShot(shotRecord& shot, std::uint32_t kind, EFrameRate rate, std::uint32_t& length) {
    const bool video = kind == tnTrack::kVideo;
    if (isClipShot(shot)) {
        if (shot.SourceUID.empty()) {
            edlLog(3, L"Shot has no Src ID value (0x%08x)", codeBits(TN_E_EDL_SHOT_NO_SOURCE_UID));
            return TN_E_EDL_SHOT_NO_SOURCE_UID;
        }
    } else if (ToLower(shot.type) != (video ? L"black" : L"silence")) {
        edlLog(3, L"Shot has incorect default filler type (%s : %s) (0x%08x)", video ? L"VIDEO" : L"AUDIO", shot.type,
               codeBits(TN_E_EDL_SHOT_DEFAULT_TYPE));
        return TN_E_EDL_SHOT_DEFAULT_TYPE;
    }
    // Filler is converted too, because its length also moves the shots behind it.
    shot.SourceIn = atRate(shot.SourceIn, rate);
    shot.SourceOut = atRate(shot.SourceOut, rate);
    // Audio source tracks count from 1, while a video shot may not name a track above 0. Filler
    // has no source, so its number is not looked at.
    if (isClipShot(shot) && (video ? shot.SourceTrack > 0 : shot.SourceTrack <= 0)) {
        edlLog(3, L"Shot has invalid src track number (0x%08x)", codeBits(TN_E_EDL_SHOT_SOURCE_TRACK));
        return TN_E_EDL_SHOT_SOURCE_TRACK;
    }
    length = spanOf(shot.SourceIn, shot.SourceOut);
    return TN_S_OK;
}

// Works on what validate() left in the clips and the sequence; it neither parses nor checks them
// again. clipListMode is set before the first return, so the caller has it even on failure.
tnResult TolvernEDLParser::buildComposition(const std::shared_ptr<tnComposition>& composition, bool& clipListMode) {
    clipListMode = edlSequence().isEmpty();
    if (!composition) {
        edlLog(3, L"No asset list associated with composition (0x%08x)", codeBits(TN_E_ASSET_LIST));
        return TN_E_ASSET_LIST;
    }
    std::uint32_t position = 0;
    for (const auto& clip : clips()) {
        // Each clip becomes an asset in both modes; only without a sequence is it also put on the
        // tracks.
        const std::shared_ptr<tnAssetCell> cell = addClipAsset(*composition, clip);
        if (clipListMode) addClipToTracks(*composition, clip, position, cell);
    }
    return buildSequenceTracks(*composition);
}

std::shared_ptr<tnAssetCell> TolvernEDLParser::addClipAsset(tnComposition& composition, const clipRecord& clip) {
    tnAssetData asset;
    asset.start = clip.Start.toFrames();
    asset.startTimecode = clip.Start.toSmpteBcd();
    std::uint32_t end = clip.End.toFrames();
    // An end before the start lies past midnight, so a day is added. After that, end is 0 only if
    // start is 0 as well: a clip from frame 100 to frame 0 gets a whole day here and keeps its
    // span as duration.
    if (end < asset.start) end += dayFrames(clip.Start.rate());
    // A clip that ends at frame 0 of its day has no length of its own.
    asset.setDuration(end == 0 ? kNoDuration : spanOf(clip.Start, clip.End));
    // File name and title each fall back to the UID, which validateClip has made sure is not
    // empty.
    asset.mediaFile = tn::Path(clip.FileName.empty() ? clip.UID : clip.FileName, tn::Path::eFile);
    asset.uid = clip.UID;
    asset.title = clip.Title.empty() ? clip.UID : clip.Title;
    std::shared_ptr<tnAssetCell> cell;
    composition.compositionData().addAsset(asset, cell);
    return cell;
}

// Puts the clip on the first tracks of each kind and adds those that do not exist yet. If an
// earlier clip made two audio tracks and this one has four, the first two are reused and two are
// added, with this clip at the current position on all four.
void TolvernEDLParser::addClipToTracks(tnComposition& composition, const clipRecord& clip, std::uint32_t& position,
                                       const std::shared_ptr<tnAssetCell>& cell) {
    const std::uint32_t length = spanOf(clip.Start, clip.End);
    const EFrameRate rate = clip.Start.rate();
    const auto place = [&](std::uint32_t kind, std::uint32_t count) {
        // Counted once, before the loop adds tracks. As j rises by one and new tracks are
        // appended, the track made for j becomes number j of its kind.
        const std::uint32_t existing =
            kind == tnTrack::kVideo ? composition.getVideoTrackCount() : composition.getAudioTrackCount();
        for (std::uint32_t j = 0; j < count; ++j) {
            std::shared_ptr<tnTrack> track;
            if (j < existing) {
                track = kind == tnTrack::kVideo ? composition.getVideoTrack(j) : composition.audioTrack(j);
            } else {
                track = std::make_shared<tnTrack>();
                track->setType(kind);
                track->essenceAttr().m_FrameRate = rate;
                composition.addTrack(track, kind);
            }
            auto placed = std::make_shared<tnRefClip>();
            placed->setInPoint(clip.Start.toFrames());
            placed->setFrameRate(rate);
            placed->setLength(length);
            placed->setPosition(position);
            placed->setSourceTrack(static_cast<std::uint8_t>(j));
            placed->setAssetCell(cell);
            track->addClip(placed);
            track->updateLength();
        }
    };
    place(tnTrack::kVideo, static_cast<std::uint8_t>(clip.NumberVideoTracks));
    place(tnTrack::kAudio, static_cast<std::uint8_t>(clip.NumberAudioTracks));
    // Moved on only after both kinds are placed, so the clip's picture and sound start together.
    // Clips of 100 and 50 frames start at 0 and 100, and the next one at 150.
    position += length;
}

tnResult TolvernEDLParser::buildSequenceTracks(tnComposition& composition) {
    ::sequence& edl = edlSequence();
    if (edl.Start.isValid()) composition.setStartTimecode(edl.Start);
    const struct {
        const std::list<trackRecord>& tracks;
        std::uint32_t kind;
    } groups[] = {{edl.videoTracks, tnTrack::kVideo}, {edl.audioTracks, tnTrack::kAudio}};
    for (const auto& group : groups) {
        // The index restarts for each kind, so the first video and the first audio track both read
        // with index 0.
        std::uint8_t index = 0;
        for (const auto& record : group.tracks) {
            auto track = std::make_shared<tnTrack>();
            track->setType(group.kind);
            // Audio tracks keep the rate their attributes start with.
            if (group.kind == tnTrack::kVideo) track->essenceAttr().m_FrameRate = edlRate;
            readTrackShots(composition, *track, record, index++);
            composition.addTrack(track, group.kind);
        }
    }
    for (const auto& segment : edl.segments) {
        composition.addSegment(tnEDLSegment{segment.Type, segment.Title, segment.Duration.toFrames(), 0});
    }
    return TN_S_OK;
}

// Places the clip shots of one sequence track, each with an asset cut to the shot's own in point
// and length and not to those of the whole clip.
void TolvernEDLParser::readTrackShots(tnComposition& composition, tnTrack& track, const trackRecord& record,
                                      std::uint8_t index) {
    std::uint32_t position = 0;
    for (const auto& shot : record.shots) {
        const std::uint32_t length = spanOf(shot.SourceIn, shot.SourceOut);
        if (!isClipShot(shot)) {
            // Filler leaves a gap: it places nothing but still takes its time. After 50 frames of
            // black the next clip starts at position 50.
            position += length;
            continue;
        }
        const auto found = std::find_if(clips().begin(), clips().end(),
                                        [&shot](const clipRecord& clip) { return clip.UID == shot.SourceUID; });
        const bool known = found != clips().end();
        // A shot that names no clip plays the file its UID names.
        const std::wstring path = known && !found->FileName.empty() ? found->FileName : shot.SourceUID;
        tnAssetData asset;
        asset.start = shot.SourceIn.toFrames();
        asset.startTimecode = shot.SourceIn.toSmpteBcd();
        asset.setDuration(length);
        asset.mediaFile = tn::Path(path, tn::Path::eFile);
        asset.uid = known ? found->UID : path;
        asset.title = known && !found->Title.empty() ? found->Title : asset.uid;
        std::shared_ptr<tnAssetCell> cell;
        composition.compositionData().addAsset(asset, cell);

        auto placed = std::make_shared<tnRefClip>();
        placed->setSourceTrack(index);
        placed->setAssetCell(cell);
        placed->setInPoint(shot.SourceIn.toFrames());
        placed->setLength(length);
        placed->setPosition(position);
        track.addClip(placed);
        position += length;
    }
}
