/*
 * Binds the EDL's records to their XML elements through one tree of templates that serves reading
 * and writing. Repeated elements pass through scratch records: on reading, the leaves fill the
 * scratch and the element's end callback appends it to the list; on writing, a rewind sets the
 * list position and each step copies the next entry into the scratch for the leaves to format. The
 * templates keep raw addresses of this object's members, so those members must stay in place as
 * long as the templates are used.
 */
#include "TolvernEDL.h"

#include "CXOBJ.h"
#include "StringUtilities.h"

using tnUtils::Strings::ToUtf8;

namespace {

// The pointer must have become void* from a baseCustomDataContext*, not from a derived class's
// pointer, as the cast back adjusts nothing.
baseCustomDataContext& ownerOf(void* data) { return *static_cast<baseCustomDataContext*>(data); }

// A leading decimal number (blanks and a sign allowed, 0 without one; a
// decimal point ends it), written as a plain number.
tnXmlLeaf* decimalLeaf(const wchar_t* tag, std::int32_t* target) {
    // Both callbacks work on the same 32-bit target: "12.7" is read as 12 and written back as
    // "12".
    return new tnXmlLeaf(
        tag, target, [](void* to, const std::wstring& text) { *static_cast<std::int32_t*>(to) = CXOBJ::readInt(text); },
        [](std::wstring& out, void*, void* from) { out = std::to_wstring(*static_cast<std::int32_t*>(from)); });
}

tnXmlLeaf* edlTimecodeLeaf(const wchar_t* tag, tnTimecode* target) {
    return new tnXmlLeaf(
        tag, target,
        [](void* to, const std::wstring& text) {
            // A text that is no readable timecode leaves the target as it was, which in a fresh
            // scratch record is a default timecode.
            if (const auto value = tnXmlRules::readEdlTimecode(ToUtf8(text))) *static_cast<tnTimecode*>(to) = *value;
        },
        [](std::wstring& out, void*, void* from) { out = static_cast<tnTimecode*>(from)->toText(); });
}

tnXmlContainer* customMetadataTemplate(baseCustomDataContext& owner) {
    auto* container = new tnXmlContainer(L"CustomMetadata", nullptr, {});
    container->addChild(new tnXmlLeaf(&owner));
    return container;
}

// The enumeration of a list through a scratch record, for the collections:
// next copies the next entry into the scratch, and at the end empties the
// scratch, so that nothing written stays behind for a parse.
template <typename Record>
tnXmlCollection* listCollection(const wchar_t* tag, void* context, std::list<Record>& list,
                                typename std::list<Record>::iterator& position, Record& scratch,
                                tnXmlContainer::EndCallback end) {
    // The callbacks capture list, position and scratch by reference, so all three must outlive the
    // collection. The rewind has to run before the first step, since position is compared with the
    // list's end at once.
    return new tnXmlCollection(
        tag, context, std::move(end),
        [&list, &position, &scratch](void* current, void** data) {
            if (position == list.end()) {
                scratch = Record();
                return false;
            }
            // The position moves on while the entry is copied, so the next call starts at the
            // following one. Leaves see the copy, and the list itself is not touched by writing.
            scratch = *position++;
            *data = current;
            return true;
        },
        [&list, &position](void*) { position = list.begin(); });
}

}  // namespace

