#pragma once

#include <chrono>

#include "tnExport.h"

// The delays of the growing-file handling of essence files, in one table so a
// test can shorten them. The table is one per process, kept in this shared
// library: the essence files of every module (the program's own and each
// plug-in's copy of the media core) wait by the same delays, and a program that
// shortens them shortens them for all. Reading and setting are safe from any
// thread at any time; a wait already begun keeps the delays it began with.
struct TN_EXPORT tnEssenceFileTiming {
    // Between two polls of a file in record.
    std::chrono::milliseconds pollInterval{950};
    // A file in record that has not grown for longer than this has stopped.
    std::chrono::seconds stallLimit{15};
    // Between the two size readings of the record test.
    std::chrono::milliseconds recordTestPause{2000};

    static tnEssenceFileTiming current();
    static void setCurrent(const tnEssenceFileTiming& timing);
};
