#include <memory>
#include <system_error>

#include "ConfigLog.h"
#include "HalvexConfigDB.h"
#include "Module.h"
#include "StringUtilities.h"
#include "tnEPIBase.h"
#include "tnErrorStringTable.h"

// The server types of the plug-in libraries installed beside the program: a
// library "tnp<type>.so" (any case) registers <TYPE>; each registered type is
// then described by its library's capabilities.

using namespace ConfigurationWizard;
using halvex::platform::Module;

namespace {

constexpr std::string_view kPrefix = "tnp";
constexpr std::string_view kSuffix = ".so";

// The type names of the plug-in files of the folder, in the order of their
// file names.
std::vector<std::wstring> installedTypes(const std::filesystem::path& folder) {
    std::vector<std::wstring> types;
    for (const std::string& file : halvex::platform::findModules(kPrefix, kSuffix, folder)) {
        types.push_back(tnUtils::Strings::ToUpper(
            tnUtils::Strings::ToWide(file.substr(kPrefix.size(), file.size() - kPrefix.size() - kSuffix.size()))));
    }
    return types;
}

using Factory = tnEPIBase* (*)(std::int32_t);

// Fills the type from the capabilities the library makes; false when it makes
// none. The capabilities object, and any exception of the library's, ends here,
// before the caller lets the library go.
bool describe(const Module& library, CCfgServerType& type) {
    Factory factory = nullptr;
    try {
        factory = library.function<Factory>("epiFactory");
    } catch (const std::system_error&) {
        return false;
    }
    try {
        const std::unique_ptr<tnEPIBase> made(factory(tnEPIBase::kCapabilities));
        const auto* capabilities = dynamic_cast<const tnEPICapabilities*>(made.get());
        if (!capabilities) return false;
        type.m_displayName = capabilities->displayName();
        type.m_readsEdls = false;
        type.m_writes = false;
        type.m_capabilities1 = capabilities->capabilities(1);
        type.m_capabilities2 = capabilities->capabilities(2);
        type.m_capabilities4 = capabilities->capabilities(4);
        type.m_capabilities8 = capabilities->capabilities(8);
        type.m_capabilities16 = capabilities->capabilities(16);
        type.m_capabilities32 = capabilities->capabilities(32);
        type.m_videoSamplings = capabilities->videoSamplings();
        type.setFlagsFromCapabilities();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

tnResult HalvexConfigDB::RegisterPluginServerTypes() {
    tnResult result = TN_S_OK;
    for (const std::wstring& type : installedTypes(pluginFolder())) {
        result = AddServerType(type);
        if (result != TN_S_OK) return result;
    }
    return result;
}

tnResult HalvexConfigDB::GetServerTypes(CCfgServerTypeList& out, std::vector<std::wstring>& failed) {
    if (const tnResult registered = RegisterPluginServerTypes(); registered != TN_S_OK) return registered;
    failed.clear();
    out.clear();
    CCfgServerTypeList registered;
    const tnResult read = onConnection([&](HalvexSQL::DataBase& connection) {
        return readRows(connection, L"SELECT typeid, manufacturer FROM tServertype ORDER BY rowid",
                        [&](const HalvexSQL::Statement& row) {
                            CCfgServerType type;
                            type.m_typeId = static_cast<std::int32_t>(row.columnInt64(0));
                            type.m_name = row.columnText(1);
                            registered.push_back(std::move(type));
                        });
    });
    if (read != TN_S_OK) return read;
    // No connection is held while the libraries load.
    for (CCfgServerType& type : registered) LoadServerTypeCapabilities(std::move(type), out, failed);
    return TN_S_OK;
}

tnResult HalvexConfigDB::LoadServerTypeCapabilities(CCfgServerType type, CCfgServerTypeList& out,
                                                    std::vector<std::wstring>& failed) {
    const std::filesystem::path folder = pluginFolder();
    const std::string file = std::string(kPrefix) + tnUtils::Strings::ToUtf8(type.m_name) + std::string(kSuffix);
    const std::wstring path = tnUtils::Strings::ToWide((folder / file).string());
    configLog(kLogInfo, L"Loading DLL \"%s\"", path);
    Module library;
    try {
        // A name from the file that is no plain file name loads nothing.
        library = Module::load(file, folder);
    } catch (const std::system_error& e) {
        configLog(kLogInfo, L"Failed to load DLL \"%s\" (err 0x%x)", path, static_cast<unsigned>(e.code().value()));
        failed.push_back(path);
        return TN_E_CAPABILITIES_READ;
    }
    if (!describe(library, type)) {
        configLog(kLogInfo, L"Failed to find tnpCapabilities in DLL \"%s\"", path);
        failed.push_back(path);
        return TN_E_CAPABILITIES_READ;
    }
    out.push_back(std::move(type));
    return TN_S_OK;
}
