// The sequence of a version 2 EDL into the composition: its start, a track
// per child of Video and Audio with the shots placed on it (clips, fillers,
// transitions, graphics, audio levels), the segments and the markers.
#include <charconv>
#include <cmath>

#include "StringUtilities.h"
#include "tnAssetItem.h"
#include "tnAudioTimeline.h"
#include "tnComposition.h"
#include "tnEDLParseSupport.h"
#include "tnEDLReader.h"
#include "tnEDLValueReaders.h"
#include "tnErrorStrings.h"
#include "tnException.h"
#include "tnGraphicAssetItem.h"
#include "tnGraphicClip.h"
#include "tnPath.h"
#include "tnShotValidator.h"
#include "tnTrack.h"

namespace {

using tnUtils::Strings::ToLower;

// A bridges value that readSequence swaps for 0 while it files the shots and puts back afterwards.
constexpr std::uint16_t kNoMerging = 0xFFFF;
constexpr std::uint32_t kUnityGain = tnAudioGainTimeline::kUnity;
constexpr std::int32_t kDefaultLines = 12;

// A level in decibels as the EDL writes it (a decimal number); 0 dB for a
// text that is none.
double decibelsOf(const std::wstring& text) {
    // std::from_chars takes no leading plus sign, so one is cut off first: "+3.5" reads as 3.5. It
    // stops at the first character that does not fit, and a text that is no number or is out of
    // range leaves value at 0.
    std::string narrow = tnUtils::Strings::ToNarrow(text);
    if (!narrow.empty() && narrow.front() == '+') narrow.erase(0, 1);
    double value = 0;
    std::from_chars(narrow.data(), narrow.data() + narrow.size(), value, std::chars_format::general);
    return value;
}

// 10^(dB/20) of unity, truncated and held to 31 bits.
std::uint32_t gainOf(const std::wstring& decibels) {
    // 0 dB gives unity, +20 dB ten times unity and -20 dB a tenth of it.
    const double gain = std::pow(10.0, decibelsOf(decibels) / 20.0) * static_cast<double>(kUnityGain);
    // Written as a negated test so that NaN, which from_chars can read from "nan", also ends as
    // silence; "-inf" gives 0 here too. The cap below has to come before the cast, because
    // converting a double that is out of range is undefined.
    if (!(gain > 0)) return 0;
    if (gain >= 2147483647.0) return 0x7FFFFFFF;
    return static_cast<std::uint32_t>(gain);
}

// A track's shots are validated together before the track is made.
tnResult validateTrackShots(const CXOBJ& track, const CXOBJ::Ptr& frameRate) {
    // One state goes through all the shots of the track, so validateShot can judge a shot against
    // those before it; a fresh state per shot would lose that. The first result other than TN_S_OK
    // ends the check.
    tnShotValidationState state;
    for (const auto& child : track.children()) {
        const tnResult result = validateShot(child, frameRate, state);
        if (result != TN_S_OK) return result;
    }
    return TN_S_OK;
}

// The source track a shot names (1 the first) as the clip's (0 the first);
// a shot that names none reads the first.
std::uint8_t sourceTrackOf(const tnEDLShotContext& shot) {
    // SourceTrack 2 becomes index 1. A 0 means that the shot had no SourceTrack, which is logged
    // for audio tracks and passed over silently for the others.
    if (shot.sourceTrack > 0) return static_cast<std::uint8_t>(shot.sourceTrack - 1);
    if (shot.track->getType() == tnTrack::kAudio) {
        edlLog(6, L"Failed to read Source Track Number for Shot %s", shot.sourceUid->text());
    }
    return 0;
}

// Pairs the resolution attribute of a graphic clip with its code. The text is compared exactly,
// case included, and lineCountOf picks the raster height by the code.
struct Resolution {
    const wchar_t* text;
    std::uint32_t code;
};
constexpr Resolution kResolutions[] = {{L"1080i", 3}, {L"1080p", 4}, {L"720p", 2}, {L"SD", 1}};

// A word for a text size and the line count that replaces it in lineCountOf, kept as text so that
// it takes the same path as a count written out.
struct LineWord {
    const wchar_t* word;
    const wchar_t* lines;
};
constexpr LineWord kLineWords[] = {{L"large", L"12"}, {L"medium", L"18"}, {L"small", L"22"}};

// The lines of text a graphic is sized for: a count, a word for one, or a
// text height in pixels of the raster's lines.
std::int32_t lineCountOf(std::wstring text, std::uint32_t resolution) {
    for (const auto& word : kLineWords) {
        if (text == word.word) text = word.lines;
    }
    const std::int64_t value = CXOBJ::readInt64(text);
    // Without "px" the value is itself the line count, capped to fit 32 bits; zero or less falls
    // back to 12.
    if (text.find(L"px") == std::wstring::npos) {
        return value > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(value, INT32_MAX)) : kDefaultLines;
    }
    // A height of 48 pixels on 720 lines gives 720 / 48 = 15 lines. A height above the raster,
    // such as 600 on 525 lines, divides to 0 and falls back to 12. Testing value before the
    // division keeps a zero height from dividing.
    const std::int64_t rasterLines = resolution == 1 ? 525 : resolution == 2 ? 720 : 1080;
    if (value <= 0) return kDefaultLines;
    const std::int64_t lines = rasterLines / value;
    return lines > 0 ? static_cast<std::int32_t>(lines) : kDefaultLines;
}

}  // namespace

