#include "MetadataCapture.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>

#include "CDropProcessor.h"
#include "StringUtilities.h"

namespace {

CMetadataCaptureContainer::Runner& runner() {
    static CMetadataCaptureContainer::Runner installed;
    return installed;
}

std::wstring timeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, format, &local);
    return tnUtils::Strings::ToWide(text);
}

MetaDataDlgDataItem textItem(const std::wstring& text) {
    MetaDataDlgDataItem item(MetaDataDlgDataItem::kText);
    item.setString(text);
    return item;
}

}  // namespace

CMetadataSessionData& CMetadataSessionData::instance() {
    static CMetadataSessionData session;
    return session;
}

void CMetadataSessionData::getSessionValues(MetadataValues& values) {
    values[L"SESSION-DATETIME"] = textItem(timeText("%Y-%m-%d %H:%M:%S"));
    values[L"SESSION-DATE"] = textItem(timeText("%Y-%m-%d"));
    values[L"SESSION-TIME"] = textItem(timeText("%H:%M:%S"));
    MetaDataDlgDataItem counter(MetaDataDlgDataItem::kNumber);
    counter.m_number = ++m_counter;
    counter.setString(std::to_wstring(counter.m_number));
    values[L"SESSION-COUNTER"] = counter;
    values[L"SESSION-MACHINE"] = textItem(CDropProcessor::workstationName());
    const passwd* user = getpwuid(getuid());
    values[L"SESSION-USER"] = textItem(user != nullptr ? tnUtils::Strings::ToWide(user->pw_name) : std::wstring());
}

void CMetadataCaptureContainer::SetCaptureRunner(Runner installed) { runner() = std::move(installed); }

CMetadataCaptureContainer::CMetadataCaptureContainer(void*, std::wstring folder, std::wstring fileName)
    : m_definitionPath(std::move(folder) + std::move(fileName)) {}

bool CMetadataCaptureContainer::runDialog(MetadataCaptureRequest& request, std::wstring& text) {
    if (!runner()) return true;
    return runner()(m_definitionPath, request, text);
}

CTNDataControl::CTNDataControl(std::wstring typeName, std::wstring secondText, std::int32_t value)
    : m_typeName(std::move(typeName)), m_secondText(std::move(secondText)), m_value(value) {}
