#include "tnEDLValueReaders.h"

#include "TolvernLog.h"
#include "tnErrorStringTable.h"
#include "tnLogModule.h"

namespace {

struct ShotKindText {
    tnEDLShotKind kind;
    const wchar_t* text;
};

// The first row whose text equals the attribute wins.
constexpr ShotKindText kShotKinds[] = {
    {kEdlShotFiller, L""},     {kEdlShotClip, L"Clip"},       {kEdlShotTransition, L"Transition"},
    {kEdlShotBlack, L"Black"}, {kEdlShotGraphic, L"Graphic"},
};

}  // namespace

bool isEdlVersion2(const CXOBJ& root) {
    return root.hasAttributeValue(L"version", L"2.0") || root.hasAttributeValue(L"version", L"2.1");
}

tnEDLShotKind shotKindOf(const CXOBJ& node) {
    // Without the attribute the text is empty, which is the filler's row.
    const std::wstring type = node.attribute(L"type");
    for (const auto& row : kShotKinds) {
        if (type == row.text) return row.kind;
    }
    return kEdlShotFiller;
}

tnResult parseEdlTimecode(const std::wstring& text, const std::wstring& rateText, tnTimecode& timecode) {
    const EFrameRate rate = edlFrameRateFromText(rateText);
    if (tnFrameRateHelper::framesPerSecond(rate) == 0) {
        // No rate to read at: the timecode's own reader would fail on the
        // rate's name when it logs, so the EDL's rate text is logged here.
        TL_WriteLog(3, tnLogModule().c_str(), L"Invalid timecode \"%s\" and/or rate \"%s\"", text, rateText);
        return TN_E_EDL_INVALID_TC;
    }
    return timecode.fromText(text, rate);
}

tnResult readShotLength(const CXOBJ& shot, const CXOBJ* frameRate, tnEDLShotRecord& record) {
    const CXOBJ::Ptr in = shot.findChild(L"SourceIn");
    const CXOBJ::Ptr out = shot.findChild(L"SourceOut");
    if (!in || !out || !shot.findChild(L"SourceUID")) return TN_S_OK;
    const std::wstring rateText = frameRate ? frameRate->text() : std::wstring();
    tnTimecode first;
    tnResult result = parseEdlTimecode(in->text(), rateText, first);
    if (tnFailed(result)) return result;
    tnTimecode last;
    result = parseEdlTimecode(out->text(), rateText, last);
    if (tnFailed(result)) return result;
    record.duration = first.inclusiveLength(last, first.rate());
    return TN_S_OK;
}
