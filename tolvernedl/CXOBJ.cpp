/*
 * Builds, searches and frees trees of XML nodes. A node owns its children through shared pointers
 * and points back to its parent weakly, so the two never keep each other alive. The typed reads go
 * through the child and attribute lookups and then through the shared text conversions. Searches
 * below the direct children and the freeing of a tree use work lists instead of recursion, so the
 * depth of a document does not use up the call stack.
 */
#include "CXOBJ.h"

#include <cwctype>
#include <limits>
#include <utility>

#include "StringUtilities.h"
#include "tnException.h"

namespace {

// Folds one character at a time with towlower, so which letters beyond ASCII match depends on the
// C locale in force.
bool sameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    }
    return true;
}

}  // namespace

CXOBJ::CXOBJ(Kind kind, std::wstring tag, std::wstring text)
    : m_kind(kind), m_tag(std::move(tag)), m_text(std::move(text)) {}

// The constructor is private, which keeps make_shared out; wrapping the new node at once is also
// what makes weak_from_this and shared_from_this work later.
CXOBJ::Ptr CXOBJ::createElement(const std::wstring& tag) { return Ptr(new CXOBJ(Element, tag, {})); }

CXOBJ::Ptr CXOBJ::createComment(const std::wstring& text) { return Ptr(new CXOBJ(Comment, L"comment", text)); }

CXOBJ::~CXOBJ() {
    // Children that die with this node hand their own children to the work
    // list before they go, so no destructor runs inside another.
    List pending = std::move(m_children);
    while (!pending.empty()) {
        Ptr node = std::move(pending.back());
        pending.pop_back();
        // A count of one means the work list is the last owner and the node dies at the end of
        // this pass. A node still held elsewhere keeps its children and lives on.
        if (node && node.use_count() == 1) {
            for (auto& child : node->m_children) pending.push_back(std::move(child));
            node->m_children.clear();
        }
    }
}

CXOBJ::Ptr CXOBJ::findChild(const std::wstring& tag) const {
    for (const auto& child : m_children) {
        if (sameName(child->m_tag, tag)) return child;
    }
    return {};
}

// The required form of the lookup: childText, childInt and childBool get their exception for a
// missing child from here.
CXOBJ::Ptr CXOBJ::getChild(const std::wstring& tag) const {
    if (Ptr child = findChild(tag)) return child;
    TN_THROW(tnXOBJException, L"Child tag \"" + tag + L"\" not found under \"" + m_tag + L"\"", TN_E_XML_PARSE);
}

CXOBJ::Ptr CXOBJ::findRecursive(const std::wstring& tag) const {
    // Depth first with the direct children of each node tried before any
    // deeper node, walked with a stack of our own.
    struct Step {
        const CXOBJ* node;
        std::size_t next;
    };
    std::vector<Step> stack{{this, 0}};
    if (Ptr hit = findChild(tag)) return hit;
    while (!stack.empty()) {
        // This reference dies when the push below makes the vector grow, so next is advanced
        // before the push and step is not used after it.
        Step& step = stack.back();
        if (step.next == step.node->m_children.size()) {
            stack.pop_back();
            continue;
        }
        const CXOBJ* child = step.node->m_children[step.next++].get();
        // With A holding B, B holding X, and a later sibling C also holding X, a search for X
        // tries the root, A and B in turn and returns the X under B; C is never looked at.
        if (Ptr hit = child->findChild(tag)) return hit;
        stack.push_back({child, 0});
    }
    return {};
}

CXOBJ::Ptr CXOBJ::getChildRecursive(const std::wstring& tag) const {
    if (Ptr child = findRecursive(tag)) return child;
    TN_THROW(tnXOBJException, L"Child tag \"" + tag + L"\" not found recursively under \"" + m_tag + L"\"",
             TN_E_XML_PARSE);
}

std::wstring CXOBJ::childText(const std::wstring& tag) const { return getChild(tag)->m_text; }

std::wstring CXOBJ::childTextOr(const std::wstring& tag, const std::wstring& defaultText) const {
    const Ptr child = findChild(tag);
    return child ? child->m_text : defaultText;
}

std::int32_t CXOBJ::childInt(const std::wstring& tag) const { return readInt(childText(tag)); }

