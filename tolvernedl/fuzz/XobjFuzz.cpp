// XML documents from outside (EDLs in watch folders, metadata files, job
// files): the reader answers one of its codes, never crashes, and the tree it
// keeps is whole: every node's parent is the node holding it, and the
// lookups the readers use walk it without failing in any other way. The EDL
// value readers run over every node too: timecodes at the document's rate
// text and at fixed ones, shot lengths and kinds, the layout test.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "tnEDLValueReaders.h"
#include "tnErrorStringTable.h"
#include "tnException.h"
#include "tnXobjReader.h"

namespace {

const wchar_t* const kRoots[] = {L"", L"TolvernEDL", L"Transform"};

void readValues(const CXOBJ& node, const CXOBJ* frameRate) {
    const std::wstring rateTexts[] = {frameRate ? frameRate->text() : std::wstring(), L"DF", L"25", L"60DF"};
    for (const std::wstring& rateText : rateTexts) {
        tnTimecode timecode;
        const tnResult result = parseEdlTimecode(node.text(), rateText, timecode);
        FUZZ_CHECK(result == TN_S_OK || result == TN_E_EDL_INVALID_TC || result == TN_E_EDL_DROPFRAME_MISMATCH);
        if (result == TN_S_OK) {
            FUZZ_CHECK(timecode.isValid());
            FUZZ_CHECK(timecode.rate() == edlFrameRateFromText(rateText));
            // Equal ends span one frame; any span at most a day past the in point.
            FUZZ_CHECK(timecode.inclusiveLength(timecode, timecode.rate()) == 1);
        }
    }
    const tnEDLShotKind kind = shotKindOf(node);
    FUZZ_CHECK(kind >= kEdlShotFiller && kind <= kEdlShotGraphic);
    tnEDLShotRecord shot;
    const tnResult length = readShotLength(node, frameRate, shot);
    FUZZ_CHECK(length == TN_S_OK || length == TN_E_EDL_INVALID_TC || length == TN_E_EDL_DROPFRAME_MISMATCH);
    if (length != TN_S_OK) FUZZ_CHECK(shot.duration == 0);
}

void walk(const CXOBJ::Ptr& root) {
    FUZZ_CHECK(!root->parent());
    (void)isEdlVersion2(*root);
    const CXOBJ::Ptr frameRate = root->findChild(L"FrameRate");
    std::vector<CXOBJ::Ptr> pending{root};
    while (!pending.empty()) {
        const CXOBJ::Ptr node = pending.back();
        pending.pop_back();
        (void)node->intAttribute(L"number");
        (void)node->boolAttribute(L"usewholeclip");
        (void)node->nameAttribute();
        readValues(*node, frameRate.get());
        for (const auto& child : node->children()) {
            FUZZ_CHECK(child->parent() == node);
            FUZZ_CHECK(child->kind() == CXOBJ::Element || child->tag() == L"comment");
            pending.push_back(child);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    tnXobjReader reader(kRoots[input.selector % 3]);
    const tnResult result = reader.parse(input.data, input.size);
    FUZZ_CHECK(result == 0 || result == tnXobjReader::kParseProblem || result == tnXobjReader::kNoBaseObject);
    const CXOBJ::Ptr root = reader.root();
    FUZZ_CHECK(result != 0 || root);
    if (!root) return 0;
    walk(root);
    CXOBJ::List clips;
    root->findAllRecursive(L"Clip", clips);
    try {
        const CXOBJ::Ptr clip = root->getClipRecursive();
        FUZZ_CHECK(!clips.empty());
        (void)clip->getChild(L"UID");
    } catch (const tnXOBJException& e) {
        FUZZ_CHECK(e.code() == tnXobjReader::kParseProblem);
    }
    return 0;
}
