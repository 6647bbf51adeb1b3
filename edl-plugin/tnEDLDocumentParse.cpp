// A version 2 EDL into a composition: the process parameters, then the clip
// list played end to end, or the sequence (tnEDLSequenceParse.cpp); and the
// length of a document for the watch-folder browser.
#include <algorithm>
#include <array>

#include "StringUtilities.h"
#include "tnAssetItem.h"
#include "tnComposition.h"
#include "tnEDLFormat.h"
#include "tnEDLParseSupport.h"
#include "tnEDLReader.h"
#include "tnEDLValueReaders.h"
#include "tnEDLWriter.h"
#include "tnGraphicAssetItem.h"
#include "tnPath.h"
#include "tnTrack.h"

namespace {

using tnUtils::Strings::ToLower;

// Set on each track makeEdlTrack builds, video as well as audio.
constexpr std::uint32_t kTrackSampleRate = 48000;

// The mob record's identifiers: for the master and then the source, a kind
// (0 a 32-byte UMID, 1 a 16-byte GUID, little-endian 32 bits) and 32 bytes
// of identifier (a GUID fills the first 16).
constexpr std::size_t kMobEntryBytes = 36;
enum MobKind : std::uint32_t { kUmidMob = 0, kGuidMob = 1 };

// Entry 0 fills bytes 0 to 35 and entry 1 bytes 36 to 71. The count must be 32 at most, since the
// copy has no check of its own. Kind 1 is stored as the bytes 1, 0, 0, 0.
void storeMob(std::array<std::uint8_t, 72>& identifiers, std::size_t entry, MobKind kind, const std::uint8_t* bytes,
              std::size_t count) {
    std::uint8_t* at = identifiers.data() + entry * kMobEntryBytes;
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(kind) >> (8 * i));
    // Zeroing all 32 identifier bytes first leaves the last 16 at zero for a GUID.
    std::fill(at + 4, at + kMobEntryBytes, std::uint8_t{0});
    std::copy(bytes, bytes + count, at + 4);
}

// A GUID text as the platform's conversion takes it: the braces of a text
// that has both are dropped.
bool readGuid(const std::wstring& text, std::array<std::uint8_t, 16>& guid) {
    std::wstring bare = text;
    // The size is tested first because front and back must not be called on an empty string. A
    // text with only one of the braces keeps it and goes to the conversion as it is.
    if (bare.size() >= 2 && bare.front() == L'{' && bare.back() == L'}') bare = bare.substr(1, bare.size() - 2);
    return tnEDLFormat::guidFromText(bare, guid);
}

// The first folder of the EDL's workspace path; a UNC path's host is none.
std::wstring firstFolderName(const std::wstring& path) {
    if (path.empty()) return {};
    const tn::PathSplitter split(path, false);
    return split.folders().empty() ? std::wstring() : split.folders().front();
}

// The text of the first CustomData named "_partFile": among the clip's own
// CustomData children, then below each child of the clip in turn.
std::wstring partFileOf(const CXOBJ& clip) {
    // Hands back a bare pointer to a node of the list, so the callers below take its text before
    // the list is cleared or goes out of scope.
    const auto named = [](const CXOBJ::List& list) -> const CXOBJ* {
        for (const auto& entry : list) {
            if (entry->attribute(L"name") == L"_partFile") return entry.get();
        }
        return nullptr;
    };
    CXOBJ::List entries;
    clip.getChildren(L"CustomData", entries);
    if (const CXOBJ* found = named(entries)) return found->text();
    for (const auto& child : clip.children()) {
        entries.clear();
        child->findAllRecursive(L"CustomData", entries);
        if (const CXOBJ* found = named(entries)) return found->text();
    }
    return {};
}

// The one measure of a range here: clip durations, end frames and documentLength all use it, so
// they agree on how the two ends count.
std::uint32_t spanOf(const tnTimecode& in, const tnTimecode& out, EFrameRate rate) {
    return in.inclusiveLength(out, rate);
}

}  // namespace

// Node and rate are set together so that the rate matches the node's text. The node must not be
// null, as it is dereferenced at once.
void tnEDLShotContext::setFrameRateNode(const CXOBJ::Ptr& node) {
    frameRateNode = node;
    rate = edlFrameRateFromText(node->text());
}

