/*
 * Maps a clip metadata XML document to a few clip fields and two ordered key/value lists, one for
 * plain values and one for XML fragments. A tree of templates ties tags to members, and both lists
 * pass their pairs through the same two scratch strings. The static parser handlers forward events
 * to the general document handling, except inside an xmlValue, whose content they rebuild as text
 * in the value scratch. The lists are walked with a cursor, which fetching the clip info sets back
 * to the start.
 */
#include "userMetadataFile.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "StringUtilities.h"

using tnUtils::Strings::ToWide;

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// the bytes of non-ASCII UTF-8 text are where char is signed.
bool metadataEqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// emplace leaves an existing entry alone, so the first value of a repeated key wins here, while
// add lets the last one win.
void userMetadataFile::Pairs::read(const std::wstring& key, const std::wstring& value) {
    values.emplace(key, value);
    order.push_back(key);
}

void userMetadataFile::Pairs::add(const std::wstring& key, const std::wstring& value) {
    values[key] = value;
    order.push_back(key);
}

// Walks the keys in the order they arrived, which the map alone does not promise to keep. At the
// end it returns false and resets the cursor, so the next call starts over: with two keys, calls
// give true, true, false, then the first key again.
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

// A constructor does not reach overrides in derived classes; the qualified call makes plain that
// this class's elements are defined.
userMetadataFile::userMetadataFile() { userMetadataFile::defineElements(); }

// Builds the template for one repeated element holding a key and a value. The callbacks keep
// references to pairs and to this object, so both have to outlive their use.
tnXmlCollection* userMetadataFile::pairsTemplate(const wchar_t* tag, Pairs& pairs, const wchar_t* keyTag,
                                                 const wchar_t* valueTag) {
    auto* collection = new tnXmlCollection(
        tag, this,
        [this, &pairs](tnXmlFile&) {
            // Stores the finished pair, then empties the scratch strings so that an element
            // lacking its key or value does not take over the previous one's.
            pairs.read(m_keyScratch, m_valueScratch);
            m_keyScratch.clear();
            m_valueScratch.clear();
        },
        [this, &pairs](void* context, void** data) {
            *data = context;
            // The other direction: next fills the same scratch strings that the two leaves below
            // point to.
            return pairs.next(m_keyScratch, m_valueScratch);
        },
        [&pairs](void*) { pairs.cursor = 0; });
    collection->addChild(new tnXmlLeaf(keyTag, &m_keyScratch));
    collection->addChild(new tnXmlLeaf(valueTag, &m_valueScratch));
    return collection;
}

// The leaves hold the addresses of members, so the parsed values land directly in this object.
void userMetadataFile::defineElements() {
    auto* root = new tnXmlContainer(L"clipMetadata", nullptr, {});
    setRootElement(root);
    root->addChild(new tnXmlLeaf(L"name", &m_name));
    root->addChild(new tnXmlLeaf(L"clipID", &m_clipId));
    root->addChild(new tnXmlLeaf(L"subclipID", &m_subclipId));
    root->addChild(new tnXmlLeaf(L"projectName", &m_projectName));
    root->addChild(new tnXmlLeaf(&m_creationDate));
    root->addChild(pairsTemplate(L"attr", m_plain, L"key", L"value"));
    // Kept so that onStartElement can tell an xmlValue directly within an xmlAttr from an element
    // of that name elsewhere.
    m_xmlAttrTemplate = root->addChild(pairsTemplate(L"xmlAttr", m_xml, L"xmlKey", L"xmlValue"));
}

tnResult userMetadataFile::load() {
    // A parse cut short inside an xmlValue leaves nothing behind for the next.
    m_rawCapture = false;
    m_keyScratch.clear();
    m_valueScratch.clear();
    return tnXmlFile::parse(onStartElement, onEndElement, onCharacterData, onCdataStart, onCdataEnd);
}

// Clears the same leftovers as load, for a document that is already in memory.
tnResult userMetadataFile::parse(const void* bytes, std::size_t length) {
    m_rawCapture = false;
    m_keyScratch.clear();
    m_valueScratch.clear();
    return parseBytes(bytes, length, onStartElement, onEndElement, onCharacterData, onCdataStart, onCdataEnd);
}

// The project name is not among the arguments and keeps its value.
bool userMetadataFile::setClipInfo(const std::wstring& name, const std::wstring& clipId, const std::wstring& subclipId,
                                   std::int64_t creationDate) {
    m_name = name;
    m_clipId = clipId;
    m_subclipId = subclipId;
    m_creationDate = creationDate;
    return true;
}

bool userMetadataFile::addAttribute(const std::wstring& key, const std::wstring& value) {
    m_plain.add(key, value);
    return true;
}

