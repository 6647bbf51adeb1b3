// EDL files from watch folders: the bytes are written as a file and read as
// the EDL reader plug-in reads one. A version 2 document is parsed into a
// composition and measured; any other EDL is validated as version 1 and,
// when it passes, built. Each step answers one of its own codes; every clip's
// asset use points at an item the composition holds; a clip list never
// makes more tracks than a clip may feed, and a version 1 clip list no more
// than its validation allows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>

#include "FuzzSupport.h"
#include "TolvernEDLParser.h"
#include "tnAssetItem.h"
#include "tnComposition.h"
#include "tnEDLReader.h"
#include "tnErrorStringTable.h"
#include "tnTrack.h"

namespace {

// Compares by value, so an answer outside the list given at the call fails the check around it. A
// result code that the reader or the parser newly returns has to join the matching list below.
bool oneOf(tnResult result, std::initializer_list<tnResult> codes) {
    return std::find(codes.begin(), codes.end(), result) != codes.end();
}

// Goes through the track lists of kinds 0, 1 and 2. A clip that is no tnRefClip, or has no asset
// cell yet, is passed over; for the others the cell's item must equal an entry of the
// composition's items, so an item put into a cell but left out of the record fails here.
void checkAssetUses(const tnComposition& composition) {
    const auto& items = composition.compositionData().items;
    for (int kind = 0; kind < 3; ++kind) {
        for (const auto& track : *composition.trackList(kind)) {
            for (const auto& clip : track->clips()) {
                const auto* reference = dynamic_cast<const tnRefClip*>(clip.get());
                if (!reference || !reference->getAssetCell()) continue;
                const auto& item = reference->getAssetCell()->item;
                FUZZ_CHECK(std::find(items.begin(), items.end(), item) != items.end());
            }
        }
    }
}

// Needs a reader that has read the file and holds a root. There is no early return on a refused
// document: the checks after the parse run on whatever it left in the composition.
void parseVersion2(tnEDLReader& reader) {
    auto composition = std::make_shared<tnComposition>(true);
    std::uint16_t handles = 0;
    std::uint16_t bridges = 0;
    bool clipList = false;
    const tnResult result = reader.parseDocument(*composition, handles, bridges, clipList, L"TEXT_OVERLAY_LINES=18;");
    FUZZ_CHECK(oneOf(result, {TN_S_OK, TN_E_EDL_FRAMERATE, TN_E_EDL_CLIP_START_TC, TN_E_EDL_CLIP_END_TC,
                              TN_E_EDL_INVALID_TC, TN_E_EDL_DROPFRAME_MISMATCH, TN_E_EDL_DUPLICATE_CLIP_UID,
                              TN_E_EDL_CLIP_VIDEO_TRACK_COUNT, TN_E_EDL_CLIP_AUDIO_TRACK_COUNT, TN_E_EDL_MISSING_MOB_ID,
                              TN_E_XML_PARSE, TN_E_EDL_SHOT_NO_SOURCE_UID, TN_E_EDL_SHOT_SOURCE_IN_OUT,
                              TN_E_EDL_TRANSITION_MEDIA, TN_E_EDL_NO_CLIP_FOR_SOURCE_UID, TN_E_EDL_CLIP_NO_FILE,
                              TN_E_EDL_AUDIO_LEVEL_OFFSET, TN_E_EDL_AUDIO_LEVEL_DB, TN_E_EDL_SEGMENT_INCOMPLETE}));
    // The flag is looked at whatever the result, so a parse that sets it and then fails must still
    // have kept to both track limits.
    if (clipList) {
        FUZZ_CHECK(composition->getVideoTrackCount() <= tnEDLReader::kMaxClipVideoTracks);
        FUZZ_CHECK(composition->getAudioTrackCount() <= tnEDLReader::kMaxClipAudioTracks);
    }
    checkAssetUses(*composition);
    // The length is asked of the same reader even when parseDocument refused the document, so
    // measuring has to cope with timecodes that were found bad.
    std::uint32_t length = 0;
    FUZZ_CHECK(oneOf(reader.documentLength(length), {TN_S_OK, TN_E_FAIL, TN_E_EDL_CLIP_START_TC, TN_E_EDL_CLIP_END_TC,
                                                     TN_E_EDL_INVALID_TC, TN_E_EDL_DROPFRAME_MISMATCH}));
}

// Reads the file again through a parser of its own instead of taking over the reader's document.
// The order is fixed: setPath, validate, and buildComposition only after TN_S_OK.
void parseVersion1(const std::filesystem::path& file) {
    TolvernEDLParser parser;
    parser.setPath(file.wstring());
    const tnResult result = parser.validate();
    FUZZ_CHECK(oneOf(result, {TN_S_OK, TN_E_EDL_CLIPS_PARSE, TN_E_XML_PARSE, TN_E_XML_NO_CONTENT,
                              TN_E_EDL_MISSING_CLIP_UID, TN_E_EDL_CLIP_FRAMERATE, TN_E_EDL_MISSING_SEQUENCE_UID,
                              TN_E_EDL_SEQUENCE_FRAMERATE, TN_E_EDL_FRAMERATE_MISMATCH, TN_E_EDL_VIDEO_TRACK_COUNT,
                              TN_E_EDL_AUDIO_TRACK_COUNT, TN_E_EDL_TRACK_NO_SHOTS, TN_E_EDL_SHOT_NO_SOURCE_UID,
                              TN_E_EDL_SHOT_DEFAULT_TYPE, TN_E_EDL_SHOT_SOURCE_TRACK, TN_E_EDL_TV_STANDARD_MISMATCH,
                              TN_E_EDL_SEGMENTS_BEYOND_TRACKS, TN_E_EDL_SEGMENT_INCOMPLETE}));
    if (result != TN_S_OK) return;
    // A passed validation must have replaced the initial TN_FR_UNDEF by one of the three rates.
    FUZZ_CHECK(parser.edlRate == TN_FR_25 || parser.edlRate == TN_FR_30 || parser.edlRate == TN_FR_29_97);
    auto composition = std::make_shared<tnComposition>(true);
    bool clipList = false;
    // What validation accepts must build: with a composition given, no error code is tolerated
    // here.
    FUZZ_CHECK(parser.buildComposition(composition, clipList) == TN_S_OK);
    if (clipList) {
        FUZZ_CHECK(composition->getVideoTrackCount() <= 1);
        FUZZ_CHECK(composition->getAudioTrackCount() <= 64);
    } else {
        // With a sequence the counts must match exactly, so a track that is dropped or added while
        // building fails.
        FUZZ_CHECK(composition->getVideoTrackCount() == parser.edlSequence().videoTracks.size());
        FUZZ_CHECK(composition->getAudioTrackCount() == parser.edlSequence().audioTracks.size());
    }
    checkAssetUses(*composition);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = halvex::fuzz::scratchFolder() / "edl.xml";
    {
        // Truncation keeps the tail of a longer earlier input out of this one, and the enclosing
        // block closes the stream, so that all bytes are in the file before the reader opens it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    tnEDLReader reader;
    const tnResult read = reader.parseFile(file.wstring());
    FUZZ_CHECK(oneOf(read, {TN_S_OK, tnXobjReader::kParseProblem, tnXobjReader::kNoBaseObject}));
    // The root decides, not the result above: a document read with a problem goes on as long as it
    // has a root.
    if (!reader.root()) return 0;
    if (reader.isVersion2()) {
        parseVersion2(reader);
    } else {
        parseVersion1(file);
    }
    return 0;
}
