#pragma once

#include <string>

#include "tnExport.h"
#include "tnResult.h"

namespace tnUtils::XSLT {

// Transforms an XML file with a style sheet file into the output, as the
// style sheet's output method writes it. Neither document may reach the
// network, a DTD or an outside entity. 0 on success; 0x80E0609A for any
// failure, with the output left as it was. Never throws.
TN_EXPORT tnResult XSLTtoString(const std::wstring& xmlFile, const std::wstring& stylesheetFile, std::string* output);

}  // namespace tnUtils::XSLT
