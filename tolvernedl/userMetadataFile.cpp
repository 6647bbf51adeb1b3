#include "userMetadataFile.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <new>
#include <string_view>

#include "StringUtilities.h"
#include "TolvernLog.h"

using tnUtils::Strings::ToWide;

namespace {

constexpr std::size_t kMetadataReadPiece = 65536;

userMetadataFile* metadataFileOf(void* userData) { return static_cast<userMetadataFile*>(userData); }

void XMLCALL metadataOnStart(void* userData, const XML_Char* tag, const XML_Char** attributes) {
    metadataFileOf(userData)->onStartElement(tag, attributes);
}
void XMLCALL metadataOnEnd(void* userData, const XML_Char* tag) { metadataFileOf(userData)->onEndElement(tag); }
void XMLCALL metadataOnText(void* userData, const XML_Char* text, int length) {
    metadataFileOf(userData)->onCharacterData(text, length);
}
void XMLCALL metadataOnCdataStart(void* userData) { metadataFileOf(userData)->onCdata(true); }
void XMLCALL metadataOnCdataEnd(void* userData) { metadataFileOf(userData)->onCdata(false); }

bool metadataEqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "year-month-dayThour:minute:second" as local time (no daylight saving), in
// seconds since 1970; false when the text does not give all six numbers.
bool parseDateTime(const std::string& text, std::int64_t& seconds) {
    std::array<int, 6> parts{};
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                    &parts[5]) != 6) {
        return false;
    }
    std::tm when{};
    when.tm_year = parts[0] - 1900;
    when.tm_mon = parts[1] - 1;
    when.tm_mday = parts[2];
    when.tm_hour = parts[3];
    when.tm_min = parts[4];
    when.tm_sec = parts[5];
    when.tm_isdst = 0;
    const std::time_t made = std::mktime(&when);
    if (made == static_cast<std::time_t>(-1)) return false;
    seconds = static_cast<std::int64_t>(made);
    return true;
}

// One expat parser fed in pieces; the result of the whole document.
class MetadataParser {
public:
    explicit MetadataParser(userMetadataFile& file) : m_parser(XML_ParserCreate("UTF-8")) {
        if (!m_parser) throw std::bad_alloc();
        XML_SetUserData(m_parser, &file);
        XML_SetElementHandler(m_parser, metadataOnStart, metadataOnEnd);
        XML_SetCharacterDataHandler(m_parser, metadataOnText);
        XML_SetCdataSectionHandler(m_parser, metadataOnCdataStart, metadataOnCdataEnd);
    }
    ~MetadataParser() { XML_ParserFree(m_parser); }
    MetadataParser(const MetadataParser&) = delete;
    MetadataParser& operator=(const MetadataParser&) = delete;

    // False once the document is found not well-formed.
    bool feed(const char* bytes, std::size_t length, bool last) {
        do {
            const std::size_t piece = std::min(length, kMetadataReadPiece);
            length -= piece;
            if (XML_Parse(m_parser, bytes, static_cast<int>(piece), last && length == 0) != XML_STATUS_OK) return false;
            bytes += piece;
        } while (length > 0);
        return true;
    }
    tnResult failure(const std::wstring& fileName) const {
        const XML_Error code = XML_GetErrorCode(m_parser);
        TL_WriteLog(4, L"Halvex", L"Problem with XML parse %s: %s", fileName, ToWide(XML_ErrorString(code)));
        return code == XML_ERROR_NO_ELEMENTS ? userMetadataFile::kNoElement : userMetadataFile::kParseProblem;
    }

private:
    XML_Parser m_parser;
};

}  // namespace

void userMetadataFile::Pairs::add(const std::wstring& key, const std::wstring& value) {
    values.emplace(key, value);
    order.push_back(key);
}

bool userMetadataFile::Pairs::next(std::wstring& key, std::wstring& value) {
    if (values.empty()) return false;
    if (cursor >= order.size()) {
        cursor = 0;
        return false;
    }
    key = order[cursor++];
    value = values[key];
    return true;
}

tnResult userMetadataFile::load() {
    if (!openForRead()) return kCannotOpen;
    MetadataParser parser(*this);
    std::string piece(kMetadataReadPiece, '\0');
    bool good = true;
    for (;;) {
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), handle());
        const bool last = got < piece.size();
        good = parser.feed(piece.data(), got, last);
        if (!good || last) break;
    }
    close();
    return good ? TN_S_OK : parser.failure(fileName());
}

tnResult userMetadataFile::parse(const void* bytes, std::size_t length) {
    MetadataParser parser(*this);
    return parser.feed(static_cast<const char*>(bytes), length, true) ? TN_S_OK : parser.failure(fileName());
}