// The custom-data rule: a name attribute that is not empty names the pair;
// the element's text, when not empty, is its value, and the pair joins the
// owner's list. Written once per pair of that list.
tnXmlLeaf::tnXmlLeaf(baseCustomDataContext* context)
    : tnXmlCollection(L"CustomData", context),
      m_textSetter([](void* data, const std::wstring& text) {
          if (text.empty()) return;
          baseCustomDataContext& owner = ownerOf(data);
          owner.customMetadata().value = text;
          // The start tag, and with it the name, comes before the text, so the cursor's name is
          // already set here. For a clip the pair lands in the scratch clip's own list and reaches
          // the clip list when that clip is appended.
          owner.customData().push_back({owner.customMetadata().name, text});
      }),
      m_formatter([](std::wstring& out, void*, void* data) { out = ownerOf(data).customMetadata().value; }) {
    setEnumeration(
        context,
        [](void* current, void** data) {
            baseCustomDataContext& owner = ownerOf(current);
            customDataCursor& cursor = owner.customMetadata();
            if (cursor.position == owner.customData().end()) return false;
            cursor.name = cursor.position->name;
            cursor.value = cursor.position->value;
            ++cursor.position;
            *data = current;
            // The start is taken anew for each owner: copying the next clip into the scratch can
            // replace its list's nodes, which would leave an older position dangling.
            return true;
        },
        [](void* current) { ownerOf(current).customMetadata().position = ownerOf(current).customData().begin(); });
    addAttribute(new tnXmlAttribute(
        L"name", context,
        [](void* data, const std::wstring& text) {
            if (!text.empty()) ownerOf(data).customMetadata().name = text;
        },
        [](std::wstring& out, void* data, void*) { out = ownerOf(data).customMetadata().name; }));
}

// A virtual call from a constructor would not reach a derived class; the qualified name makes that
// plain. All members are built by now, so the templates can take their addresses.
TolvernEDL::TolvernEDL() { TolvernEDL::defineElements(); }

// Nests two collections over one scratch: finished shots gather in currentShots, and the end of
// the track moves them into a new track record. Video and audio each pass their own scratch and
// list, so their positions and half-read tracks stay apart.
tnXmlContainer* TolvernEDL::trackGroup(const wchar_t* tag, trackContext& scratch, std::list<trackRecord>& tracks) {
    auto* group = new tnXmlContainer(tag, nullptr, {});
    auto* track = group->addChild(new tnXmlCollection(
        L"Track", &scratch,
        [&scratch, &tracks](tnXmlFile&) {
            tracks.push_back({scratch.currentTrackNumber, std::move(scratch.currentShots)});
            // A moved-from list has no guaranteed content; clearing it makes sure the next track
            // starts without shots.
            scratch.currentShots.clear();
        },
        [&scratch, &tracks](void* current, void** data) {
            if (scratch.trackPosition == tracks.end()) {
                // Empties the scratch after the last track, so shots left from writing cannot join
                // the first track of a later parse.
                scratch.currentShots.clear();
                return false;
            }
            scratch.currentTrackNumber = scratch.trackPosition->number;
            // The inner collection walks this copy, so its position has to be rewound after each
            // track is loaded.
            scratch.currentShots = scratch.trackPosition->shots;
            ++scratch.trackPosition;
            *data = current;
            return true;
        },
        [&scratch, &tracks](void*) { scratch.trackPosition = tracks.begin(); }));
    // Keeps the low eight bits of the number: 257 becomes 1 and -1 becomes 255.
    track->addAttribute(new tnXmlAttribute(
        L"number", &scratch.currentTrackNumber,
        [](void* to, const std::wstring& text) {
            *static_cast<std::uint8_t*>(to) = static_cast<std::uint8_t>(CXOBJ::readInt(text) & 0xFF);
        },
        [](std::wstring& out, void* from, void*) { out = std::to_wstring(*static_cast<std::uint8_t*>(from)); }));

    // Each shot starts empty: a child it leaves out is absent from it, never
    // the value of the shot before.
    shotRecord& shot = scratch.currentShot;
    auto* shots = track->addChild(listCollection<shotRecord>(L"Shot", &scratch, scratch.currentShots,
                                                             scratch.shotPosition, shot, [&scratch](tnXmlFile&) {
                                                                 scratch.currentShots.push_back(scratch.currentShot);
                                                                 scratch.currentShot = shotRecord();
                                                             }));
    // The type attribute belongs to the SourceUID element but is stored beside it in the same
    // shot, so both are appended and reset together.
    shots->addChild(new tnXmlLeaf(L"SourceUID", &shot.SourceUID))
        ->addAttribute(new tnXmlAttribute(L"type", &shot.type));
    shots->addChild(decimalLeaf(L"SourceTrack", &shot.SourceTrack));
    shots->addChild(edlTimecodeLeaf(L"SourceIn", &shot.SourceIn));
    shots->addChild(edlTimecodeLeaf(L"SourceOut", &shot.SourceOut));
    return group;
}

