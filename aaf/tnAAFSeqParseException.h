#pragma once

#include <list>
#include <string>

#include "tnException.h"

// A broken or unexpected structure met by the component crawler: message
// texts and the result code (the base's; always TN_E_AAF_PARSE here), and the
// names of the crawls it passed on its way up.
class tnAAFSeqParseException : public tnExceptionWithContext {
public:
    explicit tnAAFSeqParseException(const std::wstring& message) : tnExceptionWithContext(message) {}

    const std::list<std::wstring>& messages() const { return contexts(); }
    const std::list<std::wstring>& contextTexts() const { return m_contextTexts; }

    // Adds the text to the context texts and throws a copy.
    [[noreturn]] void rethrowWithContext(const std::wstring& context) const;
    // The log lines of a fill test that ended with this exception.
    void logFillTestFailure() const;

private:
    std::list<std::wstring> m_contextTexts;
};