bool userMetadataFile::getClipInfo(std::wstring& name, std::wstring& clipId, std::wstring& subclipId,
                                   std::int64_t& creationDate, std::wstring& projectName) {
    name = m_name;
    clipId = m_clipId;
    subclipId = m_subclipId;
    creationDate = m_creationDate;
    projectName = m_projectName;
    rewindAttributes();
    rewindXmlAttributes();
    return true;
}

bool userMetadataFile::nextAttribute(int which, std::wstring& key, std::wstring& value) {
    return (which == 0 ? m_plain : m_xml).next(key, value);
}

void userMetadataFile::onStartElement(const char* tag, const char** attributes) {
    const std::string_view name(tag);
    if (m_rawCapture) {
        m_valueScratch += L"<" + ToWide(name);
        for (const char** pair = attributes; pair && pair[0] && pair[1]; pair += 2)
            m_valueScratch += L" " + ToWide(pair[0]) + L"= \"" + ToWide(pair[1]) + L"\"";
        m_valueScratch += L">";
        ++m_rawDepth;
        return;
    }
    const Place parent = m_open.empty() ? Place::Outside : m_open.back().place;
    if (parent == Place::XmlAttr && metadataEqualNoCase(name, "xmlValue")) {
        // Its content is kept as markup: the element itself is not entered.
        m_rawCapture = true;
        m_rawDepth = 0;
        m_valueScratch.clear();
        return;
    }
    Place place = Place::Skipped;
    switch (parent) {
        case Place::Outside:
            if (!m_foreignRoot && name == "clipMetadata") {
                place = Place::Root;
            } else {
                m_foreignRoot = true;
            }
            break;
        case Place::Root:
            if (name == "attr") {
                place = Place::Attr;
            } else if (name == "xmlAttr") {
                place = Place::XmlAttr;
            } else if (name == "name" || name == "clipID" || name == "subclipID" || name == "projectName" ||
                       name == "creationDate") {
                place = Place::Leaf;
            }
            break;
        case Place::Attr:
            if (name == "key" || name == "value") place = Place::Leaf;
            break;
        case Place::XmlAttr:
            if (name == "xmlKey") place = Place::Leaf;
            break;
        default:
            break;
    }
    if (place == Place::Leaf) m_text.clear();
    m_open.push_back({place, std::string(name)});
}

void userMetadataFile::onCharacterData(const char* text, int length) {
    if (length <= 0) return;
    const std::string_view piece(text, static_cast<std::size_t>(length));
    if (m_rawCapture) {
        m_valueScratch += ToWide(piece);
    } else if (!m_open.empty() && m_open.back().place == Place::Leaf) {
        m_text += piece;
    }
}

void userMetadataFile::onCdata(bool start) {
    if (m_rawCapture) m_valueScratch += start ? L"<![CDATA[" : L"]]>";
}

void userMetadataFile::onEndElement(const char* tag) {
    const std::string_view name(tag);
    if (m_rawCapture) {
        // Only text inside: the xmlValue's own end closes the capture.
        if (m_rawDepth == 0) {
            m_rawCapture = false;
            return;
        }
        m_valueScratch += L"</" + ToWide(name) + L">";
        if (--m_rawDepth == 0) m_rawCapture = false;
        return;
    }
    if (m_open.empty() || m_open.back().tag != name) return;
    const Open ended = m_open.back();
    m_open.pop_back();
    switch (ended.place) {
        case Place::Leaf:
            endLeaf(ended.tag);
            break;
        case Place::Attr:
            m_plain.add(m_keyScratch, m_valueScratch);
            m_keyScratch.clear();
            m_valueScratch.clear();
            break;
        case Place::XmlAttr:
            m_xml.add(m_keyScratch, m_valueScratch);
            m_keyScratch.clear();
            m_valueScratch.clear();
            break;
        default:
            break;
    }
}

void userMetadataFile::endLeaf(const std::string& tag) {
    if (tag == "creationDate") {
        parseDateTime(m_text, m_creationDate);
        return;
    }
    const std::wstring text = ToWide(m_text);
    if (tag == "name") {
        m_name = text;
    } else if (tag == "clipID") {
        m_clipId = text;
    } else if (tag == "subclipID") {
        m_subclipId = text;
    } else if (tag == "projectName") {
        m_projectName = text;
    } else if (tag == "key" || tag == "xmlKey") {
        m_keyScratch = text;
    } else if (tag == "value") {
        m_valueScratch = text;
    }
}
