/*
 * Reads and writes XML through one tree of element templates whose setters and formatters are tied
 * to data fields. While parsing, the expat callbacks move a current template down and up that tree
 * with a stack: a start tag looks up the child, text gathers in a leaf, and the end tag converts
 * it or calls the container's callback. While writing, the tree is walked from an untagged root at
 * depth 0, and a stack of running collections supplies the records for the formatters. The tree
 * has to be built before either direction and left unchanged while one is running.
 */
#include "tnXmlFile.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <utility>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnFormat.h"

using tnUtils::Strings::ToUtf8;
using tnUtils::Strings::ToWide;

namespace {

// The scan formats of the value rules ("%d", literals, "%c") over a text,
// without the C library's undefined overflow: numbers saturate at 32 bits.
class TextScan {
public:
    // Keeps a reference, so the text must outlive the scan. A step that fails leaves the position
    // where it was.
    explicit TextScan(const std::string& text) : m_text(text) {}

    bool number(std::int32_t& value) {
        std::size_t at = m_position;
        while (at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[at]))) ++at;
        bool negative = false;
        if (at < m_text.size() && (m_text[at] == '-' || m_text[at] == '+')) negative = m_text[at++] == '-';
        if (at >= m_text.size() || !std::isdigit(static_cast<unsigned char>(m_text[at]))) return false;
        std::int64_t magnitude = 0;
        for (; at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[at])); ++at) {
            // Capping at 2147483648 after each digit keeps the next multiplication well inside 64
            // bits however long the number is. The cap is one above INT32_MAX so that
            // "-2147483648" still reads exactly, while "2147483648" becomes 2147483647.
            magnitude = std::min<std::int64_t>(magnitude * 10 + (m_text[at] - '0'), std::int64_t{INT32_MAX} + 1);
        }
        const std::int64_t signedValue = negative ? -magnitude : std::min<std::int64_t>(magnitude, INT32_MAX);
        value = static_cast<std::int32_t>(signedValue);
        m_position = at;
        return true;
    }
    bool literal(char c) {
        if (m_position >= m_text.size() || m_text[m_position] != c) return false;
        ++m_position;
        return true;
    }
    bool character(char& c) {
        if (m_position >= m_text.size()) return false;
        c = m_text[m_position++];
        return true;
    }

private:
    const std::string& m_text;
    std::size_t m_position = 0;
};

bool isXmlCharacter(wchar_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    // Leaves out NUL and the other control characters, the surrogate range, and FFFE and FFFF.
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

struct Entity {
    wchar_t character;
    const wchar_t* text;
};
constexpr Entity kEntities[] = {
    {L'&', L"&amp;"}, {L'<', L"&lt;"}, {L'>', L"&gt;"}, {L'\'', L"&apos;"}, {L'"', L"&quot;"},
};

// The cast is unchecked: it holds only for targets that were handed over as a std::wstring
// pointer.
std::wstring& textOf(void* target) { return *static_cast<std::wstring*>(target); }

// Restores the write stack when a collection's enumeration ends, however it ends.
class WriteStackEntry {
public:
    // Must live as long as the enumeration, because templates nested in the collection find their
    // record through the top of this stack.
    WriteStackEntry(tnXmlFile& document, tnXmlCollection* collection) : m_document(document) {
        m_document.pushCollection(collection);
    }
    ~WriteStackEntry() { m_document.popCollection(); }
    WriteStackEntry(const WriteStackEntry&) = delete;
    WriteStackEntry& operator=(const WriteStackEntry&) = delete;

private:
    tnXmlFile& m_document;
};

}  // namespace

// ---- value rules ------------------------------------------------------------------------

