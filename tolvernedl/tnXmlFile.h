#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tnByteCursor.h"
#include "tnResult.h"
#include "tnSimpleFile.h"
#include "tnTimecode.h"

class tnXmlFile;
class baseCustomDataContext;

// One attribute of an element template: its name bound to a target through a
// setter (reading) and a formatter (writing). Plain record: the element
// template that holds it owns it.
class tnXmlAttribute {
public:
    using TextSetter = std::function<void(void* target, const std::wstring& text)>;
    using IntegerSetter = std::function<void(void* target, std::int32_t value)>;
    using BooleanSetter = std::function<void(void* target, bool value)>;
    // Output text, the record (or the alternative data) and the target.
    using Formatter = std::function<void(std::wstring& out, void* record, void* target)>;

    // The target becomes the text; written as it stands.
    tnXmlAttribute(const std::wstring& name, std::wstring* target);
    // Read with "%d" (nothing stored without a number); written "%d".
    tnXmlAttribute(const std::wstring& name, std::int32_t* target);
    // Read with "%d", any number but 0 storing 1; written "%d".
    tnXmlAttribute(const std::wstring& name, std::uint8_t* target);
    // The setter gets the alternative data and the text; the formatter the
    // alternative data.
    tnXmlAttribute(const std::wstring& name, void* alternativeData, TextSetter setter, Formatter formatter);

    const std::wstring& name() const { return m_name; }
    std::int32_t valueCount() const { return m_valueCount; }

    void parseValue(const std::wstring& text);
    // name="escaped value"; the formatter gets the alternative data, else the record.
    std::wstring formatValue(void* record) const;

private:
    TextSetter m_textSetter;
    IntegerSetter m_integerSetter;
    BooleanSetter m_booleanSetter;
    void* m_target = nullptr;
    std::wstring m_name;
    std::int32_t m_valueCount = 0;
    Formatter m_formatter;
    void* m_alternativeData = nullptr;
};

// An element template: its tag, its attribute templates and the templates of
// its children. A non-null data pointer means content: a leaf's target, a
// collection's current record. It owns its children and attributes.
class tnXmlContainer {
public:
    // Called with the document when the element ends during a parse.
    using EndCallback = std::function<void(tnXmlFile& document)>;
    // Called with (data, document, record, depth) before the element is
    // written; true writes nothing more of it.
    using WriteHook = std::function<bool(void* data, tnXmlFile& document, void* record, int depth)>;

    explicit tnXmlContainer(const std::wstring& tag, bool temporary = false);
    tnXmlContainer(const std::wstring& tag, void* data, EndCallback end, WriteHook hook = {});
    virtual ~tnXmlContainer();
    tnXmlContainer(const tnXmlContainer&) = delete;
    tnXmlContainer& operator=(const tnXmlContainer&) = delete;

    // Takes ownership. Only the first template of a tag is found by
    // findChild; every one is written, in the order added.
    template <typename Template>
    Template* addChild(Template* child) {
        adopt(std::unique_ptr<tnXmlContainer>(child));
        return child;
    }
    tnXmlAttribute* addAttribute(tnXmlAttribute* attribute);
    // Exact, case-sensitive lookups; null when absent.
    tnXmlContainer* findChild(const std::wstring& tag) const;
    tnXmlAttribute* findAttribute(const std::wstring& name) const;
    bool isEmpty() const { return m_childOrder.empty() && m_attributeOrder.empty(); }
    // Removes and deletes every child and attribute template.
    void clear();

    const std::wstring& tag() const { return m_tag; }
    bool isTemporary() const { return m_temporary; }
    void* data() const { return m_data; }
    void setData(void* data) { m_data = data; }
    const EndCallback& endCallback() const { return m_end; }

    void write(tnXmlFile& document, int depth);
    void writeElement(tnXmlFile& document, void* record, int depth);

protected:
    void* m_data = nullptr;

private:
    void adopt(std::unique_ptr<tnXmlContainer> child);

    std::wstring m_tag;
    std::map<std::wstring, tnXmlAttribute*> m_attributes;
    std::vector<std::unique_ptr<tnXmlAttribute>> m_attributeOrder;
    std::map<std::wstring, tnXmlContainer*> m_children;
    std::vector<std::unique_ptr<tnXmlContainer>> m_childOrder;
    EndCallback m_end;
    WriteHook m_hook;
    bool m_temporary = false;
};

