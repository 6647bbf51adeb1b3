#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include "StringUtilities.h"

// XML archives of the serialization library as the system writes and reads
// them: narrow text in the ANSI code page, default flags, returned wide.
//
// The library's reader checks an end tag against the expected item name by
// reading as many bytes of the name as the tag has, past the end of a shorter
// name. So item names live in zero-padded buffers, and a document with a
// longer tag name is refused before the library reads it.
namespace tnXmlArchive {

constexpr std::size_t kMaxTagName = 63;

class ItemName {
public:
    constexpr explicit ItemName(std::string_view name) {
        if (name.size() > kMaxTagName) throw "archive item name too long";
        for (std::size_t i = 0; i < name.size(); ++i) m_Text[i] = name[i];
    }
    constexpr const char* c_str() const { return m_Text; }

private:
    char m_Text[kMaxTagName + 1] = {};
};

// The items of the system's archives: the roots of an attribute set, a video
// sampling and a list of samplings, and the items inside them.
inline constexpr ItemName kAttributesItem("attributes");
inline constexpr ItemName kVsItem("vs");
inline constexpr ItemName kVsListItem("vslist");
inline constexpr ItemName kCountItem("count");
inline constexpr ItemName kAttrItem("attr");
inline constexpr ItemName kKeyItem("key");
inline constexpr ItemName kTypeItem("type");
inline constexpr ItemName kValStrItem("valstr");
inline constexpr ItemName kValIntItem("valint");

// Throws boost::archive::xml_archive_exception (parsing error) for a tag name
// longer than kMaxTagName.
void refuseLongTagNames(std::string_view text);

// The library's reader checks the names of the items inside the root but not
// the root's own, so a document of another kind could be read as this one.
// Throws boost::archive::xml_archive_exception (tag mismatch) unless the
// root item is the one named.
void refuseOtherRoot(std::string_view text, const ItemName& root);

// The library's reader takes the document's closing tag in its destructor,
// where a text that ends early or holds something else there throws and ends
// the process. So the rest after the object is checked while the reader still
// lives: anything but blanks and one closing tag throws
// boost::archive::xml_archive_exception (parsing error).
void refuseMissingClosingTag(std::istream& stream, std::string_view text);

template <class T>
std::wstring write(const ItemName& root, const T& object) {
    std::ostringstream stream;
    {
        boost::archive::xml_oarchive archive(stream);
        archive << boost::serialization::make_nvp(root.c_str(), object);
    }
    return tnUtils::Strings::ToWide(stream.str());
}

// A text that is not such an archive, or whose root item is another,
// throws the library's archive_exception;
// the object may then hold part of what was read.
template <class T>
void read(const std::wstring& text, const ItemName& root, T& object) {
    const std::string narrow = tnUtils::Strings::ToNarrow(text);
    refuseLongTagNames(narrow);
    refuseOtherRoot(narrow, root);
    std::istringstream stream(narrow);
    boost::archive::xml_iarchive archive(stream);
    archive >> boost::serialization::make_nvp(root.c_str(), object);
    refuseMissingClosingTag(stream, narrow);
}

}  // namespace tnXmlArchive
