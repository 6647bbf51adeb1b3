/*
 * Builds small in-memory component graphs and answers graph operations on them, so that code
 * walking a graph can be tested without an AAF file. The builder functions at the end fill one
 * general object type, whose kind decides which operations it supports; the others answer
 * TN_E_NOINTERFACE. Lists of every sort come from the same vector of children, and single links
 * from one pointer. A test can put a failure code under an operation's name, and the object then
 * answers with that code where the operation looks it up.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tnAAFObject.h"

// A component graph of the tests' own, whose operations can be made to fail:
// each object answers the crawler's operations from its kind, its children
// and its one linked segment, unless a failure is set for the operation.
namespace aaf::fake {

struct Object;
using ObjectSP = std::shared_ptr<Object>;

// One type plays every kind of component. Kind, children and link are not checked against each
// other, so a test can also build graphs that make no sense.
struct Object : GraphObject {
    ObjectKind kind = ObjectKind::Filler;
    std::string label;
    std::int64_t length = 1;
    std::vector<GraphObjectSP> children;  // components, segments, inputs, choices, alternates
    GraphObjectSP linked;                 // a transition's effect, a selector's choice, a pulldown's input
    // Operation ("query Sequence", "length", "count", "next", "at") to the code it answers.
    std::map<std::string, tnResult> failures;
    // The enumerator's answer after this many objects, when "next" fails.
    std::size_t failAfter = 0;

    // An operation without an entry succeeds. Keys are compared as exact text, so a misspelt one
    // silently sets no failure.
    tnResult failure(const std::string& operation) const {
        const auto found = failures.find(operation);
        return found == failures.end() ? TN_S_OK : found->second;
    }

    tnResult queryInterface(ObjectKind wanted) const override {
        // The key is "query " plus the kind's name, narrowed character by character, which keeps
        // the text intact only for plain ASCII names. A set failure wins over the kind test below.
        const std::wstring name = kindName(wanted);
        if (tnResult code = failure("query " + std::string(name.begin(), name.end())); tnFailed(code)) return code;
        return kindIsA(kind, wanted) ? TN_S_OK : TN_E_NOINTERFACE;
    }
    tnResult getLength(std::int64_t& out) const override {
        if (tnResult code = failure("length"); tnFailed(code)) return code;
        out = length;
        return TN_S_OK;
    }

    class Enumerator : public GraphEnumerator {
    public:
        // Keeps only a reference to the object, so the object must outlive its enumerator.
        explicit Enumerator(const Object& owner) : m_owner(owner) {}
        tnResult nextOne(GraphObjectSP& out) override {
            // The failure is tested before the end of the list. With three children and failAfter
            // 2, two objects come out and the third call fails; with failAfter 3 the failure
            // replaces the normal end. With failAfter 4 the list ends normally and the failure is
            // never seen. The position does not move on a failure, so a repeated call gives the
            // same answer.
            const tnResult code = m_owner.failure("next");
            if (tnFailed(code) && m_next >= m_owner.failAfter) return code;
            if (m_next >= m_owner.children.size()) return TN_E_AAF_NO_MORE_OBJECTS;
            out = m_owner.children[m_next++];
            return TN_S_OK;
        }

    private:
        const Object& m_owner;
        std::size_t m_next = 0;
    };

    // Looks up no failure of its own; a failing enumeration is set through "next".
    tnResult enumerate(ObjectKind need, GraphEnumeratorSP& out) const {
        if (!kindIsA(kind, need)) return TN_E_NOINTERFACE;
        out = std::make_unique<Enumerator>(*this);
        return TN_S_OK;
    }
    // The kind is tested first, so an object of the wrong kind answers TN_E_NOINTERFACE even when
    // a "count" failure is set.
    tnResult count(ObjectKind need, std::uint32_t& out) const {
        if (!kindIsA(kind, need)) return TN_E_NOINTERFACE;
        if (tnResult code = failure("count"); tnFailed(code)) return code;
        out = static_cast<std::uint32_t>(children.size());
        return TN_S_OK;
    }
    tnResult at(ObjectKind need, std::uint32_t index, GraphObjectSP& out) const {
        if (!kindIsA(kind, need)) return TN_E_NOINTERFACE;
        if (tnResult code = failure("at"); tnFailed(code)) return code;
        // Indexes start at 0, so with three children index 3 is the first one refused.
        if (index >= children.size()) return TN_E_AAF_INDEX_RANGE;
        out = children[index];
        return TN_S_OK;
    }
    // Has no failure entry to look up. An object without a link answers TN_S_OK and hands out an
    // empty pointer, which callers have to cope with.
    tnResult link(ObjectKind need, GraphObjectSP& out) const {
        if (!kindIsA(kind, need)) return TN_E_NOINTERFACE;
        out = linked;
        return TN_S_OK;
    }

    // The operations from here on only name the kind that supports them and pass to the four
    // helpers above.
    tnResult getComponents(GraphEnumeratorSP& out) const override { return enumerate(ObjectKind::Sequence, out); }
    tnResult countComponents(std::uint32_t& out) const override { return count(ObjectKind::Sequence, out); }
    tnResult getComponentAt(std::uint32_t i, GraphObjectSP& out) const override {
        return at(ObjectKind::Sequence, i, out);
    }
    tnResult getOperationGroup(GraphObjectSP& out) const override { return link(ObjectKind::Transition, out); }
    tnResult getSelectedSegment(GraphObjectSP& out) const override { return link(ObjectKind::Selector, out); }
    // Lists the children alone; the selected segment is not among them unless the test puts it
    // there too.
    tnResult enumAlternateSegments(GraphEnumeratorSP& out) const override {
        return enumerate(ObjectKind::Selector, out);
    }
    tnResult countSegments(std::uint32_t& out) const override { return count(ObjectKind::NestedScope, out); }
    tnResult getSegmentAt(std::uint32_t i, GraphObjectSP& out) const override {
        return at(ObjectKind::NestedScope, i, out);
    }
    tnResult countSourceSegments(std::uint32_t& out) const override { return count(ObjectKind::OperationGroup, out); }
    tnResult getInputSegmentAt(std::uint32_t i, GraphObjectSP& out) const override {
        return at(ObjectKind::OperationGroup, i, out);
    }
    tnResult countChoices(std::uint32_t& out) const override { return count(ObjectKind::EssenceGroup, out); }
    tnResult getChoiceAt(std::uint32_t i, GraphObjectSP& out) const override {
        return at(ObjectKind::EssenceGroup, i, out);
    }
    tnResult getInputSegment(GraphObjectSP& out) const override { return link(ObjectKind::Pulldown, out); }
};

// Length stays 1 and no failures are set; a test changes those on the returned object before using
// it.
inline ObjectSP make(ObjectKind kind, std::vector<GraphObjectSP> children = {}, GraphObjectSP linked = {},
                     std::string label = {}) {
    auto object = std::make_shared<Object>();
    object->kind = kind;
    object->children = std::move(children);
    object->linked = std::move(linked);
    object->label = std::move(label);
    return object;
}

inline ObjectSP clip(const std::string& label) { return make(ObjectKind::SourceClip, {}, {}, label); }
inline ObjectSP filler() { return make(ObjectKind::Filler); }
inline ObjectSP sequence(std::vector<GraphObjectSP> items) { return make(ObjectKind::Sequence, std::move(items)); }
inline ObjectSP effect(std::vector<GraphObjectSP> inputs) {
    return make(ObjectKind::OperationGroup, std::move(inputs));
}
// The operation goes into the link, not the children, so only getOperationGroup() reaches it.
inline ObjectSP transition(ObjectSP operation) { return make(ObjectKind::Transition, {}, std::move(operation)); }
inline ObjectSP selector(ObjectSP selected, std::vector<GraphObjectSP> alternates) {
    return make(ObjectKind::Selector, std::move(alternates), std::move(selected));
}
inline ObjectSP essenceGroup(std::vector<GraphObjectSP> choices) {
    return make(ObjectKind::EssenceGroup, std::move(choices));
}
inline ObjectSP nestedScope(std::vector<GraphObjectSP> segments) {
    return make(ObjectKind::NestedScope, std::move(segments));
}
inline ObjectSP pulldown(ObjectSP input) { return make(ObjectKind::Pulldown, {}, std::move(input)); }

}  // namespace aaf::fake
