/*
 * Checks on construction that the metadata definition file opens, and later passes capture
 * requests to a runner shared by all containers. The stored folder doubles as the switch: it is
 * set only after the file has opened, and while it is empty runDialog returns true without calling
 * the runner.
 */
#include "MetadataCapture.h"

#include <cerrno>
#include <fstream>

#include "ClientLog.h"
#include "IClientUi.h"
#include "StringUtilities.h"

namespace {

// The static is built on first use, so a runner can be installed at any point of start-up.
CMetadataCaptureContainer::Runner& runner() {
    static CMetadataCaptureContainer::Runner installed;
    return installed;
}

}  // namespace

void CMetadataCaptureContainer::SetCaptureRunner(Runner installed) { runner() = std::move(installed); }

CMetadataCaptureContainer::CMetadataCaptureContainer(IClientUi* ui, std::wstring folder, std::wstring fileName) {
    if (!folder.empty() && folder.back() != L'/') folder += L'/';
    m_definitionPath = folder + fileName;
    // Cleared so that the code in the message cannot stem from an earlier failure.
    errno = 0;
    if (std::ifstream(tnUtils::Strings::ToUtf8(m_definitionPath), std::ios::binary).is_open()) {
        m_definitionFolder = folder;
        return;
    }
    const std::wstring text = L"Error, could not load metadata definition file " + folder + fileName +
                              L"\nMetadata capture has been disabled.\nError code was " + std::to_wstring(errno);
    halvexClient::clientLog(halvexClient::kLogWarning, L"%s", text);
    if (ui != nullptr)
        ui->MessageBox(text, L"Warning", IClientUi::kIconWarning | IClientUi::kTopmost | IClientUi::kSetForeground);
}

bool CMetadataCaptureContainer::runDialog(MetadataCaptureRequest& request, std::wstring& text) {
    if (m_definitionFolder.empty()) return true;
    request.definitionFolder += m_definitionFolder;
    if (!runner()) return true;
    return runner()(m_definitionPath, request, text);
}