namespace tnXmlRules {

std::optional<std::int32_t> readInteger(const std::string& text) {
    TextScan scan(text);
    std::int32_t value = 0;
    // Digits are needed before the point, so ".5" gives nothing.
    if (!scan.number(value)) return std::nullopt;
    const std::size_t point = text.find('.');
    // One character after the point decides: "2.5" gives 3, "-2.5" gives -3 and "2.49" stays 2. A
    // number already at a limit is not stepped past it.
    if (point != std::string::npos && point + 1 < text.size() && static_cast<unsigned char>(text[point + 1]) >= '5') {
        // The sign is the text's, so "-0.5" rounds to -1.
        const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
        const bool negative = first != std::string::npos && text[first] == '-';
        if (negative && value > INT32_MIN) --value;
        if (!negative && value < INT32_MAX) ++value;
    }
    return value;
}

std::optional<tnTimecode> readTimecode(const std::string& text) {
    TextScan scan(text);
    std::int32_t parts[4] = {};
    if (!scan.number(parts[0]) || !scan.literal(':') || !scan.number(parts[1]) || !scan.literal(':') ||
        !scan.number(parts[2]) || !scan.literal(':') || !scan.number(parts[3])) {
        return std::nullopt;
    }
    // Out-of-range parts wrap instead of being refused: 300 becomes 44 and -1 becomes 255.
    const auto low8 = [](std::int32_t value) { return static_cast<std::uint32_t>(value) & 0xFF; };
    return tnTimecode(low8(parts[0]), low8(parts[1]), low8(parts[2]), low8(parts[3]), TN_FR_25);
}

std::optional<tnTimecode> readEdlTimecode(const std::string& text) {
    TextScan scan(text);
    std::int32_t parts[4] = {};
    char separator = 0;
    if (!scan.number(parts[0]) || !scan.literal(':') || !scan.number(parts[1]) || !scan.literal(':') ||
        !scan.number(parts[2]) || !scan.character(separator) || !scan.number(parts[3])) {
        return std::nullopt;
    }
    // Unlike readTimecode, the parts are passed on with their full 32 bits.
    const auto field = [](std::int32_t value) { return static_cast<std::uint32_t>(value); };
    return tnTimecode(field(parts[0]), field(parts[1]), field(parts[2]), field(parts[3]),
                      separator == ';' ? TN_FR_29_97 : TN_FR_25);
}

std::optional<std::int64_t> readDateTime(const std::string& text) {
    TextScan scan(text);
    std::int32_t parts[6] = {};
    const char separators[5] = {'-', '-', 'T', ':', ':'};
    for (int i = 0; i < 6; ++i) {
        // The separator is consumed before the number. In "2024-03-05T10:20:30" the '-' before 03
        // would otherwise be taken as a sign and give month -3. Text after the seconds is not
        // looked at.
        if ((i > 0 && !scan.literal(separators[i - 1])) || !scan.number(parts[i])) return std::nullopt;
    }
    // tm_year and tm_mon are offsets; a number whose offset leaves int is no date.
    if (parts[0] < INT_MIN + 1900 || parts[1] == INT_MIN) return std::nullopt;
    std::tm when{};
    when.tm_year = parts[0] - 1900;
    when.tm_mon = parts[1] - 1;
    when.tm_mday = parts[2];
    when.tm_hour = parts[3];
    when.tm_min = parts[4];
    when.tm_sec = parts[5];
    // The writer writes the local time of the moment, summer time included:
    // the library decides whether summer time applied to it.
    when.tm_isdst = -1;
    // mktime carries parts that are out of range, so month 13 becomes January of the next year.
    // Its -1 for failure is also the value of the second before the epoch, so that moment gives
    // nothing either.
    const std::time_t made = std::mktime(&when);
    if (made == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(made);
}

std::wstring formatDateTime(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm when{};
    if (!localtime_r(&time, &when)) return {};
    // The long long constant widens the sum, so a year near the top of int cannot overflow.
    return tn::wformat(L"%d-%02d-%02dT%02d:%02d:%02d", when.tm_year + 1900LL, when.tm_mon + 1, when.tm_mday,
                       when.tm_hour, when.tm_min, when.tm_sec);
}

}  // namespace tnXmlRules

// ---- tnXmlAttribute ---------------------------------------------------------------------

tnXmlAttribute::tnXmlAttribute(const std::wstring& name, std::wstring* target)
    : m_textSetter([](void* to, const std::wstring& text) { textOf(to) = text; }),
      m_target(target),
      m_name(name),
      m_formatter([](std::wstring& out, void*, void* from) { out = textOf(from); }) {}

// The untyped target is cast back in both lambdas, which holds because pointer and casts are fixed
// together here. The field must outlive the attribute.
tnXmlAttribute::tnXmlAttribute(const std::wstring& name, std::int32_t* target)
    : m_integerSetter([](void* to, std::int32_t value) { *static_cast<std::int32_t*>(to) = value; }),
      m_target(target),
      m_name(name),
      m_formatter(
          [](std::wstring& out, void*, void* from) { out = std::to_wstring(*static_cast<std::int32_t*>(from)); }) {}

// to_wstring promotes the byte to int, so it is written as digits and not as a character.
tnXmlAttribute::tnXmlAttribute(const std::wstring& name, std::uint8_t* target)
    : m_booleanSetter([](void* to, bool value) { *static_cast<std::uint8_t*>(to) = value ? 1 : 0; }),
      m_target(target),
      m_name(name),
      m_formatter(
          [](std::wstring& out, void*, void* from) { out = std::to_wstring(*static_cast<std::uint8_t*>(from)); }) {}

// The target stays null in this form, so the setter and the formatter work on the alternative
// data.
tnXmlAttribute::tnXmlAttribute(const std::wstring& name, void* alternativeData, TextSetter setter, Formatter formatter)
    : m_textSetter(std::move(setter)),
      m_name(name),
      m_formatter(std::move(formatter)),
      m_alternativeData(alternativeData) {}

void tnXmlAttribute::parseValue(const std::wstring& text) {
    // Counted before any conversion, so the count rises even when the text holds no number.
    ++m_valueCount;
    if (m_textSetter) {
        m_textSetter(m_alternativeData ? m_alternativeData : m_target, text);
        return;
    }
    const std::string narrow = ToUtf8(text);
    TextScan scan(narrow);
    std::int32_t value = 0;
    // Without a leading number the target keeps its earlier value. A fraction is cut off, not
    // rounded: "2.7" stores 2 here, while an integer leaf stores 3.
    if (!scan.number(value)) return;
    if (m_integerSetter) {
        m_integerSetter(m_target, value);
    } else if (m_booleanSetter) {
        m_booleanSetter(m_target, value != 0);
    }
}

std::wstring tnXmlAttribute::formatValue(void* record) const {
    if (!m_formatter) return L"<!-- help.. NULL conversion -->\"";
    std::wstring value;
    // The formatter returns plain text; escaping happens below, and since it covers both kinds of
    // quote the value cannot end its own quotation marks. The name is written unescaped.
    m_formatter(value, m_alternativeData ? m_alternativeData : record, m_target);
    return m_name + L"=\"" + tnXmlFile::escape(value) + L"\"";
}

// ---- tnXmlContainer ---------------------------------------------------------------------

tnXmlContainer::tnXmlContainer(const std::wstring& tag, bool temporary) : m_tag(tag), m_temporary(temporary) {}

tnXmlContainer::tnXmlContainer(const std::wstring& tag, void* data, EndCallback end, WriteHook hook)
    : m_data(data), m_tag(tag), m_end(std::move(end)), m_hook(std::move(hook)) {}

tnXmlContainer::~tnXmlContainer() = default;

void tnXmlContainer::adopt(std::unique_ptr<tnXmlContainer> child) {
    // The lookup entry is made before the move, which empties the pointer. emplace does not
    // replace an existing entry, so a later template with the same tag is owned and written but
    // not found.
    m_children.emplace(child->tag(), child.get());
    m_childOrder.push_back(std::move(child));
}

tnXmlAttribute* tnXmlContainer::addAttribute(tnXmlAttribute* attribute) {
    // Ownership is taken first, so the attribute is freed if the map insertion throws.
    std::unique_ptr<tnXmlAttribute> owned(attribute);
    m_attributes.emplace(attribute->name(), attribute);
    m_attributeOrder.push_back(std::move(owned));
    return attribute;
}

tnXmlContainer* tnXmlContainer::findChild(const std::wstring& tag) const {
    const auto found = m_children.find(tag);
    return found == m_children.end() ? nullptr : found->second;
}

tnXmlAttribute* tnXmlContainer::findAttribute(const std::wstring& name) const {
    const auto found = m_attributes.find(name);
    return found == m_attributes.end() ? nullptr : found->second;
}

void tnXmlContainer::clear() {
    // The maps hold plain pointers to objects owned by the ordered lists, so both have to be
    // emptied together.
    m_children.clear();
    m_childOrder.clear();
    m_attributes.clear();
    m_attributeOrder.clear();
}

void tnXmlContainer::write(tnXmlFile& document, int depth) {
    // A leaf is a collection by type too, but without an enumeration it is written once, with the
    // record of the innermost collection being written.
    if (auto* collection = dynamic_cast<tnXmlCollection*>(this); collection && collection->repeats()) {
        collection->writeAll(document, depth);
    } else {
        writeElement(document, document.writeRecord(), depth);
    }
}

void tnXmlContainer::writeElement(tnXmlFile& document, void* record, int depth) {
    // A hook is consulted only when the template has data; with a null pointer the element is
    // written the ordinary way.
    if (m_hook && m_data && m_hook(m_data, document, record, depth)) return;
    const bool hasChildren = !m_childOrder.empty();
    const auto* leaf = dynamic_cast<const tnXmlLeaf*>(this);
    // Depth 0 is the untagged root, which adds nothing of its own. The document element at depth 1
    // gets no indent, and depth 3 gets 4 spaces.
    const std::string indent(depth > 0 ? 2 * static_cast<std::size_t>(depth - 1) : 0, ' ');
    const std::string tag = ToUtf8(m_tag);
    std::string out;
    if (depth > 0) {
        out += indent + '<' + tag;
        for (const auto& attribute : m_attributeOrder) {
            const std::wstring text = attribute->formatValue(record);
            if (!text.empty()) out += ' ' + ToUtf8(text);
        }
        // With neither children nor data the element closes in its start tag, as in "<note />",
        // and no end tag follows below.
        if (!hasChildren && !m_data) out += " /";
        out += '>';
    }
    if (hasChildren || !m_data) {
        if (depth > 0) out += "\r\n";
        // The start tag has to reach the document before the children, which append their own text
        // to the same output.
        document.append(out);
        out.clear();
        for (const auto& child : m_childOrder) child->write(document, depth + 1);
    } else if (leaf) {
        out += ToUtf8(leaf->formatText(record));
    }
    // A leaf's end tag follows its text directly, since an indent there would become part of the
    // value. Other elements indent it to line up with the start tag.
    if ((depth > 0 && hasChildren) || m_data) {
        if (!leaf) out += indent;
        out += "</" + tag + ">\r\n";
    }
    document.append(out);
}

// ---- tnXmlCollection --------------------------------------------------------------------

tnXmlCollection::tnXmlCollection(const std::wstring& tag, void* data, EndCallback end, NextCallback next,
                                 BeginCallback begin)
    : tnXmlContainer(tag, data, std::move(end)), m_context(data), m_next(std::move(next)), m_begin(std::move(begin)) {}

// Sets no enumeration, so repeats() is false until setEnumeration supplies both callbacks.
tnXmlCollection::tnXmlCollection(const std::wstring& tag, void* data) : tnXmlContainer(tag, data, {}) {}

// The context is kept apart from the element's data because the data pointer is overwritten with
// each record.
void tnXmlCollection::setEnumeration(void* context, NextCallback next, BeginCallback begin) {
    m_context = context;
    m_next = std::move(next);
    m_begin = std::move(begin);
}

void tnXmlCollection::writeAll(tnXmlFile& document, int depth) {
    // While the entry is on the stack, writeRecord returns this collection's data, so child
    // templates format the record that next has just stored. An enumeration without records writes
    // nothing at all.
    const WriteStackEntry entry(document, this);
    m_begin(m_context);
    while (m_next(m_context, &m_data)) writeElement(document, m_data, depth);
}

// ---- tnXmlLeaf --------------------------------------------------------------------------

tnXmlLeaf::tnXmlLeaf(const std::wstring& tag, std::wstring* target)
    : tnXmlCollection(tag, target),
      m_textSetter([](void* to, const std::wstring& text) { textOf(to) = text; }),
      m_formatter([](std::wstring& out, void*, void* from) { out = textOf(from); }) {}

tnXmlLeaf::tnXmlLeaf(const std::wstring& tag, std::int32_t* target)
    : tnXmlCollection(tag, target),
      m_integerSetter([](void* to, std::int32_t value) { *static_cast<std::int32_t*>(to) = value; }),
      m_formatter(
          [](std::wstring& out, void*, void* from) { out = std::to_wstring(*static_cast<std::int32_t*>(from)); }) {}

tnXmlLeaf::tnXmlLeaf(const std::wstring& tag, bool* target)
    : tnXmlCollection(tag, target),
      m_booleanSetter([](void* to, bool value) { *static_cast<bool*>(to) = value; }),
      m_formatter([](std::wstring& out, void*, void* from) { out = *static_cast<bool*>(from) ? L"true" : L"false"; }) {}

// The formatter gets the current record as well as the data, so one leaf inside a collection can
// print a field of each record in turn.
tnXmlLeaf::tnXmlLeaf(const std::wstring& tag, void* data, TextSetter setter, Formatter formatter)
    : tnXmlCollection(tag, data), m_textSetter(std::move(setter)), m_formatter(std::move(formatter)) {}

tnXmlLeaf::tnXmlLeaf(std::int64_t* target)
    : tnXmlCollection(L"creationDate", target),
      m_dateTimeSetter([](void* to, std::int64_t seconds) { *static_cast<std::int64_t*>(to) = seconds; }),
      m_formatter([](std::wstring& out, void*, void* from) {
          out = tnXmlRules::formatDateTime(*static_cast<std::int64_t*>(from));
      }) {}

tnXmlLeaf::tnXmlLeaf(tnTimecode* target)
    : tnXmlCollection(L"Start", target),
      m_timecodeSetter([](void* to, const tnTimecode& value) { *static_cast<tnTimecode*>(to) = value; }),
      m_formatter([](std::wstring& out, void*, void* from) { out = static_cast<tnTimecode*>(from)->toText(); }) {}

void tnXmlLeaf::convertText() {
    // Counts elements that ended, whether or not their text could be converted. In the number,
    // timecode and date branches, text that breaks the rule leaves the target unchanged.
    ++m_valueCount;
    if (m_textSetter) {
        m_textSetter(m_data, ToWide(m_text));
    } else if (m_integerSetter) {
        if (const auto value = tnXmlRules::readInteger(m_text)) m_integerSetter(m_data, *value);
    } else if (m_timecodeSetter) {
        if (const auto value = tnXmlRules::readTimecode(m_text)) m_timecodeSetter(m_data, *value);
    } else if (m_booleanSetter) {
        std::string upper = m_text;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The whole text is compared, so "1" or " true " with blanks stores false. An unreadable
        // value therefore overwrites the target here.
        m_booleanSetter(m_data, upper == "TRUE");
    } else if (m_dateTimeSetter) {
        if (const auto value = tnXmlRules::readDateTime(m_text)) m_dateTimeSetter(m_data, *value);
    } else if (m_taggedTextSetter) {
        m_taggedTextSetter(m_data, ToWide(m_text), tag());
    }
}

std::wstring tnXmlLeaf::formatText(void* record) const {
    if (!m_formatter) return L"<!-- help.. NULL print callback -->";
    std::wstring out;
    // Formatters return plain text and must not escape it themselves, or the entities would be
    // escaped twice.
    m_formatter(out, record, m_data);
    return tnXmlFile::escape(out);
}

// ---- tnXmlFile --------------------------------------------------------------------------

tnXmlFile::tnXmlFile() : m_rootTemplate(L"") {}

tnXmlFile::~tnXmlFile() { endParse(); }

// Takes ownership of the container. Pointers kept to templates of the earlier tree are dead
// afterwards, and the current record has to be set again.
tnXmlContainer* tnXmlFile::setRootElement(tnXmlContainer* container) {
    m_currentRecord = nullptr;
    m_rootTemplate.clear();
    return m_rootTemplate.addChild(container);
}

// With nested collections the innermost one supplies the record.
void* tnXmlFile::writeRecord() const { return m_writeStack.empty() ? m_currentRecord : m_writeStack.back()->data(); }

std::wstring tnXmlFile::escape(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    // Going through the source character by character means the & of an entity just written is not
    // escaped again: "a<b" becomes "a&lt;b".
    for (const wchar_t c : text) {
        const auto* entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                          [c](const Entity& known) { return known.character == c; });
        if (entity != std::end(kEntities)) {
            out += entity->text;
        } else if (isXmlCharacter(c)) {
            // Anything else is left out: no reader could parse the file.
            out += c;
        }
    }
    return out;
}

