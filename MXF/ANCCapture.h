#pragma once

#include <memory>
#include <string>

#include "ANCDataPostProcessor.h"

class SCCFile;

// Collects the CEA-608 pairs of each frame's caption distribution packet and
// saves them at the end as SCC files: field 1 as ".scc", field 2 as ".sc1".
class ANCCapture : public ANCDataPostProcessor {
public:
    // 0, or E_FAIL when a capture folder is set but is not a folder.
    tnResult configure(const std::wstring& iniPath, const std::wstring& movieName);
    tnResult processFrame(const tnTimecode& timecode, TransferBuffer& ancData) override;
    tnResult finish(tnResult) override;

    const std::wstring& field1File() const { return m_field1File; }
    const std::wstring& field2File() const { return m_field2File; }

private:
    std::shared_ptr<SCCFile> m_field1;
    std::shared_ptr<SCCFile> m_field2;
    std::wstring m_field1File;
    std::wstring m_field2File;
};

// A configured capture, or none with the configuration's negative result.
tnResult createCaptionCapture(const std::wstring& iniPath, const std::wstring& movieName,
                              std::shared_ptr<ANCDataPostProcessor>& processor);