// Turns the rate timecodes count in into the rate a track runs at: 30 becomes 29.97 and 60 becomes
// 59.94, while other rates pass through. addClipListTracks uses the result for its tracks but
// keeps the unmapped rate for the start timecode.
EFrameRate edlTrackRate(EFrameRate timecodeRate) {
    if (timecodeRate == TN_FR_30) return TN_FR_29_97;
    if (timecodeRate == TN_FR_60) return TN_FR_59_94;
    return timecodeRate;
}

// The track is not part of a composition yet; the caller adds it.
std::shared_ptr<tnTrack> makeEdlTrack(std::uint32_t kind, EFrameRate rate) {
    auto track = std::make_shared<tnTrack>();
    track->setType(kind);
    track->essenceAttr().m_FrameRate = rate;
    track->essenceAttr().m_SampleRate = kTrackSampleRate;
    return track;
}

// Both kinds are read against the same reference timecode. A missing element is no error, and an
// event that cannot be read is left out without failing the clip, which is why nothing is
// returned.
void readEdlClipMarkers(const CXOBJ& clip, const tnTimecode& reference, tnMarkersImpl& target) {
    if (const auto markers = clip.findChild(L"Markers")) readEdlMarkers(*markers, reference, target);
    if (const auto events = clip.findChild(L"DRMevents")) {
        // DRM events are not chosen by tag: each element child is tried. The kind is tested first
        // so that comments between them do not reach the reader.
        for (const auto& event : events->children()) {
            tnMarker marker;
            if (event->kind() == CXOBJ::Element &&
                tnEDLWriter::readXobjDrmMarker(marker, event, reference) == TN_S_OK) {
                target.addDRMEvent(marker);
            }
        }
    }
}

// Works in two passes, so the target is given the plain markers before the spanned ones, whatever
// their order in the document. An entry is added only on exactly TN_S_OK; another result drops
// that entry and the loop goes on.
void readEdlMarkers(const CXOBJ& markers, const tnTimecode& reference, tnMarkersImpl& target) {
    CXOBJ::List entries;
    markers.getChildren(L"Marker", entries);
    for (const auto& entry : entries) {
        tnMarker marker;
        if (tnEDLWriter::readXobjMarker(marker, entry, reference) == TN_S_OK) target.addMarker(marker);
    }
    entries.clear();
    markers.getChildren(L"SpannedMarker", entries);
    for (const auto& entry : entries) {
        tnMarker marker;
        if (tnEDLWriter::readXobjSpannedMarker(marker, entry, reference) == TN_S_OK) target.addSpannedMarker(marker);
    }
}

// Handles and bridges are written only when the document has their elements, so the caller's
// values otherwise stand. A document with a frame rate but neither a clip list nor a sequence
// succeeds and adds no clips.
tnResult tnEDLReader::parseDocument(tnComposition& composition, std::uint16_t& handles, std::uint16_t& bridges,
                                    bool& clipListMode, const std::wstring& serverAttributeText) {
    clipListMode = false;
    edlServerAttributes = serverAttributeText;
    const CXOBJ::Ptr document = root();
    if (!document) return kNoBaseObject;
    // Must come before the clips: readClip takes a folder name from the workspace path stored
    // here.
    if (const auto parameters = document->findChild(L"ProcessParameters")) {
        readProcessParameters(*parameters, composition, handles, bridges);
    }
    const auto clipList = document->findChild(L"ClipList");
    const auto frameRate = document->findChild(L"FrameRate");
    const auto sequence = document->findChild(L"Sequence");
    if (!frameRate) return TN_E_EDL_FRAMERATE;

    tnResult result = TN_S_OK;
    // A sequence takes precedence: when both elements are present the clip list is not read and
    // clipListMode stays false.
    if (clipList && !sequence) {
        clipListMode = true;
        // Carries the timeline position and the UIDs already seen from one clip to the next, so it
        // has to outlive the loop.
        ClipListRun run;
        for (const auto& clip : clipList->children()) {
            if (clip->kind() == CXOBJ::Comment) continue;
            result = readClip(*clip, frameRate->text(), composition, run);
            // The first failing clip ends the parse; the clips before it have already been added
            // to the composition.
            if (tnFailed(result)) break;
        }
    }
    if (!tnFailed(result) && sequence) return readSequence(composition);
    return result;
}

