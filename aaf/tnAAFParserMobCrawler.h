#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>

#include "tnAAFHandles.h"
#include "tnAAFSeqParseException.h"
#include "tnAAFSourceClipList.h"

// A visitor over an AAF component graph: it recognises each component's kind
// and visits that kind's children, depth first and left to right. It never
// follows a clip's source reference into another mob. Failures leave
// processComponent as tnAAFSeqParseException; so does a component met twice
// in one crawl (a reference cycle) or nested past any editor's depth.
class tnAAFParserMobCrawler {
public:
    // How deep components may nest; deeper ends the crawl.
    static constexpr unsigned kMostNesting = 256;

    explicit tnAAFParserMobCrawler(std::wstring name) : m_name(std::move(name)) {}
    virtual ~tnAAFParserMobCrawler() = default;
    tnAAFParserMobCrawler(const tnAAFParserMobCrawler&) = delete;
    tnAAFParserMobCrawler& operator=(const tnAAFParserMobCrawler&) = delete;

    void processComponent(AxComponent& component);
    const std::wstring& name() const { return m_name; }

protected:
    virtual void visitComponent(AxComponent& component);
    virtual void visitNestedScope(AxNestedScope& scope);
    virtual void visitOperationGroup(AxOperationGroup& group);
    virtual void visitEssenceGroup(AxEssenceGroup& group);
    virtual void visitSelector(AxSelector& selector);
    virtual void visitSequence(AxSequence& sequence);
    virtual void visitSourceClip(const aaf::GraphObjectSP& clip);
    virtual void visitTransition(AxTransition& transition);
    virtual void visitPulldown(AxPulldown& pulldown);

private:
    void visitChild(const tnAAFHandle& child);

    std::wstring m_name;
    unsigned m_depth = 0;
    std::unordered_set<const void*> m_met;
};

// Appends every source clip the crawl meets to the caller's list.
class tnAAFParserGetSourceClipsFromComponent : public tnAAFParserMobCrawler {
public:
    explicit tnAAFParserGetSourceClipsFromComponent(tnAAFSourceClipList& list)
        : tnAAFParserMobCrawler(L"Getting Source Clips from Component"), m_list(list) {}

protected:
    void visitComponent(AxComponent& component) override;
    void visitSourceClip(const aaf::GraphObjectSP& clip) override;

private:
    tnAAFSourceClipList& m_list;
};
