// XML documents from outside (EDLs in watch folders, metadata files, job
// files): the reader answers one of its codes, never crashes, and the tree it
// keeps is whole: every node's parent is the node holding it, and the
// lookups the readers use walk it without failing in any other way.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "tnException.h"
#include "tnXobjReader.h"

namespace {

const wchar_t* const kRoots[] = {L"", L"TolvernEDL", L"Transform"};

void walk(const CXOBJ::Ptr& root) {
    FUZZ_CHECK(!root->parent());
    std::vector<CXOBJ::Ptr> pending{root};
    while (!pending.empty()) {
        const CXOBJ::Ptr node = pending.back();
        pending.pop_back();
        (void)node->intAttribute(L"number");
        (void)node->boolAttribute(L"usewholeclip");
        (void)node->nameAttribute();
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