std::string tnXmlFile::documentText() {
    m_output.clear();
    if (m_declaration) m_output += "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n\r\n";
    if (!m_documentType.empty()) m_output += "<!DOCTYPE " + m_documentType + ">";
    m_writeStack.clear();
    m_rootTemplate.write(*this, 0);
    // Hands the collected text over without a copy and leaves the buffer empty for the next call.
    return std::exchange(m_output, {});
}

tnResult tnXmlFile::write() {
    // openForWrite replaces the stored handle without closing it, so an earlier stream has to be
    // closed first.
    close();
    if (!openForWrite()) return kCannotCreate;
    const std::string text = documentText();
    // The stream is buffered and stays open, so without the flush a full disk would show up only
    // at close, which reports no result. After a failure here the stream is still open and the
    // caller has to close it.
    if (std::fwrite(text.data(), 1, text.size(), handle()) != text.size() || std::fflush(handle()) != 0) {
        return kCannotCreate;
    }
    return TN_S_OK;
}

// With bytes in memory there is no file to open, and the path may be unset.
bool tnXmlFile::openForRead() { return m_memory ? true : tnSimpleFile::openForRead(); }

std::size_t tnXmlFile::read(void* buffer, std::size_t count) {
    if (m_memory) {
        // Limits the request to what remains; 0 tells parse that the document has ended.
        const std::size_t piece = std::min(count, m_memory->remaining());
        if (piece > 0) std::memcpy(buffer, m_memory->bytes(piece).data(), piece);
        return piece;
    }
    return handle() ? std::fread(buffer, 1, count, handle()) : 0;
}