void tnEDLReader::readProcessParameters(const CXOBJ& parameters, tnComposition& composition, std::uint16_t& handles,
                                        std::uint16_t& bridges) {
    tnCompositionData& assets = composition.compositionData();
    if (const auto node = parameters.findChild(L"Handles")) {
        // The value goes both to the caller and into the composition's data, as do the bridges
        // below.
        handles = assets.handles = static_cast<std::uint16_t>(CXOBJ::readInt64(node->text()));
    }
    if (const auto node = parameters.findChild(L"Bridges")) {
        bridges = assets.bridges = static_cast<std::uint16_t>(CXOBJ::readInt64(node->text()));
    }
    if (const auto node = parameters.findChild(L"ForceTransfers")) {
        // The word is compared without regard to case. An element with another value, or without
        // the attribute, turns the flag off; a missing element leaves it as it was.
        assets.forceTransfers = ToLower(node->attribute(L"set")) == L"true";
    }
    if (const auto node = parameters.findChild(L"InterplayFolder")) composition.setInterplayFolder(node->text());
    if (const auto node = parameters.findChild(L"ISIS_WS_Path")) assets.isisWorkspace = node->text();
    CXOBJ::List attributes;
    parameters.getChildren(L"ServerAttribute", attributes);
    for (const auto& attribute : attributes) {
        const std::wstring side = attribute->attribute(L"side");
        // The side must match exactly, case included; an attribute with another side is dropped
        // without an error.
        ServerAttributes* set = side == L"Source"        ? &sourceAttributes
                                : side == L"Destination" ? &destinationAttributes
                                                         : nullptr;
        if (set) set->InsertPair(attribute->attribute(L"name"), attribute->text());
    }
}

