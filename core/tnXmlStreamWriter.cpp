/*
 * Writes XML to an output stream token by token, indenting with tabs and escaping text. The token
 * factories convert names and values to UTF-8, and write() acts on the tokens in the order given.
 * Two things carry over between calls: the stack of open element names, and a state saying whether
 * a start tag or an attribute value is still unfinished. Both are left unfinished on purpose so
 * that later calls can add to them, and a token that needs element content finishes them first.
 * The destructor closes what is still open, so the output stream must outlive the writer.
 */
#include "tnXmlStreamWriter.h"

#include <utility>

#include "StringUtilities.h"

using tnUtils::Strings::ToUtf8;

// ---- tnXmlToken ------------------------------------------------------------------

tnXmlToken::tnXmlToken(Kind kind, std::string first, std::string second)
    : m_kind(kind), m_first(std::move(first)), m_second(std::move(second)) {}

tnXmlToken tnXmlToken::declaration() { return {Declaration, "UTF-8"}; }
tnXmlToken tnXmlToken::tag(const std::wstring& name) { return {StartTag, ToUtf8(name)}; }
tnXmlToken tnXmlToken::tag(const std::string& name) { return {StartTag, name}; }
tnXmlToken tnXmlToken::endTag() { return {EndTag}; }
tnXmlToken tnXmlToken::endTag(const std::wstring& name) { return {EndTag, ToUtf8(name)}; }
tnXmlToken tnXmlToken::endTag(const std::string& name) { return {EndTag, name}; }
// Without a value the attribute is left open after its opening quote, and text() written next
// becomes the value.
tnXmlToken tnXmlToken::attribute(const std::wstring& name) { return {Attribute, ToUtf8(name)}; }
tnXmlToken tnXmlToken::attribute(const std::string& name) { return {Attribute, name}; }

tnXmlToken tnXmlToken::attributeText(const std::wstring& name, const std::wstring& value) {
    return {Attribute, ToUtf8(name), ToUtf8(value)};
}

tnXmlToken tnXmlToken::attributeInt(const std::wstring& name, std::int32_t value) {
    return {Attribute, ToUtf8(name), std::to_string(value)};
}

tnXmlToken tnXmlToken::closeStartTag() { return {CloseStartTag}; }

tnXmlToken tnXmlToken::element(const std::wstring& name, const std::wstring& text) {
    return {Element, ToUtf8(name), ToUtf8(text)};
}

tnXmlToken tnXmlToken::element(const std::string& name, const std::string& text) { return {Element, name, text}; }

tnXmlToken tnXmlToken::element(const std::wstring& name, std::int32_t number) {
    return {Element, ToUtf8(name), std::to_string(number)};
}

// ---- tnXmlStreamWriter -----------------------------------------------------------

tnXmlStreamWriter::tnXmlStreamWriter(std::ostream& out) : m_out(out) {}

// A call without a name closes one element, so the loop unwinds the stack from the inside out.
tnXmlStreamWriter::~tnXmlStreamWriter() {
    while (!m_open.empty()) closeUntil({});
}

