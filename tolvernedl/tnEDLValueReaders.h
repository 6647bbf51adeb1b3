#pragma once

#include <cstdint>
#include <string>

#include "CXOBJ.h"
#include "tnEDLFormat.h"
#include "tnResult.h"
#include "tnTimecode.h"

// The values of an EDL document's node tree as its readers and the shot
// validators take them: timecodes at the document's frame-rate text, the
// length of a shot, the kind of a shot, and which layout a document has.

// The root element of every EDL, matched in any case.
inline constexpr const wchar_t* kEdlRootName = L"TolvernEDL";

// Whether an EDL's root says it is a version 2 document: an attribute named
// exactly "version" whose value is "2.0" or "2.1" in any case. Every other
// EDL is read as version 1.
bool isEdlVersion2(const CXOBJ& root);

// The kinds of a shot by its SourceUID's type attribute.
enum tnEDLShotKind : std::int32_t {
    kEdlShotFiller = 0,
    kEdlShotClip = 1,
    kEdlShotTransition = 2,
    kEdlShotBlack = 3,
    kEdlShotGraphic = 4,
};

// The kind of the node's "type" attribute, compared exactly ("clip" is no
// kind); kEdlShotFiller without the attribute or for any other text.
tnEDLShotKind shotKindOf(const CXOBJ& node);

// The timecode text read at the rate of the EDL's frame-rate text
// (edlFrameRateFromText): "hh:mm:ss:ff", "hh:mm:ss;ff" at a drop-frame rate,
// or a frame count. TN_E_EDL_INVALID_TC for a malformed value or a rate text
// that names no rate, TN_E_EDL_DROPFRAME_MISMATCH for a separator that
// contradicts the rate; each failure logged at level 3.
tnResult parseEdlTimecode(const std::wstring& text, const std::wstring& rateText, tnTimecode& timecode);

// What the readers of a sequence know of one Shot as they read it (the
// writer's shot is tnEDLShot).
struct tnEDLShotRecord {
    // Frames from SourceIn through SourceOut, both included.
    std::uint32_t duration = 0;
};

// The shot's length from its SourceIn and SourceOut read at the frame-rate
// node's text (none reads as no rate): a shot without SourceIn, SourceOut or
// SourceUID gives 0 and leaves the record alone; a timecode that does not
// read gives its failure.
tnResult readShotLength(const CXOBJ& shot, const CXOBJ* frameRate, tnEDLShotRecord& record);