// Fills one asset from the clip element, registers it with the composition once per file, then
// lays the clip on the tracks at run.position and moves that position on by the clip's length. The
// steps depend on their order: the mob record is read before the file names are stored in it, and
// the asset cell must exist before the track clips that refer to it.
tnResult tnEDLReader::readClip(const CXOBJ& clip, const std::wstring& rateText, tnComposition& composition,
                               ClipListRun& run) {
    std::unique_ptr<tnAssetData> asset;
    if (clip.attribute(L"type") == L"Graphic") {
        asset = std::make_unique<GraphicAssetData>();
    } else {
        asset = std::make_unique<tnAssetData>();
    }
    const EFrameRate rate = edlFrameRateFromText(rateText);

    const auto startNode = clip.findChild(L"Start");
    if (!startNode) return TN_E_EDL_CLIP_START_TC;
    tnTimecode start;
    tnResult result = parseEdlTimecode(startNode->text(), rateText, start);
    if (tnFailed(result)) return result;
    asset->start = start.toFrames();
    // Provisional: a SourceFirstFrame element below replaces this timecode, while the start frame
    // stays the clip's own.
    asset->startTimecode = start.toSmpteBcd();
    const auto endNode = clip.findChild(L"End");
    // End is required even of a clip used whole, although its text is then not parsed.
    if (!endNode) return TN_E_EDL_CLIP_END_TC;
    asset->setOverrideStartTc(clip.boolAttribute(L"overridestarttc"));
    asset->transferWhileRecord = clip.boolAttribute(L"Transferwhilerecord");
    asset->setUseWholeClip(clip.boolAttribute(L"usewholeclip"));

    if (asset->useWholeClip()) {
        // For a whole clip the end frame is not set and SourceFirstFrame is not looked at.
        asset->setDuration(kWholeClipFrames);
    } else {
        tnTimecode end;
        result = parseEdlTimecode(endNode->text(), rateText, end);
        if (tnFailed(result)) return result;
        // Measured between the timecodes, so the shift of the start to the next day below does not
        // change it.
        asset->setDuration(spanOf(start, end, rate));
        if (const auto firstNode = clip.findChild(L"SourceFirstFrame")) {
            tnTimecode first;
            result = parseEdlTimecode(firstNode->text(), rateText, first);
            if (tnFailed(result)) return result;
            asset->startTimecode = first.toSmpteBcd();
            // Example at 25 frames a second, where a day has 2,160,000 frames: a source from
            // 23:00:00:00 starts at frame 2,070,000 and a clip from 00:30:00:00 at 45,000. The
            // clip's start is the smaller, so it becomes 2,205,000, which is 135,000 frames, or an
            // hour and a half, into the source.
            asset->sourceFirstFrame = first.toFrames();
            // A start before the source's first frame lies on the next day.
            if (asset->start < asset->sourceFirstFrame) asset->start += dayFrames(rate);
            // Counted from the source's first frame, not from the clip's start, so it also covers
            // the material before the clip. Without a first frame the two coincide and the
            // duration serves.
            asset->setEndFrame(static_cast<std::int32_t>(spanOf(first, end, rate)));
        } else {
            asset->setEndFrame(static_cast<std::int32_t>(asset->duration().get()));
        }
    }

    const auto uid = clip.findChild(L"UID");
    if (!uid) return TN_E_EDL_DUPLICATE_CLIP_UID;
    asset->uid = uid->text();
    // insert reports false when the UID is already in the set, so a UID may occur once in the
    // whole list. A clip without a UID is refused with the same code.
    if (!run.uids.insert(asset->uid).second) {
        edlLog(3, L"Duplicate UID(%s) found in EDL", asset->uid);
        return TN_E_EDL_DUPLICATE_CLIP_UID;
    }
    if (const auto parent = clip.findChild(L"ParentID")) asset->parentId = parent->text();
    const auto title = clip.findChild(L"Title");
    // A clip without a title goes by its UID. Clips with a FileList get the UID as title in any
    // case.
    asset->title = title ? title->text() : asset->uid;
    // Markers are read against the Start timecode as written, not against the start frame that may
    // have been moved by a day.
    readEdlClipMarkers(clip, start, *asset);
    if (tnFailed(readMobIDs(clip, *asset))) return TN_E_EDL_MISSING_MOB_ID;

    tnCompositionData& assets = composition.compositionData();
    // Stays null for a clip with neither File nor FileList; its track clips are then made with a
    // null cell.
    std::shared_ptr<tnAssetCell> cell;
    if (const auto file = clip.findChild(L"File")) {
        asset->mediaFile = tn::Path(file->text(), tn::Path::eFile);
        asset->partFile = partFileOf(clip);
        // Must follow readMobIDs, which clears both names when it stores identifiers.
        asset->mobs.first = file->text();
        asset->mobs.second = firstFolderName(assets.isisWorkspace);
        assets.addAsset(*asset, cell);
    } else if (const auto files = clip.findChild(L"FileList")) {
        edlLog(6, L"Adding raw essence file assets for clip %s", asset->uid);
        asset->title = asset->uid;
        // Files of one UID join one item as its further essence files.
        for (const auto& entry : files->children()) {
            if (entry->kind() == CXOBJ::Comment) continue;
            asset->mediaFile = tn::Path(entry->text(), tn::Path::eFile);
            if (ToLower(entry->tag()) == L"audiotrackfile") {
                asset->channelCount = static_cast<std::uint8_t>(entry->intAttribute(L"ChannelCount"));
            }
            asset->frameOffset = static_cast<std::int32_t>(entry->intAttribute(L"FrameOffset"));
            asset->rawEssence = true;
            assets.addAsset(*asset, cell);
        }
    }

    // Both counts must be present, though either may be zero: a count of zero or less places no
    // clips of that kind.
    const auto videoNode = clip.findChild(L"NumberVideoTracks");
    if (!videoNode) return TN_E_EDL_CLIP_VIDEO_TRACK_COUNT;
    const auto audioNode = clip.findChild(L"NumberAudioTracks");
    if (!audioNode) return TN_E_EDL_CLIP_AUDIO_TRACK_COUNT;
    const std::int64_t videoTracks = CXOBJ::readInt64(videoNode->text());
    const std::int64_t audioTracks = CXOBJ::readInt64(audioNode->text());
    // Compared while still 64 bits wide. The count sets how many clips and tracks
    // addClipListTracks makes, and each source track number is cut to 8 bits there.
    if (videoTracks > kMaxClipVideoTracks) {
        edlLog(3, L"Clip %s asks for %lld video tracks, more than the %lld a clip may feed", asset->uid, videoTracks,
               kMaxClipVideoTracks);
        return TN_E_EDL_CLIP_VIDEO_TRACK_COUNT;
    }
    if (audioTracks > kMaxClipAudioTracks) {
        edlLog(3, L"Clip %s asks for %lld audio tracks, more than the %lld a clip may feed", asset->uid, audioTracks,
               kMaxClipAudioTracks);
        return TN_E_EDL_CLIP_AUDIO_TRACK_COUNT;
    }
    const auto duration = asset->duration();
    // An unset duration counts as zero, so the next clip starts at the same position.
    const std::uint32_t length = duration.isSet() ? duration.get() : 0;
    addClipListTracks(composition, cell, asset->start, length, run.position, videoTracks, audioTracks, rate);
    run.position += length;
    return TN_S_OK;
}

