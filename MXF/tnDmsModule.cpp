/*
 * Loads a module library and binds its C entry points, turning load and lookup exceptions into
 * return values. The order is load, then initialise, then createAssSet, which returns
 * kEntryMissing until its pointer has been looked up.
 */
#include "tnDmsModule.h"

#include <system_error>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnLogModule.h"

bool tnDmsModule::load(const std::string& fileName, const std::filesystem::path& folder) {
    try {
        m_module = halvex::platform::Module::load(fileName, folder);
        return true;
    } catch (const std::system_error&) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Failed to load Application Specific DMS module <%s>",
                    tnUtils::Strings::ToWide(fileName));
        return false;
    }
}

tnResult tnDmsModule::initialise() {
    const auto find = [this](const char* name) -> void* {
        try {
            return m_module.symbol(name);
        } catch (const std::system_error&) {
            return nullptr;
        }
    };
    m_initAss = reinterpret_cast<InitAss>(find("initAss"));
    m_createAssSet = reinterpret_cast<CreateAssSet>(find("createAssSet"));
    m_getAssUL = find("getAssUL");
    m_populateAss = find("populateASS");
    // find gives null for a missing symbol, so this one test covers all four before initAss runs.
    // getAssUL and populateASS are looked up only for their presence here.
    if (!m_initAss || !m_createAssSet || !m_getAssUL || !m_populateAss) return kEntryMissing;
    const tnResult result = m_initAss();
    m_initialised = result >= 0;
    return result;
}

tnResult tnDmsModule::createAssSet(const tnUL& key, tnMxf& wrapper, KLVset*& set) const {
    if (!m_createAssSet) return kEntryMissing;
    return m_createAssSet(&key, &wrapper, &set);
}