// The fragment is stored as given, without escaping.
bool userMetadataFile::addXmlAttribute(const std::wstring& key, const std::wstring& fragment) {
    m_xml.add(key, fragment);
    return true;
}

bool userMetadataFile::getClipInfo(std::wstring& name, std::wstring& clipId, std::wstring& subclipId,
                                   std::int64_t& creationDate, std::wstring& projectName) {
    name = m_name;
    clipId = m_clipId;
    subclipId = m_subclipId;
    creationDate = m_creationDate;
    projectName = m_projectName;
    // Both lists start again from their first pair, even if an earlier walk stopped halfway.
    rewindAttributes();
    rewindXmlAttributes();
    return true;
}

// 0 selects the plain attributes, any other number the XML ones. Each list has its own cursor, so
// the two walks can be interleaved.
bool userMetadataFile::nextAttribute(int which, std::wstring& key, std::wstring& value) {
    return (which == 0 ? m_plain : m_xml).next(key, value);
}

// ---- the parser's handlers --------------------------------------------------------------

void userMetadataFile::onStartElement(void* document, const char* tag, const char** attributes) {
    userMetadataFile& file = of(document);
    // While a capture runs, elements are written out as text and the templates do not see them.
    if (file.m_rawCapture) {
        file.startCapture(tag, attributes);
    } else if (file.m_xmlAttrTemplate && file.currentTemplate() == file.m_xmlAttrTemplate &&
               metadataEqualNoCase(tag, "xmlValue")) {
        // Its content is kept as markup: the element itself is not entered.
        file.m_rawCapture = true;
        // The capture state starts clean for each xmlValue; a leftover m_rawMarkup would make
        // captureMarkup skip escaping the text that precedes the first tag.
        file.m_rawDepth = 0;
        file.m_rawMarkup = false;
        file.m_inCdata = false;
        file.m_valueScratch.clear();
    } else {
        file.startElement(tag, attributes);
    }
}

void userMetadataFile::onCharacterData(void* document, const char* text, int length) {
    userMetadataFile& file = of(document);
    if (file.m_rawCapture) {
        file.captureText(text, length);
    } else {
        file.characterData(text, length);
    }
}

void userMetadataFile::onEndElement(void* document, const char* tag) {
    userMetadataFile& file = of(document);
    if (file.m_rawCapture) {
        file.endCapture(tag);
    } else {
        file.endElement(tag);
    }
}

void userMetadataFile::onCdataStart(void* document) {
    userMetadataFile& file = of(document);
    // Outside a capture the section's borders are of no interest; its text still arrives through
    // onCharacterData.
    if (!file.m_rawCapture) return;
    // Has to come before the opening marker is appended, or the marker itself would be escaped.
    file.captureMarkup();
    file.m_valueScratch += L"<![CDATA[";
    file.m_inCdata = true;
}

void userMetadataFile::onCdataEnd(void* document) {
    userMetadataFile& file = of(document);
    if (!file.m_rawCapture) return;
    file.m_valueScratch += L"]]>";
    file.m_inCdata = false;
}

// Switches the value from plain text to markup, once per capture. Text gathered so far was stored
// with its entities resolved, so it is escaped now: for a &lt; b<i>c</i> the scratch holds a < b
// until the i element starts, and is escaped just before that tag is added. A value with no tags
// or CDATA stays plain.
void userMetadataFile::captureMarkup() {
    if (m_rawMarkup) return;
    m_valueScratch = escape(m_valueScratch);
    m_rawMarkup = true;
}

void userMetadataFile::startCapture(const char* tag, const char** attributes) {
    captureMarkup();
    m_valueScratch += L"<" + ToWide(tag);
    for (const char** pair = attributes; pair && pair[0] && pair[1]; pair += 2) {
        // The parser has resolved entities in attribute values too, so they are escaped again
        // before being put between quotes.
        m_valueScratch += L" " + ToWide(pair[0]) + L"= \"" + escape(ToWide(pair[1])) + L"\"";
    }
    m_valueScratch += L">";
    // Counts the elements open inside the xmlValue, whose own tag is not included.
    ++m_rawDepth;
}

void userMetadataFile::captureText(const char* text, int length) {
    if (length <= 0) return;
    const std::wstring piece = ToWide(std::string_view(text, static_cast<std::size_t>(length)));
    // The parser resolved the entities; markup keeps them as the file had them.
    m_valueScratch += m_rawMarkup && !m_inCdata ? escape(piece) : piece;
}

void userMetadataFile::endCapture(const char* tag) {
    // Only text inside: the xmlValue's own end closes the capture.
    if (m_rawDepth == 0) {
        m_rawCapture = false;
        return;
    }
    m_valueScratch += L"</" + ToWide(tag) + L">";
    if (--m_rawDepth == 0) m_rawCapture = false;
}
