#pragma once

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>

// One instruction to the XML stream writer. Texts are held in UTF-8; the wide
// forms of the factories convert.
class tnXmlToken {
public:
    enum Kind : std::int32_t {
        Declaration = 0,  // first: the encoding
        DeclarationWithoutEncoding = 1,
        RawLine = 2,    // first: the line, written unescaped
        StartTag = 3,   // first: the element name
        EndTag = 4,     // first: the name, empty for the innermost
        Attribute = 5,  // first: the name; second: the start of its value
        CloseStartTag = 6,
        Element = 7,  // first: the name; second: the text
        Comment = 8,  // second: the comment
    };

    tnXmlToken(Kind kind, std::string first = {}, std::string second = {});

    static tnXmlToken declaration();
    static tnXmlToken tag(const std::wstring& name);
    static tnXmlToken tag(const std::string& name);
    static tnXmlToken endTag();
    static tnXmlToken endTag(const std::wstring& name);
    static tnXmlToken endTag(const std::string& name);
    // An attribute whose value follows through tnXmlStreamWriter::text.
    static tnXmlToken attribute(const std::wstring& name);
    static tnXmlToken attribute(const std::string& name);
    // An attribute with its whole value (escaped); text may still be added.
    static tnXmlToken attributeText(const std::wstring& name, const std::wstring& value);
    static tnXmlToken attributeInt(const std::wstring& name, std::int32_t value);
    static tnXmlToken closeStartTag();
    static tnXmlToken element(const std::wstring& name, const std::wstring& text);
    static tnXmlToken element(const std::string& name, const std::string& text);
    static tnXmlToken element(const std::wstring& name, std::int32_t number);

    Kind kind() const { return m_kind; }
    const std::string& first() const { return m_first; }
    const std::string& second() const { return m_second; }

private:
    Kind m_kind;
    std::string m_first;
    std::string m_second;
};

// Writes UTF-8 XML, indented with tabs, from tokens. It keeps the open elements
// itself, so callers never write an end tag by hand: whatever is still open
// when it is destroyed is closed then. The stream is not owned.
class tnXmlStreamWriter {
public:
    explicit tnXmlStreamWriter(std::ostream& out);
    ~tnXmlStreamWriter();
    tnXmlStreamWriter(const tnXmlStreamWriter&) = delete;
    tnXmlStreamWriter& operator=(const tnXmlStreamWriter&) = delete;

    tnXmlStreamWriter& write(const tnXmlToken& token);
    // Text where the output stands (an attribute value or element content),
    // escaped unless it is one whole CDATA section. Characters XML does not
    // allow (control characters, U+FFFE, U+FFFF, bytes that are not UTF-8)
    // are left out either way, so the document always parses.
    tnXmlStreamWriter& text(const std::string& utf8);
    tnXmlStreamWriter& text(const std::wstring& text);
    tnXmlStreamWriter& text(const wchar_t* text);
    // Closes elements from the innermost out: one with an empty name, else
    // down to and including the named one (all of them when it is not open).
    void closeUntil(const std::string& name);
    // Closes every open element.
    void closeAll();

private:
    enum TagState { Nothing = 0, StartTagOpen = 1, AttributeOpen = 2 };

    void closePendingStartTag();
    void newLine();
    void declare(const std::string& declaration);
    static std::string escape(std::string_view text);
    static std::string xmlCharacters(std::string_view text);

    std::deque<std::string> m_open;
    TagState m_tagState = Nothing;
    std::ostream& m_out;
    bool m_declarationWritten = false;
};