// Example: a first clip of 100 frames with one video and two audio tracks makes three tracks. A
// second of 50 frames with one video and four audio tracks is added to those three at position
// 100, and two new audio tracks are made whose first clip also lies at 100. The third clip then
// starts at 150.
void tnEDLReader::addClipListTracks(tnComposition& composition, const std::shared_ptr<tnAssetCell>& cell,
                                    std::uint32_t sourceStart, std::uint32_t length, std::uint32_t position,
                                    std::int64_t videoTracks, std::int64_t audioTracks, EFrameRate clipRate) {
    const EFrameRate trackRate = edlTrackRate(clipRate);
    // Repeated for each clip with the same result, since the clips of a list share the document's
    // one frame rate.
    composition.setStartTimecode(tnTimecode(0, 0, 0, 0, clipRate));
    // Each track gets a clip object of its own, but all of them refer to the same asset cell.
    // Source track numbers start from zero for video and again for audio.
    const auto makeClip = [&](std::int64_t sourceTrack) {
        auto clip = std::make_shared<tnRefClip>();
        clip->setInPoint(sourceStart);
        clip->setLength(length);
        clip->setPosition(position);
        clip->setSourceTrack(static_cast<std::uint8_t>(sourceTrack));
        clip->setAssetCell(cell);
        return clip;
    };
    const auto place = [&](std::uint32_t kind, std::int64_t count) {
        // Taken before tracks are added, so the first loop covers just the older tracks and the
        // second just the new ones. A clip with fewer tracks than exist leaves the remaining ones
        // without a clip over its range.
        const std::int64_t existing =
            kind == tnTrack::kVideo ? composition.getVideoTrackCount() : composition.getAudioTrackCount();
        for (std::int64_t j = 0; j < count && j < existing; ++j) {
            const auto track = kind == tnTrack::kVideo ? composition.getVideoTrack(static_cast<std::size_t>(j))
                                                       : composition.audioTrack(static_cast<std::size_t>(j));
            track->addClip(makeClip(j));
        }
        // A clip that feeds more tracks than earlier clips made starts the
        // others at its position: they are empty before it.
        for (std::int64_t j = existing; j < count; ++j) {
            auto track = makeEdlTrack(kind, trackRate);
            track->addClip(makeClip(j));
            composition.addTrack(track, kind);
        }
    };
    place(tnTrack::kVideo, videoTracks);
    place(tnTrack::kAudio, audioTracks);
}

// The identifiers are optional, but only as a pair. They are gathered in a local record and stored
// once both have been read, so a failure leaves the asset's mob data as it was.
tnResult tnEDLReader::readMobIDs(const CXOBJ& clip, tnAssetData& asset) {
    const auto master = clip.findChild(L"MasterMobID");
    const auto source = clip.findChild(L"SourceMobID");
    if (!master && !source) return TN_S_OK;
    if (!master || !source) {
        edlLog(3, L"Missing %s in EDL File (both Master and Source Mob IDs must be supplied)",
               master ? L"SourceMobID" : L"MasterMobID");
        return TN_E_EDL_MISSING_MOB_ID;
    }
    std::array<std::uint8_t, 72> identifiers{};
    // The master's attribute decides the form of both identifiers; the source's own attribute is
    // not consulted.
    if (master->boolAttribute(L"mobid")) {
        // Digits past the 64 of a UMID are not looked at.
        std::array<std::uint8_t, 32> umid{};
        if (!tnEDLFormat::umidFromText(master->text().substr(0, 64), umid)) {
            edlLog(3, L"Bad MasterMobID in EDL");
            return TN_E_EDL_MISSING_MOB_ID;
        }
        storeMob(identifiers, 0, kUmidMob, umid.data(), umid.size());
        // The buffer can be used again because storeMob has already copied the master's bytes out
        // of it.
        if (!tnEDLFormat::umidFromText(source->text().substr(0, 64), umid)) {
            edlLog(3, L"Bad SourceMobID in EDL");
            return TN_E_EDL_MISSING_MOB_ID;
        }
        storeMob(identifiers, 1, kUmidMob, umid.data(), umid.size());
    } else {
        const struct {
            const CXOBJ::Ptr& node;
            const wchar_t* message;
        } ids[] = {{master, L"BAD MasterMobID in EDL Error [0x%8x]"},
                   {source, L"BAD SourceMobID in EDL Error [0x%8x]"}};
        // The table's order is the record's order: entry 0 is the master, entry 1 the source.
        for (std::size_t entry = 0; entry < 2; ++entry) {
            std::array<std::uint8_t, 16> guid{};
            if (!readGuid(ids[entry].node->text(), guid)) {
                // The conversion gives no code of its own: the failure is the
                // parse's.
                edlLog(3, ids[entry].message, codeBits(TN_E_EDL_MISSING_MOB_ID));
                return TN_E_EDL_MISSING_MOB_ID;
            }
            storeMob(identifiers, entry, kGuidMob, guid.data(), guid.size());
        }
    }
    asset.mobs.present = true;
    asset.mobs.identifiers = identifiers;
    // Identifiers replace the pair of names; for a clip with a File element readClip fills the
    // names in again afterwards.
    asset.mobs.first.clear();
    asset.mobs.second.clear();
    return TN_S_OK;
}