tnResult tnEDLReader::readSequence(tnComposition& composition) {
    const CXOBJ::Ptr document = root();
    const CXOBJ::Ptr sequence = document ? document->findChild(L"Sequence") : nullptr;
    // A document without a Sequence is no error: nothing is added and the call succeeds.
    if (!sequence) return TN_S_OK;
    CXOBJ::Ptr startNode;
    CXOBJ::Ptr frameRate;
    // Start and FrameRate are required, so they are fetched with getChild, whose exception carries
    // the code to return, where findChild would give null.
    try {
        startNode = sequence->getChild(L"Start");
        frameRate = document->getChild(L"FrameRate");
    } catch (const tnXOBJException& e) {
        edlLog(3, L"%s", e.message());
        return e.code();
    }
    tnTimecode start;
    tnResult result = parseEdlTimecode(startNode->text(), frameRate->text(), start);
    if (tnFailed(result)) return result;
    // Timecodes are read at the document's own rate, but the tracks are made at the picture rate:
    // a document at 30 gets tracks at 29.97.
    const EFrameRate trackRate = edlTrackRate(start.rate());
    composition.setStartTimecode(start);

    // Merging stays on while the shots are filed.
    tnCompositionData& assets = composition.compositionData();
    // The value is saved here and restored after the loop. That is why the loop below leaves by
    // break on a failure: a return from inside it would leave the composition with bridges at 0.
    const std::uint16_t bridges = assets.bridges;
    if (bridges == kNoMerging) assets.bridges = 0;

    for (const auto& child : sequence->children()) {
        if (tnFailed(result)) break;
        if (child->kind() != CXOBJ::Element) continue;
        const std::wstring& tag = child->tag();
        // Video and Audio have to match in case, while the segments and markers tags are taken in
        // any case.
        if (tag == L"Video" || tag == L"Audio") {
            const std::uint32_t kind = tag == L"Video" ? tnTrack::kVideo : tnTrack::kAudio;
            for (const auto& trackNode : child->children()) {
                if (result != TN_S_OK) break;
                if (trackNode->kind() != CXOBJ::Element) continue;
                // The whole track is checked before makeEdlTrack, so a refused track leaves no
                // half-filled track behind. Tracks added earlier stay in the composition.
                result = validateTrackShots(*trackNode, frameRate);
                if (result != TN_S_OK) {
                    edlLog(3, L"%s - %s", composition.getBlackFillFolder(),
                           tnErrorStrings::getInstance().getText(result));
                    break;
                }
                auto track = makeEdlTrack(kind, trackRate);
                result = readTrack(track, assets, frameRate, *trackNode);
                // The track is added whatever readTrack returned, so after a failure it still
                // holds the clips placed up to that point; the loop then stops on the result.
                composition.addTrack(track, kind);
            }
        } else if (ToLower(tag) == L"segments") {
            // Every segment is needed whole: the first that is not ends the
            // reading.
            for (const auto& entry : child->children()) {
                if (entry->kind() != CXOBJ::Element) continue;
                tnEDLSegment segment;
                result = readSegment(segment, *entry);
                if (tnFailed(result)) break;
                composition.addSegment(segment);
            }
        } else if (ToLower(tag) == L"markers") {
            // Sequence markers are read against the sequence's start timecode, whereas clipShot
            // reads a clip's markers against SourceIn.
            readEdlMarkers(*child, start, composition);
        }
    }
    assets.bridges = bridges;
    return result;
}

