/*
 * Walks a tree of AAF components and gathers the source clips in it. processComponent starts a
 * crawl, visitComponent picks a visit method by kind, and the container methods send their
 * children through visitChild back to the virtual visitComponent, so a subclass's override runs at
 * every level it reaches. The nesting count and the set of met objects are shared by the whole
 * crawl and stop one that would not end. Errors are rethrown with the crawler's name, which the
 * fill test later logs.
 */
#include "tnAAFParserMobCrawler.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "TolvernLog.h"
#include "tnLogModule.h"

using aaf::ObjectKind;

namespace {

// Pads to eight digits, so a code of 5 gives "00000005"; the caller adds the "0x".
std::wstring hex8(tnResult code) {
    wchar_t text[16];
    std::swprintf(text, 16, L"%08x", static_cast<std::uint32_t>(code));
    return text;
}

// Keeps the nesting count of one component's visit.
class Nesting {
public:
    // The destructor also runs when a visit throws, so the count is back at its old value however
    // the visit ends.
    explicit Nesting(unsigned& depth) : m_depth(depth) { ++m_depth; }
    ~Nesting() { --m_depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    unsigned& m_depth;
};

}  // namespace

// Never returns: it throws a copy, since this object is const, with the new context last. The
// contexts therefore run from the innermost to the outermost.
void tnAAFSeqParseException::rethrowWithContext(const std::wstring& context) const {
    tnAAFSeqParseException copy(*this);
    copy.m_contextTexts.push_back(context);
    throw copy;
}

void tnAAFSeqParseException::logFillTestFailure() const {
    const std::wstring module = tnLogModule();
    TL_WriteLog(3, module.c_str(), L"Exception caught during %s : 0x%08x", std::wstring(L"Testing a track for fill"),
                static_cast<std::uint32_t>(code()));
    for (const auto& context : m_contextTexts) TL_WriteLog(6, module.c_str(), L"Exception Context: (%s)", context);
}

// A parse exception passes on with the crawler's name added as context. The other two kinds become
// parse exceptions whose text holds the name and the cause, so callers need to catch only one type
// for them.
void tnAAFParserMobCrawler::processComponent(AxComponent& component) {
    m_depth = 0;
    // Without this, a second crawl over the same component would be refused as already met.
    m_met.clear();
    try {
        visitComponent(component);
    } catch (const tnAAFSeqParseException& e) {
        e.rethrowWithContext(m_name);
    } catch (const AxExHResult& e) {
        throw tnAAFSeqParseException(m_name + L" (" + e.wideText() + L" 0x" + hex8(e.failedCode()) + L")");
    } catch (const AxEx& e) {
        throw tnAAFSeqParseException(m_name + L" (" + e.wideText() + L")");
    }
}

void tnAAFParserMobCrawler::visitChild(const tnAAFHandle& child) {
    AxComponent component(child);
    visitComponent(component);
}

void tnAAFParserMobCrawler::visitComponent(AxComponent& component) {
    // Must come before component.object() is dereferenced below.
    if (!component) aaf::throwText(L"An empty object handle was used");
    // A file's strong references form a tree, so a component met twice is a
    // shared or looping reference: its clips would be listed twice or forever.
    if (m_depth >= kMostNesting)
        throw tnAAFSeqParseException(L"Processing Component - nested deeper than " + std::to_wstring(kMostNesting) +
                                     L" levels");
    // Identities stay in the set after a visit ends, so a component shared by two separate
    // branches is refused too, not only one that contains itself.
    if (!m_met.insert(component.object()->identity()).second)
        throw tnAAFSeqParseException(L"Processing Component - component met twice (reference cycle)");
    // Counted only after both checks pass. The root is checked at depth 0 and its children at 1,
    // so 256 levels are accepted and the 257th throws.
    const Nesting nesting(m_depth);
    if (component.isA(ObjectKind::Sequence)) {
        AxSequence sequence(component);
        visitSequence(sequence);
    } else if (component.isA(ObjectKind::Transition)) {
        AxTransition transition(component);
        visitTransition(transition);
    } else if (component.isA(ObjectKind::Selector)) {
        AxSelector selector(component);
        visitSelector(selector);
    } else if (component.isA(ObjectKind::NestedScope)) {
        AxNestedScope scope(component);
        visitNestedScope(scope);
    } else if (component.isA(ObjectKind::OperationGroup)) {
        AxOperationGroup group(component);
        visitOperationGroup(group);
    } else if (component.isA(ObjectKind::EssenceGroup)) {
        AxEssenceGroup group(component);
        visitEssenceGroup(group);
    } else if (component.isA(ObjectKind::Pulldown)) {
        AxPulldown pulldown(component);
        visitPulldown(pulldown);
    } else if (component.isA(ObjectKind::SourceClip)) {
        visitSourceClip(component.object());
    }
    // Fillers, timecode, edge codes, scope references, events: no clips.
}

void tnAAFParserMobCrawler::visitSequence(AxSequence& sequence) {
    tnAAFHandleEnumerator components = sequence.getComponents();
    tnAAFHandle next;
    while (components.nextOne(next)) visitChild(next);
}

// The effect is visited directly, not through visitChild, so the group itself is neither counted
// as a level nor recorded as met; its inputs are.
void tnAAFParserMobCrawler::visitTransition(AxTransition& transition) {
    AxOperationGroup effect(transition.getOperationGroup());
    visitOperationGroup(effect);
}

// The selected segment comes first, so its clips precede those of the alternates. A selected
// segment that also appeared among the alternates would end the crawl as met twice.
void tnAAFParserMobCrawler::visitSelector(AxSelector& selector) {
    visitChild(selector.getSelectedSegment());
    tnAAFHandleEnumerator alternates = selector.enumAlternateSegments();
    tnAAFHandle next;
    while (alternates.nextOne(next)) visitChild(next);
}

void tnAAFParserMobCrawler::visitNestedScope(AxNestedScope& scope) {
    const std::uint32_t count = scope.countSegments();
    for (std::uint32_t i = 0; i < count; ++i) visitChild(scope.getSegmentAt(i));
}

void tnAAFParserMobCrawler::visitOperationGroup(AxOperationGroup& group) {
    const std::uint32_t count = group.countSourceSegments();
    for (std::uint32_t i = 0; i < count; ++i) visitChild(group.getInputSegmentAt(i));
}

// Only the first choice is crawled: a group with three choices yields the clips of choice 0 alone.
// A group with none is an error, not fill.
void tnAAFParserMobCrawler::visitEssenceGroup(AxEssenceGroup& group) {
    if (group.countChoices() == 0) throw tnAAFSeqParseException(L"Processing Essence Group - choice count=0");
    visitChild(group.getChoiceAt(0));
}

void tnAAFParserMobCrawler::visitPulldown(AxPulldown& pulldown) { visitChild(pulldown.getInputSegment()); }

// A hook for subclasses; the plain crawler does nothing with a clip.
void tnAAFParserMobCrawler::visitSourceClip(const aaf::GraphObjectSP&) {}

// The length is read only for its failure: an unreadable one throws, and processComponent reports
// it as a parse exception.
void tnAAFParserGetSourceClipsFromComponent::visitComponent(AxComponent& component) {
    // A filler or scope reference must still have a readable length.
    if (component.isA(ObjectKind::Filler) || component.isA(ObjectKind::ScopeReference)) component.getLength();
    tnAAFParserMobCrawler::visitComponent(component);
}

// The clip is appended before its length is checked, so a clip whose length cannot be read is
// still in the caller's list when the exception leaves.
void tnAAFParserGetSourceClipsFromComponent::visitSourceClip(const aaf::GraphObjectSP& clip) {
    auto held = std::make_shared<AxSourceClip>(clip);
    m_list.push_back(held);
    held->getLength();
}
