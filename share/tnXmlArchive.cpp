/*
 * Measures the name after each '<' in a text and throws Boost's parsing error at the first one
 * longer than kMaxTagName.
 */
#include "tnXmlArchive.h"

#include <boost/archive/xml_archive_exception.hpp>

namespace tnXmlArchive {

void refuseLongTagNames(std::string_view text) {
    using boost::archive::xml_archive_exception;
    for (auto open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
        auto start = open + 1;
        if (start < text.size() && text[start] == '/') ++start;
        // For "</item>" the name measured is "item", 4 characters; one without an end runs to the
        // end of the text.
        auto end = text.find_first_of(" \t\r\n/>", start);
        if (end == std::string_view::npos) end = text.size();
        if (end - start > kMaxTagName) throw xml_archive_exception(xml_archive_exception::xml_archive_parsing_error);
    }
}

}  // namespace tnXmlArchive