void tnXmlFile::close() {
    // A stream opened earlier is left alone while the document is read from memory.
    if (!m_memory) tnSimpleFile::close();
}

tnResult tnXmlFile::parse(StartHandler start, EndHandler end, CharacterHandler characters, CdataHandler cdataStart,
                          CdataHandler cdataEnd) {
    // The input is UTF-8 whatever its declaration says.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) throw std::bad_alloc();
    m_stop = false;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, start, end);
    XML_SetCharacterDataHandler(parser, characters);
    if (cdataStart && cdataEnd) XML_SetCdataSectionHandler(parser, cdataStart, cdataEnd);
    // The root template is current but not on the parse stack, so the document element is looked
    // up among its children.
    m_currentTemplate = &m_rootTemplate;
    if (!openForRead()) {
        XML_ParserFree(parser);
        m_currentTemplate = nullptr;
        return kCannotOpen;
    }
    tnResult result = TN_S_OK;
    // The stop flag is tested between blocks, so handlers still run for the rest of a block after
    // stopParse. No final call is made then, and an unfinished document is not reported as an
    // error.
    while (!m_stop) {
        void* buffer = XML_GetBuffer(parser, static_cast<int>(kBlockSize));
        if (!buffer) {
            result = kParseProblem;
            break;
        }
        const std::size_t got = read(buffer, kBlockSize);
        // The empty read is passed on as the final call, which lets expat report unclosed elements
        // or an empty document. A file of 70000 bytes takes calls of 65536, 4464 and 0 bytes.
        const XML_Status status = XML_ParseBuffer(parser, static_cast<int>(got), got == 0);
        if (status == XML_STATUS_ERROR) {
            const XML_Error code = XML_GetErrorCode(parser);
            TL_WriteLog(4, L"Halvex", L"Problem with XML parse %s: %s", fileName(), ToWide(XML_ErrorString(code)));
            result = code == XML_ERROR_NO_ELEMENTS ? kNoElement : kParseProblem;
            break;
        }
        if (status == XML_STATUS_SUSPENDED || got == 0) break;
    }
    m_stop = true;
    close();
    XML_ParserFree(parser);
    endParse();
    return result;
}