// A repeating element. While writing, begin rewinds the enumeration and each
// call of next that returns true stores the next record in the element's data
// and writes one element; parsing treats it as a container.
class tnXmlCollection : public tnXmlContainer {
public:
    using NextCallback = std::function<bool(void* context, void** data)>;
    using BeginCallback = std::function<void(void* context)>;

    tnXmlCollection(const std::wstring& tag, void* data, EndCallback end, NextCallback next, BeginCallback begin);

    bool repeats() const { return m_next && m_begin; }
    // Writes one element per record of the enumeration.
    void writeAll(tnXmlFile& document, int depth);

protected:
    explicit tnXmlCollection(const std::wstring& tag, void* data = nullptr);
    void setEnumeration(void* context, NextCallback next, BeginCallback begin);

private:
    void* m_context = nullptr;
    NextCallback m_next;
    BeginCallback m_begin;
};

// An element holding one value: the collected text goes to the first setter
// present when the element ends; the formatter gives the text to write.
class tnXmlLeaf : public tnXmlCollection {
public:
    using TextSetter = std::function<void(void* data, const std::wstring& text)>;
    using Formatter = std::function<void(std::wstring& out, void* record, void* data)>;

    // The target becomes the text.
    tnXmlLeaf(const std::wstring& tag, std::wstring* target);
    // The integer rule (readInteger).
    tnXmlLeaf(const std::wstring& tag, std::int32_t* target);
    // True for "TRUE" in any case, else false; written "true" or "false".
    tnXmlLeaf(const std::wstring& tag, bool* target);
    tnXmlLeaf(const std::wstring& tag, void* data, TextSetter setter, Formatter formatter);
    // "creationDate": seconds since 1970, read and written as local time.
    explicit tnXmlLeaf(std::int64_t* target);
    // "Start": four colon-separated numbers at 25 fps.
    explicit tnXmlLeaf(tnTimecode* target);
    // "CustomData": one name and value pair of the context's custom data,
    // repeated over its list when written.
    explicit tnXmlLeaf(baseCustomDataContext* context);

    void clearText() { m_text.clear(); }
    void appendText(const char* text, std::size_t length) { m_text.append(text, length); }
    const std::string& collectedText() const { return m_text; }
    std::int32_t valueCount() const { return m_valueCount; }

    void convertText();
    std::wstring formatText(void* record) const;

private:
    std::function<void(void*, bool)> m_booleanSetter;
    std::function<void(void*, std::int32_t)> m_integerSetter;
    TextSetter m_textSetter;
    std::function<void(void*, const tnTimecode&)> m_timecodeSetter;
    std::function<void(void*, std::int64_t)> m_dateTimeSetter;
    std::function<void(void*, const std::wstring&, const std::wstring&)> m_taggedTextSetter;
    std::int32_t m_valueCount = 0;
    Formatter m_formatter;
    // UTF-8, as the parser gives it.
    std::string m_text;
};

// The base of the XML documents the client reads and writes: a document class
// builds a tree of element templates bound to its own fields in
// defineElements, and that one tree serves parsing (with expat, in blocks of
// 64 KiB read through read) and writing (UTF-8 with a byte-order mark, CR LF
// line ends, two spaces of indent per level).
//   doc.setPath(folder, name); doc.defineElements();
//   doc.parse(tnXmlFile::onStartElement, tnXmlFile::onEndElement, tnXmlFile::onCharacterData);
//   ... or fill its fields, doc.write(), doc.close();
class tnXmlFile : public tnSimpleFile {
public:
    static constexpr tnResult kCannotOpen = TN_E_MOVIE_FILE_OPEN;
    static constexpr tnResult kCannotCreate = TN_E_FILE_CREATE;
    static constexpr tnResult kParseProblem = TN_E_XML_PARSE;
    static constexpr tnResult kNoElement = TN_E_XML_NO_CONTENT;
    static constexpr std::size_t kBlockSize = 65536;

    // The parser's handlers; the first argument is the document.
    using StartHandler = void (*)(void* document, const char* tag, const char** attributes);
    using EndHandler = void (*)(void* document, const char* tag);
    using CharacterHandler = void (*)(void* document, const char* text, int length);
    using CdataHandler = void (*)(void* document);

