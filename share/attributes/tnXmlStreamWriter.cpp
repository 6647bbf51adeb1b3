/*
 * Turns tokens into indented UTF-8 XML on a stream the caller owns. The token factories convert
 * names and values to UTF-8, and write puts each token out according to two pieces of state: the
 * stack of open elements and how far the current start tag has got. The closing quote of an
 * attribute and the end of a start tag are held back until a later call settles them, so that text
 * can extend a value and an element without content can end in "/>". Text goes out exactly where
 * the output stands, so a closeStartTag token must come before element content.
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
// The empty name makes closeUntil close just the innermost element.
tnXmlToken tnXmlToken::endTag() { return {EndTag}; }
tnXmlToken tnXmlToken::endTag(const std::wstring& name) { return {EndTag, ToUtf8(name)}; }
tnXmlToken tnXmlToken::endTag(const std::string& name) { return {EndTag, name}; }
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

// Writes to the stream, which must therefore outlive the writer.
tnXmlStreamWriter::~tnXmlStreamWriter() { closeAll(); }

// With an empty name each pass closes one element, so the loop ends with the stack empty.
void tnXmlStreamWriter::closeAll() {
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
        case tnXmlToken::RawLine:
            closePendingStartTag();
            newLine();
            m_out << token.first();
            break;
        case tnXmlToken::StartTag:
            // The parent's start tag has to be ended first, or the child would land inside it. The
            // name is pushed only after newLine, so the child is indented by the number of its
            // ancestors.
            closePendingStartTag();
            newLine();
            m_out << '<' << token.first();
            m_open.push_back(token.first());
            m_tagState = StartTagOpen;
            break;
        case tnXmlToken::EndTag:
            closeUntil(token.first());
            break;
        case tnXmlToken::Attribute:
            // A previous attribute still lacks its closing quote, which is written before the next
            // name.
            if (m_tagState == AttributeOpen) {
                m_out << '"';
                m_tagState = StartTagOpen;
            }
            // Outside a start tag there is nowhere for an attribute to go.
            if (m_tagState == StartTagOpen) {
                m_out << ' ' << token.first() << "=\"" << escape(token.second());
                // The value stays open, so following text calls append to it. The quote comes with
                // the next attribute, the end of the start tag or the closing of the element.
                m_tagState = AttributeOpen;
            }
            break;
        case tnXmlToken::CloseStartTag:
            closePendingStartTag();
            break;
        case tnXmlToken::Element:
            // The element is complete in this one step and never enters the stack, so no end tag
            // may follow for it.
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

namespace {

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

// One CDATA section and nothing else: opened at the start, closed at the end
// and nowhere in between.
bool isOneCdataSection(std::string_view text) {
    // The shortest section is the empty one, 9 bytes of opening and 3 of closing.
    if (text.size() < kCdataOpen.size() + kCdataClose.size()) return false;
    if (text.substr(0, kCdataOpen.size()) != kCdataOpen) return false;
    // The first closing mark must be the last three bytes. In "<![CDATA[a]]>b]]>" it is found at
    // 10 while the last one stands at 14, so the text is refused.
    const std::size_t close = text.find(kCdataClose, kCdataOpen.size());
    return close == text.size() - kCdataClose.size();
}

// The length of the UTF-8 sequence at the start of text and its character,
// or 0 for bytes that are not well-formed UTF-8.
std::size_t decodeUtf8(std::string_view text, char32_t& character) {
    // Plain char may be signed, and a byte such as 0xC3 would then compare as negative and pass
    // for ASCII. The text must not be empty, since the lead byte is read without a check.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
        character = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // The lead byte gives the length and the top bits; min is the smallest character that
        // needs this length.
        length = 2, min = 0x80, character = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, character = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, character = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 0xE9.
        character = character << 6 | (byte(i) & 0x3F);
    }
    // Refuses overlong forms (C0 80 gives 0, below 0x80), surrogates, and values past the Unicode
    // range (F4 90 80 80 gives 0x110000).
    if (character < min || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) return 0;
    return length;
}

bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

tnXmlStreamWriter& tnXmlStreamWriter::text(const std::string& utf8) {
    // Raw only when it is one whole CDATA section: anything else could end
    // the section early or leave it open, and is written as text instead.
    if (isOneCdataSection(utf8)) {
        m_out << xmlCharacters(utf8);
    } else {
        m_out << escape(utf8);
    }
    return *this;
}

tnXmlStreamWriter& tnXmlStreamWriter::text(const std::wstring& text) { return this->text(ToUtf8(text)); }

// A null pointer counts as empty text.
tnXmlStreamWriter& tnXmlStreamWriter::text(const wchar_t* text) { return this->text(std::wstring(text ? text : L"")); }

void tnXmlStreamWriter::closeUntil(const std::string& name) {
    while (!m_open.empty()) {
        // A copy, because the name is still compared after pop_back has destroyed the entry.
        const std::string innermost = m_open.back();
        // A pending start tag can only belong to the innermost element, so the state is reset
        // after it and the outer elements get full end tags. With b just started inside a, closing
        // a writes "/></a>".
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

// Runs through both states in turn: an open attribute gets its quote and then the '>'. With no
// start tag pending it writes nothing, so callers need not test first.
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

// One tab per open element. Callers end a pending start tag beforehand, or the line break would
// fall inside the tag.
void tnXmlStreamWriter::newLine() { m_out << '\n' << std::string(m_open.size(), '\t'); }

// Every later line begins with its own line feed, so nothing follows the
// declaration and a document never begins with an empty line.
void tnXmlStreamWriter::declare(const std::string& declaration) {
    // A second declaration, or one requested inside a start tag, is dropped without notice.
    if (m_declarationWritten || m_tagState != Nothing) return;
    m_out << std::string(m_open.size(), '\t') << declaration;
    m_declarationWritten = true;
}

std::string tnXmlStreamWriter::xmlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t character = 0;
        const std::size_t length = decodeUtf8(text, character);
        if (length == 0) {
            // Only one byte is skipped, so decoding resumes at the next possible start: in C3 28
            // the C3 is dropped and the "(" is kept.
            text.remove_prefix(1);
            continue;
        }
        // A well-formed character that XML does not allow is dropped as a whole sequence.
        if (isXmlChar(character)) out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

std::string tnXmlStreamWriter::escape(std::string_view text) {
    const std::string characters = xmlCharacters(text);
    std::string out;
    out.reserve(characters.size());
    // Going byte by byte is enough, because every byte of a multi-byte UTF-8 sequence is 0x80 or
    // above and cannot equal one of these ASCII characters. Both quote characters are replaced
    // too, so one routine serves attribute values and element content.
    for (char c : characters) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}