// Works from the document alone, without building a composition. A sequence is as long as its
// longest track, since tracks run side by side, while a clip list is the sum of its clips, since
// they play end to end. As in parseDocument, a sequence is preferred when both are present. The
// caller's length is written only on success.
tnResult tnEDLReader::documentLength(std::uint32_t& length) const {
    const CXOBJ::Ptr document = root();
    if (!document) return TN_E_FAIL;
    const std::wstring rateText = document->childTextOr(L"FrameRate");
    const EFrameRate rate = edlFrameRateFromText(rateText);
    if (const auto sequence = document->findChild(L"Sequence")) {
        std::uint32_t longest = 0;
        for (const auto& group : sequence->children()) {
            const std::wstring tag = ToLower(group->tag());
            // Comments and groups other than video and audio do not count towards the length.
            if (group->kind() != CXOBJ::Element || (tag != L"video" && tag != L"audio")) continue;
            for (const auto& track : group->children()) {
                std::uint32_t sum = 0;
                for (const auto& shot : track->children()) {
                    if (shot->kind() != CXOBJ::Element || ToLower(shot->tag()) != L"shot") continue;
                    const auto inNode = shot->findChild(L"SourceIn");
                    const auto outNode = shot->findChild(L"SourceOut");
                    tnTimecode in;
                    tnTimecode out;
                    // A shot without both points, or with one that does not parse, ends the count
                    // of its track. The shots before it still count and no error is returned,
                    // unlike in a clip list, where such a clip fails the call.
                    if (!inNode || !outNode || tnFailed(parseEdlTimecode(inNode->text(), rateText, in)) ||
                        tnFailed(parseEdlTimecode(outNode->text(), rateText, out))) {
                        break;
                    }
                    sum += spanOf(in, out, rate);
                }
                // Shots of 100 and 50 frames on one track and a single shot of 200 on another give
                // 200, not 350.
                longest = std::max(longest, sum);
            }
        }
        length = longest;
        return TN_S_OK;
    }
    const auto clipList = document->findChild(L"ClipList");
    if (!clipList) return TN_E_FAIL;
    std::uint32_t sum = 0;
    for (const auto& clip : clipList->children()) {
        if (clip->kind() == CXOBJ::Comment) continue;
        const auto startNode = clip->findChild(L"Start");
        if (!startNode) return TN_E_EDL_CLIP_START_TC;
        const auto endNode = clip->findChild(L"End");
        if (!endNode) return TN_E_EDL_CLIP_END_TC;
        tnTimecode start;
        tnTimecode end;
        tnResult result = parseEdlTimecode(startNode->text(), rateText, start);
        // End is parsed only when Start succeeded, so the result returned is that of the first
        // failure.
        if (!tnFailed(result)) result = parseEdlTimecode(endNode->text(), rateText, end);
        if (tnFailed(result)) return result;
        sum += spanOf(start, end, rate);
    }
    length = sum;
    return TN_S_OK;
}
