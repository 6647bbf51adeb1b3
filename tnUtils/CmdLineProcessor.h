#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "tnException.h"
#include "tnExport.h"

namespace tnUtils::CmdLineProcessor {

// A command line with an unclosed quote; code TN_E_ASSERTION, no source position.
class TN_EXPORT BadCommandLineException : public tnException {
public:
    static constexpr tnResult kCode = TN_E_ASSERTION;
    explicit BadCommandLineException(const std::wstring& message) : tnException(L"", 0, message, kCode) {}
};

// Splits command-line texts into parameters: blanks and tabs separate them; a
// parameter that starts with a double quote runs to the next double quote.
// Quotes are never escaped, and stay as they are inside an unquoted parameter.
class TN_EXPORT Processor {
public:
    // Appends the parameters of the text; throws BadCommandLineException when
    // a quoted parameter has no closing quote.
    void Process(const std::wstring& commandLine);
    std::size_t GetNumParameters() const { return m_parameters.size(); }
    // The parameter, or the empty text when the index is not below the count.
    std::wstring GetParameter(std::size_t index) const;

private:
    std::deque<std::wstring> m_parameters;
};

}  // namespace tnUtils::CmdLineProcessor
