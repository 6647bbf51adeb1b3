#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tnResult.h"
#include "tnSimpleFile.h"

// A clip's user metadata sidecar ("..._TNMD.xml", root clipMetadata): the
// clip's name, clip and sub-clip identifiers, project name and creation date,
// then plain key and value pairs (attr: key, value) and key and XML fragment
// pairs (xmlAttr: xmlKey, xmlValue). This build reads them; the client writes
// them.
//   userMetadataFile file;
//   file.setPath(folder, name);
//   if (file.exists() && file.load() == 0) file.getClipInfo(...), file.nextAttribute(0, key, value)...
//
// Reading: elements the format does not name are passed over with all they
// hold; a document whose root is not clipMetadata changes nothing (result 0).
// A key read twice keeps its first value and is listed twice in its order. An
// xmlValue keeps its content as markup text: elements with their attributes
// (written name= "value"), text and CDATA sections, up to the end of the first
// element it holds, or, when it holds only text, that text.
class userMetadataFile : public tnSimpleFile {
public:
    static constexpr tnResult kCannotOpen = tnCode(0x80E0600D);
    static constexpr tnResult kParseProblem = tnCode(0x80E06026);
    static constexpr tnResult kNoElement = tnCode(0x80E0606F);

    userMetadataFile() = default;

    // Parses the file at the path: 0, kCannotOpen, kNoElement (an empty file
    // or one without an element), kParseProblem (not well-formed; what was
    // read before the fault stays).
    tnResult load();
    // The same for a document's bytes (UTF-8, a byte-order mark allowed).
    tnResult parse(const void* bytes, std::size_t length);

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

    // The parser's handlers (names and texts in UTF-8, as expat gives them).
    void onStartElement(const char* tag, const char** attributes);
    void onEndElement(const char* tag);
    void onCharacterData(const char* text, int length);
    void onCdata(bool start);

private:
    struct Pairs {
        std::map<std::wstring, std::wstring> values;
        std::vector<std::wstring> order;
        std::size_t cursor = 0;
        void add(const std::wstring& key, const std::wstring& value);
        bool next(std::wstring& key, std::wstring& value);
    };
    // Where the parse stands: which element of the format it is in.
    enum class Place { Outside, Root, Leaf, Attr, XmlAttr, Skipped };
    struct Open {
        Place place;
        std::string tag;
    };

    void endLeaf(const std::string& tag);

    std::wstring m_name;
    std::wstring m_clipId;
    std::wstring m_subclipId;
    std::wstring m_projectName;
    std::int64_t m_creationDate = 0;
    Pairs m_plain;
    Pairs m_xml;

    std::vector<Open> m_open;
    // The root was not clipMetadata: the rest of the document is passed over.
    bool m_foreignRoot = false;
    std::string m_text;
    std::wstring m_keyScratch;
    std::wstring m_valueScratch;
    bool m_rawCapture = false;
    std::int32_t m_rawDepth = 0;
};