tnResult tnEDLReader::readTrack(const std::shared_ptr<tnTrack>& track, tnCompositionData& assets,
                                const CXOBJ::Ptr& frameRate, const CXOBJ& trackNode) {
    // Cleared for each track, so that a transition at its head is not taken to follow the last
    // clip of the track read before.
    lastShotKind = 0;
    // One context serves all the shots of the track. Its position adds up from shot to shot, while
    // the in and out points, duration, source track and nodes are overwritten before each shot is
    // handed on.
    tnEDLShotContext shot;
    shot.setFrameRateNode(frameRate);
    shot.assets = &assets;
    shot.track = track;
    shot.trackNumber = static_cast<std::uint8_t>(trackNode.intAttribute(L"number"));
    tnResult result = TN_S_OK;
    for (const auto& child : trackNode.children()) {
        if (result != TN_S_OK) break;
        if (child->kind() != CXOBJ::Element || ToLower(child->tag()) != L"shot") continue;
        const auto inNode = child->findChild(L"SourceIn");
        const auto outNode = child->findChild(L"SourceOut");
        const auto uidNode = child->findChild(L"SourceUID");
        const auto trackNumber = child->findChild(L"SourceTrack");
        // In and out points and the UID are demanded of every shot, fillers included, because the
        // duration moves the track on and the UID decides the kind.
        if (!inNode || !outNode) return TN_E_EDL_SHOT_SOURCE_IN_OUT;
        if (!uidNode) return TN_E_EDL_SHOT_NO_SOURCE_UID;
        result = parseEdlTimecode(inNode->text(), shot.rateText(), shot.sourceIn);
        if (tnFailed(result)) return result;
        result = parseEdlTimecode(outNode->text(), shot.rateText(), shot.sourceOut);
        if (tnFailed(result)) return result;
        // Both end frames count: SourceIn 00:00:00:00 and SourceOut 00:00:00:24 make 25 frames.
        shot.duration = shot.sourceIn.inclusiveLength(shot.sourceOut, shot.sourceIn.rate());
        shot.sourceTrack = trackNumber ? static_cast<std::uint8_t>(CXOBJ::readInt64(trackNumber->text())) : 0;
        shot.shot = child;
        shot.sourceUid = uidNode;
        // Each reader moves the position itself: clips and graphics by their duration, transitions
        // not at all. The filler case has no reader and does it here.
        switch (shotKindOf(*uidNode)) {
            case kEdlShotClip:
                result = readClipShot(shot);
                break;
            case kEdlShotTransition:
                result = readTransitionShot(shot);
                break;
            case kEdlShotGraphic:
                result = readGraphicShot(shot);
                break;
            default:
                // Black, and every kind without a name: the track moves on.
                shot.position += shot.duration;
                // The comparison runs in 64 bits because longestTrack is signed and the position
                // is not.
                longestTrack = static_cast<std::int32_t>(
                    std::max<std::int64_t>(longestTrack, static_cast<std::int64_t>(shot.position)));
                result = TN_S_OK;
                break;
        }
    }
    return result;
}

tnResult tnEDLReader::readClipShot(tnEDLShotContext& shot) {
    const tnResult result = clipShot(shot);
    // Set here, after clipShot, so that none of its early returns can skip it.
    lastShotKind = kEdlShotClip;
    return result;
}