tnXmlStreamWriter& tnXmlStreamWriter::write(const tnXmlToken& token) {
    switch (token.kind()) {
        case tnXmlToken::Declaration:
            declare("<?xml version=\"1.0\" encoding=\"" + token.first() + "\" ?>");
            break;
        case tnXmlToken::DeclarationWithoutEncoding:
            declare("<?xml version=\"1.0\" ?>");
            break;
        // A raw line goes out unescaped and is not put on the stack, so the writer will not close
        // an element opened in it.
        case tnXmlToken::RawLine:
            closePendingStartTag();
            newLine();
            m_out << token.first();
            break;
        case tnXmlToken::StartTag:
            closePendingStartTag();
            // The line is begun before the name is pushed, so the indentation counts the parents
            // alone: no tab for the root, one for its child.
            newLine();
            m_out << '<' << token.first();
            m_open.push_back(token.first());
            m_tagState = StartTagOpen;
            break;
        case tnXmlToken::EndTag:
            closeUntil(token.first());
            break;
        case tnXmlToken::Attribute:
            // The previous attribute was left without its closing quote so that text() could
            // extend it; it gets the quote before the next one starts.
            if (m_tagState == AttributeOpen) {
                m_out << '"';
                m_tagState = StartTagOpen;
            }
            // Outside a start tag there is nowhere for an attribute to go.
            if (m_tagState == StartTagOpen) {
                m_out << ' ' << token.first() << "=\"" << escape(token.second());
                m_tagState = AttributeOpen;
            }
            break;
        case tnXmlToken::CloseStartTag:
            closePendingStartTag();
            break;
        case tnXmlToken::Element:
            closePendingStartTag();
            newLine();
            m_out << '<' << token.first() << '>' << escape(token.second()) << "</" << token.first() << '>';
            break;
        case tnXmlToken::Comment:
            closePendingStartTag();
            newLine();
            m_out << "<!--" << escape(token.second()) << "-->\n";
            break;
    }
    return *this;
}

// Leaves the tag state alone: after an attribute the text extends its value, so element content
// needs a closeStartTag token first. Text that starts with a CDATA opening passes unescaped; the
// test reads eight characters, and shorter text does not match.
tnXmlStreamWriter& tnXmlStreamWriter::text(const std::string& utf8) {
    if (utf8.compare(0, 8, "<![CDATA") == 0) {
        m_out << utf8;
    } else {
        m_out << escape(utf8);
    }
    return *this;
}

tnXmlStreamWriter& tnXmlStreamWriter::text(const std::wstring& text) { return this->text(ToUtf8(text)); }

tnXmlStreamWriter& tnXmlStreamWriter::text(const wchar_t* text) {
    return this->text(std::wstring(text ? text : L""));
}

// Closes elements from the innermost outwards until one called name is closed: with a, b and c
// open, closing b ends c, then b, and leaves a open. If no open element has that name, all of them
// are closed.
void tnXmlStreamWriter::closeUntil(const std::string& name) {
    while (!m_open.empty()) {
        // This has to be a copy, because the name is still compared after the stack has dropped
        // it.
        const std::string innermost = m_open.back();
        if (m_tagState != Nothing) {
            // Nothing was written inside: an empty element.
            if (m_tagState == AttributeOpen) m_out << '"';
            m_out << "/>";
            m_tagState = Nothing;
        } else {
            m_out << "</" << innermost << '>';
        }
        m_open.pop_back();
        if (name.empty() || innermost == name) return;
    }
}

// The order matters: the quote step moves an open attribute on to StartTagOpen, so the second test
// then adds the bracket in the same call.
void tnXmlStreamWriter::closePendingStartTag() {
    if (m_tagState == AttributeOpen) {
        m_out << '"';
        m_tagState = StartTagOpen;
    }
    if (m_tagState == StartTagOpen) {
        m_out << '>';
        m_tagState = Nothing;
    }
}

void tnXmlStreamWriter::newLine() { m_out << '\n' << std::string(m_open.size(), '\t'); }

// Every later line begins with its own line feed, so nothing follows the
// declaration and a document never begins with an empty line.
void tnXmlStreamWriter::declare(const std::string& declaration) {
    // A second declaration, or one that arrives inside a start tag, is dropped without an error.
    if (m_declarationWritten || m_tagState != Nothing) return;
    m_out << std::string(m_open.size(), '\t') << declaration;
    m_declarationWritten = true;
}

// Covers both quote characters too, so the same function serves element text and attribute values.
// It works byte by byte, which is sound for UTF-8 because the bytes of longer characters never
// equal these ASCII ones. Text that is already escaped is escaped again: an ampersand entity gets
// its own ampersand replaced.
std::string tnXmlStreamWriter::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '>': out += "&gt;"; break;
            case '<': out += "&lt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}