// The default stands in for a missing child only: a child that is present but has no digits gives
// 0.
std::int32_t CXOBJ::childIntOr(const std::wstring& tag, std::int32_t defaultValue) const {
    const Ptr child = findChild(tag);
    return child ? readInt(child->m_text) : defaultValue;
}

bool CXOBJ::childBool(const std::wstring& tag) const { return readBool(childText(tag)); }

bool CXOBJ::childBoolOr(const std::wstring& tag) const {
    const Ptr child = findChild(tag);
    return child && readBool(child->m_text);
}

std::int64_t CXOBJ::readInt64(const std::wstring& text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    // Saturates at the limits of the type, as the C runtime's conversion does.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - L'0');
        // The test is made before multiplying, so the product cannot wrap. With the positive limit
        // 9223372036854775807 and 922337203685477580 read so far, a 7 still fits, while an 8
        // compares against 922337203685477579 and saturates. Once at the limit, further digits
        // leave it there.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // The magnitude 2^63 has no positive 64-bit counterpart to negate, so the minimum is returned
    // directly.
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

// Cuts without saturating: 4294967297 gives 1, 3000000000 gives -1294967296, and a text beyond the
// positive 64-bit limit gives -1.
std::int32_t CXOBJ::readInt(const std::wstring& text) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(readInt64(text))));
}

bool CXOBJ::readBool(const std::wstring& text) {
    const std::wstring upper = tnUtils::Strings::ToUpper(text);
    return upper == L"TRUE" || upper == L"YES" || upper == L"1";
}

void CXOBJ::getChildren(const std::wstring& tag, List& out) const {
    for (const auto& child : m_children) {
        if (sameName(child->m_tag, tag)) out.push_back(child);
    }
}

// Appends to out without clearing it. Matches among the direct children come first, then those
// below the first child at all depths, then those below the second; matching nodes are searched
// inside as well.
void CXOBJ::findAllRecursive(const std::wstring& tag, List& out) const {
    struct Step {
        const CXOBJ* node;
        std::size_t next;
    };
    getChildren(tag, out);
    std::vector<Step> stack{{this, 0}};
    while (!stack.empty()) {
        Step& step = stack.back();
        if (step.next == step.node->m_children.size()) {
            stack.pop_back();
            continue;
        }
        const CXOBJ* child = step.node->m_children[step.next++].get();
        child->getChildren(tag, out);
        stack.push_back({child, 0});
    }
}

// The map sorts by character code, so with both "Name" and "name" present a lookup of either gives
// the value of "Name". The pointer leads into the map and holds only as long as that entry does.
const std::wstring* CXOBJ::findAttribute(const std::wstring& name) const {
    for (const auto& [key, value] : m_attributes) {
        if (sameName(key, name)) return &value;
    }
    return nullptr;
}

std::wstring CXOBJ::attribute(const std::wstring& name) const {
    const std::wstring* value = findAttribute(name);
    return value ? *value : std::wstring();
}

std::int64_t CXOBJ::intAttribute(const std::wstring& name) const {
    const std::wstring* value = findAttribute(name);
    return value ? readInt64(*value) : 0;
}

// Stricter than readBool: "TRUE" and "yes" are false here.
bool CXOBJ::boolAttribute(const std::wstring& name) const {
    const std::wstring* value = findAttribute(name);
    return value && (*value == L"true" || *value == L"1");
}

bool CXOBJ::hasAttributeValue(const std::wstring& name, const std::wstring& value) const {
    const auto it = m_attributes.find(name);
    return it != m_attributes.end() && sameName(it->second, value);
}

// The child must not be null. It goes behind the existing children, and that order is what the
// first-match lookups go by.
CXOBJ::Ptr CXOBJ::addChild(const Ptr& child) {
    child->m_parent = weak_from_this();
    m_children.push_back(child);
    return child;
}

CXOBJ::Ptr CXOBJ::setAttribute(const std::wstring& name, const std::wstring& value) {
    m_attributes[name] = value;
    return shared_from_this();
}

void CXOBJ::removeChild(const Ptr& child) {
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (*it == child) {
            // Done before the erase, because child may be a reference to the very list entry that
            // is about to go.
            child->m_parent.reset();
            m_children.erase(it);
            return;
        }
    }
}