tnResult tnEDLReader::clipShot(tnEDLShotContext& shot) {
    const std::wstring uid = shot.sourceUid->text();
    tnAssetData asset;
    // Starts out as the plain frame count of SourceIn; a SourceFirstFrame below may move it on by
    // a day.
    asset.start = shot.sourceIn.toFrames();
    asset.startTimecode = shot.sourceIn.toSmpteBcd();
    asset.setDuration(shot.duration);
    asset.uid = uid;
    const CXOBJ::Ptr clip = findClip(uid);
    if (!clip) {
        edlLog(3, L"No matching clip for Source UID %s", uid);
        return TN_E_EDL_NO_CLIP_FOR_SOURCE_UID;
    }
    const auto title = clip->findChild(L"Title");
    asset.title = title ? title->text() : uid;
    if (const auto parent = clip->findChild(L"ParentID")) asset.parentId = parent->text();
    tnResult result = TN_S_OK;
    if (const auto firstNode = clip->findChild(L"SourceFirstFrame")) {
        tnTimecode first;
        result = parseEdlTimecode(firstNode->text(), shot.rateText(), first);
        if (tnFailed(result)) return result;
        asset.startTimecode = first.toSmpteBcd();
        asset.sourceFirstFrame = first.toFrames();
        // A source that runs past midnight has a SourceIn below its first frame. At 25 frames a
        // second, a first frame of 23:59:50:00 is 2159750 and a SourceIn of 00:00:05:00 is 125;
        // adding the day's 2160000 gives 2160125, which is 375 frames after the first.
        if (asset.start < asset.sourceFirstFrame) asset.start += dayFrames(shot.rate);
        // SourceOut stands in for the end of a clip that names none. The value passed to
        // setEndFrame is a count from the first frame through the end, not a frame of the day.
        tnTimecode end = shot.sourceOut;
        if (const auto endNode = clip->findChild(L"End")) {
            result = parseEdlTimecode(endNode->text(), shot.rateText(), end);
            if (tnFailed(result)) return result;
        }
        asset.setEndFrame(static_cast<std::int32_t>(first.inclusiveLength(end, shot.rate)));
    }
    // Has to come before the addAsset calls below, so that the asset is filed with its markers.
    readEdlClipMarkers(*clip, shot.sourceIn, asset);

    // File wins over FileList. For a list, the same asset is filed once per entry with its path
    // and offset replaced, and the placed clip gets the cell as the last addAsset left it. A clip
    // with neither files nothing, yet the reference clip is still placed, with an empty cell.
    std::shared_ptr<tnAssetCell> cell;
    if (const auto file = clip->findChild(L"File")) {
        asset.mediaFile = tn::Path(file->text(), tn::Path::eFile);
        shot.assets->addAsset(asset, cell);
    } else if (const auto files = clip->findChild(L"FileList")) {
        edlLog(6, L"Adding raw essence file assets for clip %s", uid);
        for (const auto& entry : files->children()) {
            if (entry->kind() == CXOBJ::Comment) continue;
            asset.mediaFile = tn::Path(entry->text(), tn::Path::eFile);
            const std::int64_t channels = entry->intAttribute(L"ChannelCount");
            if (entry->hasAttributeValue(L"type", L"audio") && channels != 0) {
                asset.channelCount = static_cast<std::uint8_t>(channels);
            }
            asset.frameOffset = static_cast<std::int32_t>(entry->intAttribute(L"FrameOffset"));
            asset.rawEssence = true;
            shot.assets->addAsset(asset, cell);
        }
    }

    auto placed = std::make_shared<tnRefClip>();
    placed->setSourceTrack(sourceTrackOf(shot));
    placed->setAssetCell(cell);
    // The in point is on the source's own count, with any day added above, while the position is
    // on the timeline.
    placed->setInPoint(asset.start);
    placed->setLength(shot.duration);
    placed->setPosition(shot.position);

    if (const auto levels = shot.shot->findChild(L"AudioLevel")) {
        const std::uint32_t sampleRate = shot.track->essenceAttr().m_SampleRate;
        std::uint32_t numerator = 0;
        std::uint32_t denominator = 0;
        // The rate as a fraction, such as 30000/1001, keeps the sample positions below in
        // whole-number arithmetic.
        tnFrameRateHelper::toRational(shot.rate, numerator, denominator);
        for (const auto& level : levels->children()) {
            const std::wstring tag = ToLower(level->tag());
            if (level->kind() != CXOBJ::Element) continue;
            if (tag == L"baseleveldb") {
                placed->setConstantGain(gainOf(level->text()));
            } else if (tag == L"keyframe") {
                const auto offsetNode = level->findChild(L"Offset");
                const auto levelNode = level->findChild(L"LevelDB");
                // A key frame short of a value fails the shot; the clip is
                // still placed with the other levels.
                if (!offsetNode) {
                    edlLog(6, L"Failed to read Audio Level Offset for Shot %s", uid);
                    // The first such error is kept while the remaining levels are still read. It
                    // is returned at the end, after the clip is placed and the position moved, and
                    // then stops readTrack.
                    if (result == TN_S_OK) result = TN_E_EDL_AUDIO_LEVEL_OFFSET;
                    continue;
                }
                if (!levelNode) {
                    edlLog(6, L"Failed to read Audio Level LevelDB for Shot %s", uid);
                    if (result == TN_S_OK) result = TN_E_EDL_AUDIO_LEVEL_DB;
                    continue;
                }
                tnTimecode offset;
                const tnResult read = parseEdlTimecode(offsetNode->text(), shot.rateText(), offset);
                // Unlike a missing value, an offset that does not parse leaves at once, before the
                // clip is added to the track.
                if (tnFailed(read)) return read;
                const std::uint64_t frames = offset.toFrames();
                // The sample at the key frame, to the nearest.
                const std::uint64_t samples =
                    numerator == 0 ? 0 : (2 * frames * sampleRate * denominator / numerator + 1) / 2;
                // The sample is worked out doubled, then one is added and the sum halved, which
                // rounds to the nearest. At 30000/1001 and 48000 Hz, frame 1 falls on 1601.6:
                // doubled it is 3203 after truncation, plus one is 3204, and half of that is 1602.
                // A rate with a zero numerator gives sample 0.
                placed->audioTimeline().gain().add(tnGainControlPoint(static_cast<std::uint32_t>(frames), samples,
                                                                      gainOf(levelNode->text()), kUnityGain));
            }
        }
    }
    shot.track->addClip(placed);
    shot.position += shot.duration;
    return result;
}

