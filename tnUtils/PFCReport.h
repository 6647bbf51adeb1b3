#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnExport.h"
#include "tnPath.h"

// Reports a transfer leaves about a movie, in sub-folders beside its media:
// the pre-flight check in XML ("pfc\<name>.xml") and rendered as HTML
// ("pfchtml\<name>.html"), and the genealogy ("genealogy\<name>.xml").
namespace tnUtils::PFC {

class TN_EXPORT PFCReportParameters {
public:
    explicit PFCReportParameters(const tn::Path& moviePath) : m_MoviePath(moviePath) {}
    virtual ~PFCReportParameters() = default;
    const tn::Path& MoviePath() const { return m_MoviePath; }

private:
    tn::Path m_MoviePath;
};

class TN_EXPORT PFCHTMLReportParameters : public PFCReportParameters {
public:
    PFCHTMLReportParameters(const tn::Path& moviePath, const std::wstring& movieName,
                            const std::wstring& reportSignature)
        : PFCReportParameters(moviePath), m_MovieName(movieName), m_ReportSignature(reportSignature) {}
    const std::wstring& MovieName() const { return m_MovieName; }
    const std::wstring& ReportSignature() const { return m_ReportSignature; }

private:
    std::wstring m_MovieName;
    std::wstring m_ReportSignature;
};

TN_EXPORT tn::Path getPFCFileName(const tn::Path& moviePath);
TN_EXPORT tn::Path getPFCHTMLFileName(const tn::Path& moviePath);
TN_EXPORT tn::Path getGenealogyFileName(const tn::Path& moviePath);

// Load the report's bytes; the load's failures (a missing file, one over
// 1 GiB) reach the caller as tnException.
TN_EXPORT void getPFCXMLReport(const PFCReportParameters& parameters, std::vector<std::uint8_t>& report);
TN_EXPORT void getPFCGenealogyReport(const PFCReportParameters& parameters, std::vector<std::uint8_t>& report);
// Renders the HTML report first.
TN_EXPORT void getPFCHTMLReport(const PFCHTMLReportParameters& parameters, std::vector<std::uint8_t>& report);

// Renders the HTML report from the XML one with the report generator, the
// program "PFCreportGenerator" of this program's own folder, given the XML
// file, the HTML file, the movie name and the signature (empty ones left out),
// and waits up to 5 s. Its result is not examined: a failed run leaves the
// HTML file missing or old, which a following load reports.
TN_EXPORT void createPFCHTMLReport(const PFCHTMLReportParameters& parameters);

}  // namespace tnUtils::PFC
