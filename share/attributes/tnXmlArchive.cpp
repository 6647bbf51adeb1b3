/*
 * Checks the text of an XML archive around the serialization library's reader, and reports a
 * refusal with the library's own exception type. The read template runs the tag length and root
 * checks before it builds the reader. The closing tag check runs after the object is read, while
 * the reader still exists.
 */
#include "tnXmlArchive.h"

#include <algorithm>
#include <istream>

#include <boost/archive/xml_archive_exception.hpp>

namespace tnXmlArchive {

void refuseLongTagNames(std::string_view text) {
    using boost::archive::xml_archive_exception;
    // The slash of an end tag is not counted: "</count>" gives a name of 5 bytes. A name that no
    // delimiter ends runs to the end of the text.
    for (auto open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
        auto start = open + 1;
        if (start < text.size() && text[start] == '/') ++start;
        auto end = text.find_first_of(" \t\r\n/>", start);
        if (end == std::string_view::npos) end = text.size();
        if (end - start > kMaxTagName) throw xml_archive_exception(xml_archive_exception::xml_archive_parsing_error);
    }
}

void refuseOtherRoot(std::string_view text, const ItemName& root) {
    using boost::archive::xml_archive_exception;
    constexpr std::string_view kDocument = "<boost_serialization";
    const std::string_view name = root.c_str();
    auto at = text.find(kDocument);
    if (at != std::string_view::npos) at = text.find('>', at + kDocument.size());
    if (at != std::string_view::npos) at = text.find_first_not_of(" \t\r\n", at + 1);
    // The byte after the name must be a delimiter, otherwise the root "vs" would also accept
    // "<vslist".
    const bool named = at != std::string_view::npos && text.compare(at, 1, "<") == 0 &&
                       text.compare(at + 1, name.size(), name) == 0 && at + 1 + name.size() < text.size() &&
                       std::string_view(" \t\r\n/>").find(text[at + 1 + name.size()]) != std::string_view::npos;
    if (!named) throw xml_archive_exception(xml_archive_exception::xml_archive_tag_mismatch, root.c_str());
}

void refuseMissingClosingTag(std::istream& stream, std::string_view text) {
    using boost::archive::xml_archive_exception;
    // A stream the reader left failed is not read again at the end.
    if (stream.fail()) return;
    const auto position = stream.tellg();
    // The stream was built from this same text, so its read position is an offset into it.
    if (position < 0 || static_cast<std::size_t>(position) > text.size()) return;
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto isNameHead = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    };
    const auto isNameChar = [&](char c) { return isNameHead(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; };

    std::string_view rest = text.substr(static_cast<std::size_t>(position));
    // When only blanks are left the search gives npos, and the minimum then empties rest.
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(kBlanks)));
    bool ok = rest.size() > 2 && rest.substr(0, 2) == "</" && isNameHead(rest[2]);
    if (ok) {
        // Starts past "</" and the first name character, which are already checked.
        std::size_t i = 3;
        while (i < rest.size() && isNameChar(rest[i])) ++i;
        while (i < rest.size() && kBlanks.find(rest[i]) != std::string_view::npos) ++i;
        ok = i < rest.size() && rest[i] == '>';
    }
    if (!ok) throw xml_archive_exception(xml_archive_exception::xml_archive_parsing_error);
}

}  // namespace tnXmlArchive