// The shot's position is left as it was, so a transition overlaps its neighbours and takes no time
// of its own on the track.
tnResult tnEDLReader::readTransitionShot(tnEDLShotContext& shot) {
    auto transition = std::make_shared<tnRefClip>();
    transition->setClipKind(tnDumbClip::kTransition);
    transition->setLength(shot.duration);
    // Centred on the cut behind a clip shot; the next shot starts at the cut.
    const bool centred = shot.position > shot.duration && lastShotKind == kEdlShotClip;
    // With the cut at 100 and a duration of 20 the transition starts at 90. With the cut at 10 and
    // the same duration it starts at 10, because the test for centring also keeps the unsigned
    // subtraction from wrapping below zero.
    transition->setPosition(centred ? shot.position - shot.duration / 2 : shot.position);
    shot.track->addClip(transition);
    lastShotKind = kEdlShotTransition;
    return TN_S_OK;
}

tnResult tnEDLReader::readGraphicShot(tnEDLShotContext& shot) {
    const tnResult result = graphicShot(shot);
    // Recorded after a graphic so that a transition that follows starts at the cut and is not
    // centred on it.
    lastShotKind = kEdlShotGraphic;
    return result;
}

tnResult tnEDLReader::graphicShot(tnEDLShotContext& shot) {
    const std::wstring uid = shot.sourceUid->text();
    const CXOBJ::Ptr clip = findClip(uid);
    if (!clip) {
        edlLog(3, L"No clip for Source UID %s", uid);
        return TN_E_EDL_NO_CLIP_FOR_SOURCE_UID;
    }
    const std::wstring file = clip->childTextOr(L"File");
    const std::wstring title = clip->childTextOr(L"Title");
    const std::wstring parent = clip->childTextOr(L"ParentID");
    // A graphic cannot do without a File; the check stands before anything is filed or placed.
    if (file.empty()) {
        edlLog(3, L"No File for clip UID %s", uid);
        return TN_E_EDL_CLIP_NO_FILE;
    }
    GraphicAssetData asset;
    asset.uid = uid;
    asset.start = 0;
    asset.mediaFile = tn::Path(file, tn::Path::eFile);
    asset.setGraphicLength(shot.duration);
    asset.title = title.empty() ? uid : title;
    if (!parent.empty()) asset.parentId = parent;
    const std::wstring resolution = clip->attribute(L"resolution");
    // Code 1 holds for a resolution that is absent or not in the table; that is logged but does
    // not fail the shot.
    asset.resolution = 1;
    bool known = false;
    for (const auto& row : kResolutions) {
        if (resolution == row.text) {
            asset.resolution = row.code;
            known = true;
        }
    }
    if (!known) edlLog(4, L"Missing resolution property in EDL Graphic clip [%s]", title);
    // Needs asset.resolution already set, since a text height in pixels is turned into lines by
    // it, and has to run before addAsset so that the overlay is filed with the asset.
    readTextOverlay(*clip, asset);
    std::shared_ptr<tnAssetCell> cell;
    shot.assets->addAsset(asset, cell);

    auto graphic = std::make_shared<tnGraphicClip>();
    graphic->setAssetCell(cell);
    // A borrowed pointer into the cell, valid for as long as the cell keeps its item.
    graphic->asset = cell ? cell->item.get() : nullptr;
    graphic->setInPoint(0);
    // A graphic is a single frame held by repetition: a shot of 50 frames has length 1 and repeat
    // count 50, and the track still moves on by 50.
    graphic->setLength(1);
    graphic->setRepeatCount(shot.duration);
    graphic->setPosition(shot.position);
    graphic->setFrameRate(shot.rate);
    graphic->resolution = asset.resolution;
    graphic->setSourceTrack(sourceTrackOf(shot));
    shot.track->addClip(graphic);
    shot.position += shot.duration;
    return TN_S_OK;
}

