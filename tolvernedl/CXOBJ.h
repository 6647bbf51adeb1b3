#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One node of an XML element tree: an element (kind 0) with its attributes,
// its gathered text and its children, or a comment (kind 1, tag "comment").
// Nodes are always held by shared pointers; a node can hand one out for
// itself. Tag and attribute-name lookups ignore case, as the system's XML
// readers always have.
class CXOBJ : public std::enable_shared_from_this<CXOBJ> {
public:
    enum Kind : std::int32_t { Element = 0, Comment = 1 };
    using Ptr = std::shared_ptr<CXOBJ>;
    using List = std::vector<Ptr>;
    // Names ordered and held exactly as written; lookups take the first name
    // that matches without regard to case, in this order.
    using Attributes = std::map<std::wstring, std::wstring>;

    static Ptr createElement(const std::wstring& tag);
    static Ptr createComment(const std::wstring& text);

    // Children go first, without recursion, so a deeply nested tree cannot
    // exhaust the stack as it is freed.
    ~CXOBJ();
    CXOBJ(const CXOBJ&) = delete;
    CXOBJ& operator=(const CXOBJ&) = delete;

    Kind kind() const { return m_kind; }
    const std::wstring& tag() const { return m_tag; }
    const std::wstring& text() const { return m_text; }
    std::wstring& text() { return m_text; }
    const List& children() const { return m_children; }
    const Attributes& attributes() const { return m_attributes; }
    Ptr parent() const { return m_parent.lock(); }

    // The first direct child with the tag, or empty.
    Ptr findChild(const std::wstring& tag) const;
    // As findChild; none throws tnXOBJException (0x80E06026).
    Ptr getChild(const std::wstring& tag) const;
    // A direct child first; otherwise the first hit below each child in turn.
    Ptr findRecursive(const std::wstring& tag) const;
    // As findRecursive; none throws tnXOBJException (0x80E06026) "Child tag
    // "<tag>" not found recursively under "<this tag>"".
    Ptr getChildRecursive(const std::wstring& tag) const;
    Ptr getClipRecursive() const { return getChildRecursive(L"Clip"); }
    // Appends the direct children with the tag, in order.
    void getChildren(const std::wstring& tag, List& out) const;
    // getChildren here, then below each child in turn.
    void findAllRecursive(const std::wstring& tag, List& out) const;

    // Typed reads of the first direct child with the tag. The plain forms
    // throw getChild's tnXOBJException for a missing child; the "Or" forms
    // give the default instead (childTextOr(tag) is the child's text or
    // empty). Integers are read as readInt, booleans as readBool.
    std::wstring childText(const std::wstring& tag) const;
    std::wstring childTextOr(const std::wstring& tag, const std::wstring& defaultText = {}) const;
    std::int32_t childInt(const std::wstring& tag) const;
    std::int32_t childIntOr(const std::wstring& tag, std::int32_t defaultValue) const;
    bool childBool(const std::wstring& tag) const;
    bool childBoolOr(const std::wstring& tag) const;

    // A leading decimal number (blanks and a sign allowed) as a 64-bit value,
    // saturating at its limits; 0 without digits.
    static std::int64_t readInt64(const std::wstring& text);
    // readInt64 cut to its low 32 bits, as the job files' integers are read.
    static std::int32_t readInt(const std::wstring& text);
    // "TRUE", "YES" or "1" in any case.
    static bool readBool(const std::wstring& text);

    std::wstring nameAttribute() const { return attribute(L"name"); }
    // The value, or empty without the attribute.
    std::wstring attribute(const std::wstring& name) const;
    // A leading decimal number (blanks and a sign allowed, saturating); 0
    // without digits or without the attribute.
    std::int64_t intAttribute(const std::wstring& name) const;
    // True for exactly "true" or "1".
    bool boolAttribute(const std::wstring& name) const;
    // An attribute of exactly this name whose value equals value, case ignored.
    bool hasAttributeValue(const std::wstring& name, const std::wstring& value) const;

    // Adopts the node as the last child; returns it.
    Ptr addChild(const Ptr& child);
    // Replaces any attribute of exactly this name; returns this node.
    Ptr setAttribute(const std::wstring& name, const std::wstring& value);
    // Removes the very node (not one with the same tag) and clears its parent.
    void removeChild(const Ptr& child);

private:
    CXOBJ(Kind kind, std::wstring tag, std::wstring text);
    const std::wstring* findAttribute(const std::wstring& name) const;

    Kind m_kind;
    std::wstring m_tag;
    std::wstring m_text;
    List m_children;
    std::weak_ptr<CXOBJ> m_parent;
    Attributes m_attributes;
};
