#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tnResult.h"
#include "tnXmlFile.h"

// A clip's user metadata sidecar ("..._TNMD.xml", root clipMetadata): the
// clip's name, clip and sub-clip identifiers, project name and creation date,
// then plain key and value pairs (attr: key, value) and key and XML fragment
// pairs (xmlAttr: xmlKey, xmlValue). One template tree reads and writes it.
//   userMetadataFile file;
//   file.setPath(folder, name);
//   if (file.exists() && file.load() == 0) file.getClipInfo(...), file.nextAttribute(0, key, value)...
//   ... or file.setClipInfo(...), file.addAttribute(key, value), file.write(), file.close();
//
// Reading: elements the format does not name are passed over with all they
// hold; a document whose root is not clipMetadata changes nothing (result 0).
// A key read twice keeps its first value and is listed twice in its order. An
// xmlValue keeps its content as a fragment of markup: elements with their
// attributes (written name= "value"), text and CDATA sections, up to the end
// of the first element it holds, with text and attribute values escaped again
// so that the fragment is well-formed; when it holds only text, that text as
// it stands. Writing stores a fragment as the xmlValue's text, so it reads
// back unchanged.
class userMetadataFile : public tnXmlFile {
public:
    userMetadataFile();

    // The templates; the constructor makes them, and a second call makes
    // them afresh.
    void defineElements() override;

    // Parses the file at the path: 0, kCannotOpen, kNoElement (an empty file
    // or one without an element), kParseProblem (not well-formed; what was
    // read before the fault stays).
    tnResult load();
    // The same for a document's bytes (UTF-8, a byte-order mark allowed).
    tnResult parse(const void* bytes, std::size_t length);

    // The four clip fields; the project name stays. True.
    bool setClipInfo(const std::wstring& name, const std::wstring& clipId, const std::wstring& subclipId,
                     std::int64_t creationDate);
    void setProjectName(const std::wstring& projectName) { m_projectName = projectName; }
    // The key's value becomes the value; the key joins the key order again
    // (so it is written once more, with the new value). True.
    bool addAttribute(const std::wstring& key, const std::wstring& value);
    bool addXmlAttribute(const std::wstring& key, const std::wstring& fragment);

    // The five clip fields; rewinds both pair enumerations. True.
    bool getClipInfo(std::wstring& name, std::wstring& clipId, std::wstring& subclipId, std::int64_t& creationDate,
                     std::wstring& projectName);
    // which 0: the plain pairs, 1: the XML pairs. False at the end of the
    // key order (the enumeration then starts again) and for an empty map.
    bool nextAttribute(int which, std::wstring& key, std::wstring& value);
    void rewindAttributes() { m_plain.cursor = 0; }
    void rewindXmlAttributes() { m_xml.cursor = 0; }
    // Distinct keys of each kind.
    std::size_t attributeCount() const { return m_plain.values.size(); }
    std::size_t xmlAttributeCount() const { return m_xml.values.size(); }

    const std::wstring& name() const { return m_name; }
    const std::wstring& clipId() const { return m_clipId; }
    const std::wstring& subclipId() const { return m_subclipId; }
    const std::wstring& projectName() const { return m_projectName; }
    // Seconds since 1970; 0 when the file gives none.
    std::int64_t creationDate() const { return m_creationDate; }

    // The parser's handlers: the generic ones, with an xmlValue's content
    // captured as markup.
    static void onStartElement(void* document, const char* tag, const char** attributes);
    static void onEndElement(void* document, const char* tag);
    static void onCharacterData(void* document, const char* text, int length);
    static void onCdataStart(void* document);
    static void onCdataEnd(void* document);

private:
    struct Pairs {
        std::map<std::wstring, std::wstring> values;
        std::vector<std::wstring> order;
        std::size_t cursor = 0;
        // A key read again keeps its first value.
        void read(const std::wstring& key, const std::wstring& value);
        void add(const std::wstring& key, const std::wstring& value);
        bool next(std::wstring& key, std::wstring& value);
    };

    static userMetadataFile& of(void* document) { return static_cast<userMetadataFile&>(documentOf(document)); }
    void startCapture(const char* tag, const char** attributes);
    void captureText(const char* text, int length);
    void endCapture(const char* tag);
    // The text captured so far becomes markup: escaped again.
    void captureMarkup();
    tnXmlCollection* pairsTemplate(const wchar_t* tag, Pairs& pairs, const wchar_t* keyTag, const wchar_t* valueTag);

    std::wstring m_name;
    std::wstring m_clipId;
    std::wstring m_subclipId;
    std::wstring m_projectName;
    std::int64_t m_creationDate = 0;
    Pairs m_plain;
    Pairs m_xml;
    std::wstring m_keyScratch;
    std::wstring m_valueScratch;
    // The xmlAttr template, inside which an xmlValue is captured.
    tnXmlContainer* m_xmlAttrTemplate = nullptr;
    bool m_rawCapture = false;
    std::int32_t m_rawDepth = 0;
    // Markup (an element or a CDATA section) has been captured: text is escaped.
    bool m_rawMarkup = false;
    bool m_inCdata = false;
};