    tnXmlFile();
    ~tnXmlFile() override;

    // Creates the file, writes the document and leaves the file open:
    // 0, or kCannotCreate when it cannot be created or written.
    virtual tnResult write();
    // Up to count bytes of the document into the buffer; 0 at its end.
    virtual std::size_t read(void* buffer, std::size_t count);
    virtual bool openForRead();
    virtual void close();
    // Builds the template tree; called once after construction.
    virtual void defineElements() {}

    // Makes the container the document element, deleting an earlier one.
    tnXmlContainer* setRootElement(tnXmlContainer* container);

    // 0; kCannotOpen; kParseProblem (not well-formed, or no parse buffer);
    // kNoElement (expat's "no element found": an empty file). Expat's faults
    // are logged as "Problem with XML parse %s: %s". Targets filled before a
    // fault keep their values. The CDATA pair is installed only when both
    // are given.
    tnResult parse(StartHandler start, EndHandler end, CharacterHandler characters, CdataHandler cdataStart = nullptr,
                   CdataHandler cdataEnd = nullptr);
    // The same over a document's bytes instead of the file.
    tnResult parseBytes(const void* bytes, std::size_t size, StartHandler start, EndHandler end,
                        CharacterHandler characters, CdataHandler cdataStart = nullptr,
                        CdataHandler cdataEnd = nullptr);

    // The generic handlers: elements are matched to the templates, texts of
    // leaves stored when they end, anything without a template skipped.
    static void onStartElement(void* document, const char* tag, const char** attributes);
    static void onEndElement(void* document, const char* tag);
    static void onCharacterData(void* document, const char* text, int length);

    // The whole document as write writes it.
    std::string documentText();

    void setDocumentType(const std::string& type) { m_documentType = type.substr(0, 255); }
    void setDeclaration(bool on) { m_declaration = on; }

    // The record handed to formatters outside any collection being written.
    void* currentRecord() const { return m_currentRecord; }
    void setCurrentRecord(void* record) { m_currentRecord = record; }

    // The writing side of the templates.
    void pushCollection(tnXmlCollection* collection) { m_writeStack.push_back(collection); }
    void popCollection() { m_writeStack.pop_back(); }
    void* writeRecord() const;
    void append(const std::string& bytes) { m_output += bytes; }

    // Escapes & < > ' " and leaves out the characters XML does not allow.
    static std::wstring escape(const std::wstring& text);

protected:
    void startElement(const char* tag, const char** attributes);
    void endElement(const char* tag);
    void characterData(const char* text, int length);
    // Ends the parse after the current block.
    void stopParse() { m_stop = true; }
    tnXmlContainer* currentTemplate() const { return m_currentTemplate; }
    static tnXmlFile& documentOf(void* userData) { return *static_cast<tnXmlFile*>(userData); }

private:
    void endParse();

    tnXmlContainer* m_currentTemplate = nullptr;
    tnXmlContainer m_rootTemplate;
    std::deque<tnXmlContainer*> m_parseStack;
    std::deque<tnXmlCollection*> m_writeStack;
    void* m_currentRecord = nullptr;
    std::string m_documentType;
    bool m_declaration = true;
    bool m_stop = false;
    // The document's bytes when parseBytes reads them instead of the file.
    std::optional<tn::ByteCursor> m_memory;
    std::string m_output;
};

// The value rules of the templates, for document classes that bind their own.
namespace tnXmlRules {
// "%d"; with a decimal point the integer before it, one further from zero
// when the character after the point is '5' or above. Nothing without a number.
std::optional<std::int32_t> readInteger(const std::string& text);
// "%d:%d:%d:%d", each number kept to its low 8 bits, at 25 fps.
std::optional<tnTimecode> readTimecode(const std::string& text);
// The EDL's timecodes, "%d:%d:%d%c%d": the four numbers at 29.97 drop frame
// when the separator is ';', else at 25. Nothing when fewer parts are read.
std::optional<tnTimecode> readEdlTimecode(const std::string& text);
// "%d-%d-%dT%d:%d:%d" as local time, in seconds since 1970.
std::optional<std::int64_t> readDateTime(const std::string& text);
// Local time as "%d-%02d-%02dT%02d:%02d:%02d".
std::wstring formatDateTime(std::int64_t seconds);
}  // namespace tnXmlRules
