#pragma once

#include <cstdint>

#include "tnExport.h"

class FileManager;

// Thread-local slots for the file manager of a reading thread. A reader
// allocates a slot, stores its thread's manager in it and hands the slot
// number to the essence files it makes; each file then finds the manager of
// whichever thread uses it. The slots live in this shared library so that
// every module of a process sees the same ones.
//
// A slot holds a separate value on every thread (null until that thread stores
// one). The slot does not own what it holds.
class TN_EXPORT tnFileManagerSlot {
public:
    static constexpr std::int32_t kNone = -1;
    // Slots a process can hold at once.
    static constexpr std::int32_t kCapacity = 256;

    // A new slot, empty on every thread; kNone when all are taken.
    static std::int32_t alloc();
    // Retires the slot: every thread's value in it is forgotten, also when the
    // number is given out again.
    static void free(std::int32_t slot);
    // The calling thread's manager in the slot; null for kNone, a slot not
    // allocated, or a thread that stored none.
    static FileManager* get(std::int32_t slot);
    // Stores the calling thread's manager; false for a slot not allocated.
    static bool set(std::int32_t slot, FileManager* manager);
};
