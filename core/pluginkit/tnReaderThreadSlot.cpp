/*
 * Gives a reader's thread its own file manager in a shared slot table and takes it back again, and
 * finds the folder of the module that holds this code.
 */
#include "tnReaderThreadSlot.h"

#include <dlfcn.h>

#include <filesystem>

#include "FileManager.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnFileManagerSlot.h"
#include "tnLogModule.h"

tnReaderThreadSlot::tnReaderThreadSlot() = default;

tnReaderThreadSlot::~tnReaderThreadSlot() { free(); }

bool tnReaderThreadSlot::allocate() {
    free();
    m_slot = tnFileManagerSlot::alloc();
    if (m_slot == tnFileManagerSlot::kNone) {
        // The table's own "none" value becomes -1, the mark that free tests.
        m_slot = -1;
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to assign a memory slot");
        return false;
    }
    m_fileManager = std::make_unique<FileManager>();
    tnFileManagerSlot::set(m_slot, m_fileManager.get());
    return true;
}

void tnReaderThreadSlot::free() {
    if (m_slot == -1) return;
    // The entry is cleared only if it still points to this manager, and before the manager is
    // deleted, so the table never keeps a dangling pointer to it.
    if (tnFileManagerSlot::get(m_slot) == m_fileManager.get()) tnFileManagerSlot::set(m_slot, nullptr);
    tnFileManagerSlot::free(m_slot);
    m_slot = -1;
    m_fileManager.reset();
}

std::wstring pluginModuleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&pluginModuleFolder), &info) == 0 || !info.dli_fname) return {};
    return tnUtils::Strings::ToWide(std::filesystem::path(info.dli_fname).parent_path().string());
}