tnResult tnXmlFile::parseBytes(const void* bytes, std::size_t size, StartHandler start, EndHandler end,
                               CharacterHandler characters, CdataHandler cdataStart, CdataHandler cdataEnd) {
    m_memory.emplace(bytes, size, kParseProblem);
    // Clears the memory source on every way out, exceptions included; otherwise a later parse of
    // the file would still read from memory.
    struct Reset {
        std::optional<tn::ByteCursor>& memory;
        ~Reset() { memory.reset(); }
    } reset{m_memory};
    return parse(start, end, characters, cdataStart, cdataEnd);
}

void tnXmlFile::endParse() {
    for (tnXmlContainer* open : m_parseStack) {
        if (open->isTemporary()) delete open;
    }
    m_parseStack.clear();
    m_currentTemplate = nullptr;
}

void tnXmlFile::onStartElement(void* document, const char* tag, const char** attributes) {
    documentOf(document).startElement(tag, attributes);
}

void tnXmlFile::onEndElement(void* document, const char* tag) { documentOf(document).endElement(tag); }

void tnXmlFile::onCharacterData(void* document, const char* text, int length) {
    documentOf(document).characterData(text, length);
}

void tnXmlFile::startElement(const char* tag, const char** attributes) {
    if (!m_currentTemplate) return;
    const std::wstring name = ToWide(tag);
    // Only children of the current template are searched, so one tag can be bound differently at
    // different levels.
    tnXmlContainer* found = m_currentTemplate->findChild(name);
    // Without a template the element and all it holds are passed over: its
    // stand-in has no children for anything inside to match.
    std::unique_ptr<tnXmlContainer> standIn(found ? nullptr : new tnXmlContainer(name, true));
    tnXmlContainer* entered = found ? found : standIn.get();
    // One leaf template serves each occurrence of its element, so text from the previous one has
    // to go.
    if (auto* leaf = dynamic_cast<tnXmlLeaf*>(entered)) leaf->clearText();
    m_parseStack.push_back(entered);
    standIn.release();
    m_currentTemplate = entered;
    // expat gives names and values in turn, ended by a null pointer. Attributes without a template
    // are skipped.
    for (const char** pair = attributes; pair && pair[0] && pair[1]; pair += 2) {
        if (tnXmlAttribute* attribute = entered->findAttribute(ToWide(pair[0]))) attribute->parseValue(ToWide(pair[1]));
    }
}

void tnXmlFile::characterData(const char* text, int length) {
    if (length <= 0) return;
    if (auto* leaf = dynamic_cast<tnXmlLeaf*>(m_currentTemplate))
        leaf->appendText(text, static_cast<std::size_t>(length));
}

void tnXmlFile::endElement(const char* tag) {
    if (!m_currentTemplate || m_currentTemplate->tag() != ToWide(tag)) return;
    if (auto* leaf = dynamic_cast<tnXmlLeaf*>(m_currentTemplate)) {
        leaf->convertText();
    } else if (m_currentTemplate->endCallback()) {
        // The element is still current and on the stack here, and the leaves inside it have
        // already stored their values, so the callback can use the complete record. For a leaf, no
        // end callback is called.
        m_currentTemplate->endCallback()(*this);
    }
    if (m_currentTemplate->isTemporary()) delete m_currentTemplate;
    m_parseStack.pop_back();
    // Once the document element has ended the stack is empty and no template is current, which the
    // handlers check for.
    m_currentTemplate = m_parseStack.empty() ? nullptr : m_parseStack.back();
}