void tnEDLReader::readTextOverlay(const CXOBJ& clip, GraphicAssetData& asset) const {
    asset.font = clip.attribute(L"font");
    // The clip's own attribute comes first and the server's default fills a gap; this holds for
    // font, anchor and lines alike. Lines have a third step, 12, for when the server's text gives
    // none either.
    if (asset.font.empty()) asset.font = ServerAttributes::GetTextOverlayFont(edlServerAttributes);
    asset.anchor = clip.attribute(L"anchor");
    if (asset.anchor.empty()) asset.anchor = ServerAttributes::GetTextOverlayAnchor(edlServerAttributes);
    std::wstring lines = clip.attribute(L"lines");
    if (lines.empty()) lines = ServerAttributes::GetTextOverlayLines(edlServerAttributes);
    if (lines.empty()) lines = std::to_wstring(kDefaultLines);
    asset.lineCount = lineCountOf(lines, asset.resolution);
    // The entries stay in the document: every shot that names the clip gets
    // its lines.
    if (const auto metadata = clip.findChild(L"CustomMetadata")) {
        CXOBJ::List entries;
        metadata->getChildren(L"CustomData", entries);
        for (const auto& entry : entries) {
            // A test for a prefix: the names "TextOverlay" and "TextOverlay2" both count,
            // "MyTextOverlay" does not.
            if (entry->attribute(L"name").rfind(L"TextOverlay", 0) == 0) asset.overlayLines.push_back(entry->text());
        }
    }
}

tnResult tnEDLReader::readSegment(tnEDLSegment& segment, const CXOBJ& node) const {
    const wchar_t* const required[] = {L"Type", L"Title", L"Start", L"Duration"};
    // All four are looked for before anything is written, so an incomplete node leaves the segment
    // untouched. A timecode that fails further down leaves it partly filled, and readSequence then
    // does not add it.
    for (const wchar_t* name : required) {
        if (!node.findChild(name)) return TN_E_EDL_SEGMENT_INCOMPLETE;
    }
    segment.type = node.childTextOr(L"Type");
    segment.title = node.childTextOr(L"Title");
    const std::wstring rateText = root() ? root()->childTextOr(L"FrameRate") : std::wstring();
    tnTimecode start;
    tnResult result = parseEdlTimecode(node.childTextOr(L"Start"), rateText, start);
    if (tnFailed(result)) return result;
    // Frames of the timecode itself, not taken relative to the sequence's Start.
    segment.start = start.toFrames();
    tnTimecode duration;
    result = parseEdlTimecode(node.childTextOr(L"Duration"), rateText, duration);
    if (tnFailed(result)) return result;
    // The duration is written as a timecode too: 00:00:10:00 at 25 frames a second is 250 frames.
    segment.duration = duration.toFrames();
    return TN_S_OK;
}

// Walks the list from the front on each call, so the first of two clips with the same UID wins.
// Null stands for no document, no ClipList and no match alike, and clipShot and graphicShot turn
// it into TN_E_EDL_NO_CLIP_FOR_SOURCE_UID.
CXOBJ::Ptr tnEDLReader::findClip(const std::wstring& uid) const {
    const CXOBJ::Ptr document = root();
    const CXOBJ::Ptr clipList = document ? document->findChild(L"ClipList") : nullptr;
    if (!clipList) return nullptr;
    for (const auto& clip : clipList->children()) {
        if (clip->kind() == CXOBJ::Comment) continue;
        const auto id = clip->findChild(L"UID");
        if (id && id->text() == uid) return clip;
    }
    return nullptr;
}
