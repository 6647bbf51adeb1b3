#pragma once

#include <cstdint>
#include <memory>
#include <string>

class FileManager;

// The file manager of the thread that runs a reader's parse, held in a slot
// of tnFileManagerSlot for the essence files the parse makes. The slot is
// freed (and the manager deleted) by free, a new allocate or destruction.
class tnReaderThreadSlot {
public:
    tnReaderThreadSlot();
    tnReaderThreadSlot(const tnReaderThreadSlot&) = delete;
    tnReaderThreadSlot& operator=(const tnReaderThreadSlot&) = delete;
    ~tnReaderThreadSlot();

    // False (logged "Failed to assign a memory slot") when none is left.
    bool allocate();
    void free();
    // -1 without a slot.
    std::int32_t index() const { return m_slot; }

private:
    std::int32_t m_slot = -1;
    std::unique_ptr<FileManager> m_fileManager;
};

// The folder of the plug-in module this code is compiled into (the kit is a
// static library in each module): black-fill files lie beside it.
std::wstring pluginModuleFolder();
