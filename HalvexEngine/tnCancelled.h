#pragma once

#include <string>

#include "tnException.h"

// The user cancelled the transfer: thrown by value inside the engine and
// turned into 0x00E08005 by the transfer that catches it. Deliberately not a
// tnException, so that no handler of failures takes it for one.
class tnCancelled {
public:
    // Made where it is thrown, which it records.
    explicit tnCancelled(const tn::ThrowSite& site = tn::ThrowSite::here())
        : m_file(site.file() ? site.file() : ""), m_line(site.line()) {}
    const std::string& file() const { return m_file; }
    int line() const { return m_line; }

private:
    std::string m_file;
    int m_line = 0;
};

// An EDL sub-clip whose source could not be parsed, and one whose writer
// could not set up its material identifiers.
TN_DECLARE_EXCEPTION_KIND(tnMediaParseFailed);
TN_DECLARE_EXCEPTION_KIND(tnInitMobsFailed);
