#include "MetadataCapture.h"

namespace {

CMetadataCaptureContainer::Runner& runner() {
    static CMetadataCaptureContainer::Runner installed;
    return installed;
}

}  // namespace

void CMetadataCaptureContainer::SetCaptureRunner(Runner installed) { runner() = std::move(installed); }

CMetadataCaptureContainer::CMetadataCaptureContainer(void*, std::wstring folder, std::wstring fileName)
    : m_definitionPath(std::move(folder) + std::move(fileName)) {}

bool CMetadataCaptureContainer::runDialog(MetadataCaptureRequest& request, std::wstring& text) {
    if (!runner()) return true;
    return runner()(m_definitionPath, request, text);
}