void TolvernEDL::defineElements() {
    auto* root = new tnXmlContainer(L"TolvernEDL", nullptr, {});
    setRootElement(root);
    root->addAttribute(new tnXmlAttribute(L"Version", &m_version));

    auto* clipList = root->addChild(new tnXmlContainer(L"ClipList", nullptr, {}));
    // The leaves below are bound once to the fields of this single record. Appending copies it and
    // clear assigns into it, so the bound addresses stay valid from clip to clip.
    clipRecord& clip = m_clipContext.currentClip;
    auto* clips = clipList->addChild(listCollection<clipRecord>(L"Clip", &m_clipContext, m_clips,
                                                                m_clipContext.clipPosition, clip, [this](tnXmlFile&) {
                                                                    m_clips.push_back(m_clipContext.currentClip);
                                                                    m_clipContext.currentClip.clear();
                                                                }));
    clips->addChild(new tnXmlLeaf(L"UID", &clip.UID));
    clips->addChild(new tnXmlLeaf(L"Title", &clip.Title));
    clips->addChild(new tnXmlLeaf(L"FileName", &clip.FileName));
    // Takes the context and not the clip, because the pair cursor lives there; its customData
    // leads to the scratch clip's list.
    clips->addChild(customMetadataTemplate(m_clipContext));
    clips->addChild(new tnXmlLeaf(L"FrameRate", &clip.FrameRate));
    clips->addChild(edlTimecodeLeaf(L"Start", &clip.Start));
    clips->addChild(edlTimecodeLeaf(L"End", &clip.End));
    clips->addChild(decimalLeaf(L"NumberVideoTracks", &clip.NumberVideoTracks));
    clips->addChild(decimalLeaf(L"NumberAudioTracks", &clip.NumberAudioTracks));

    // The callback answers true to leave the element out. A sequence with a UID and a title but no
    // track or segment counts as empty, so those two are not written either.
    auto* edl = root->addChild(new tnXmlContainer(L"Sequence", &m_sequence, {}, [](void* data, tnXmlFile&, void*, int) {
        return static_cast<::sequence*>(data)->isEmpty();
    }));
    edl->addChild(new tnXmlLeaf(L"UID", &m_sequence.UID));
    edl->addChild(new tnXmlLeaf(L"Title", &m_sequence.Title));
    edl->addChild(new tnXmlLeaf(L"TapeID", &m_sequence.TapeID));
    edl->addChild(customMetadataTemplate(m_sequence));
    edl->addChild(new tnXmlLeaf(L"FrameRate", &m_sequence.FrameRate));
    edl->addChild(new tnXmlLeaf(&m_sequence.Start));
    edl->addChild(new tnXmlLeaf(L"NumberVideoTracks", &m_sequence.NumberVideoTracks));
    edl->addChild(new tnXmlLeaf(L"NumberAudioTracks", &m_sequence.NumberAudioTracks));
    edl->addChild(trackGroup(L"Video", m_sequence.videoScratch, m_sequence.videoTracks));
    edl->addChild(trackGroup(L"Audio", m_sequence.audioScratch, m_sequence.audioTracks));

    auto* segments = edl->addChild(new tnXmlContainer(L"Segments", nullptr, {}));
    segmentContext& scratch = m_sequence.segmentScratch;
    segmentRecord& segment = scratch.currentSegment;
    // Segments repeat the scratch pattern of the clips: the finished record is copied to the list
    // and then reset, so a segment without a Title gets an empty one and not its predecessor's.
    auto* entries = segments->addChild(listCollection<segmentRecord>(
        L"Segment", &scratch, m_sequence.segments, scratch.position, segment, [this, &scratch](tnXmlFile&) {
            m_sequence.segments.push_back(scratch.currentSegment);
            scratch.currentSegment = segmentRecord();
        }));
    entries->addChild(new tnXmlLeaf(L"Type", &segment.Type));
    entries->addChild(new tnXmlLeaf(L"Title", &segment.Title));
    entries->addChild(edlTimecodeLeaf(L"Duration", &segment.Duration));
}
