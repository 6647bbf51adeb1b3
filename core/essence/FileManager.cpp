/*
 * Keeps one list of open files per essence kind, ordered by latest registration, and closes the
 * file at the back when a new one finds the list full. Closing leads back into unregisterFile, so
 * a list can change while registerFile is still working on it. Only the low byte of the kind picks
 * the list: kinds 1 and 257 share one.
 */
#include "FileManager.h"

#include <algorithm>

#include "tnEssenceFile.h"
#include "tnFileManagerSlot.h"

FileManager* FileManager::forSlot(std::int32_t slot) { return tnFileManagerSlot::get(slot); }

void FileManager::registerFile(tnEssenceFile* file, std::uint32_t kind) {
    const auto key = static_cast<std::uint8_t>(kind);
    auto found = m_lists.find(key);
    if (found == m_lists.end()) {
        OpenFileList list;
        list.kind = key;
        list.files.push_back(file);
        m_lists.emplace(key, std::move(list));
        return;
    }
    OpenFileList& list = found->second;
    const auto held = std::find(list.files.begin(), list.files.end(), file);
    if (held != list.files.end()) {
        // Moves the file's node to the front, so a file registered again is not listed twice and
        // is the last in line to be closed.
        if (list.capacity >= 2) list.files.splice(list.files.begin(), list.files, held);
        return;
    }
    if (list.files.size() >= list.capacity) {
        // Out of the list before closing: closing a file unregisters it.
        tnEssenceFile* oldest = list.files.back();
        list.files.pop_back();
        oldest->close();
    }
    list.files.push_front(file);
}

void FileManager::unregisterFile(tnEssenceFile* file, std::uint32_t kind) {
    const auto found = m_lists.find(static_cast<std::uint8_t>(kind));
    if (found != m_lists.end()) found->second.files.remove(file);
}

std::vector<tnEssenceFile*> FileManager::files(std::uint32_t kind) const {
    const auto found = m_lists.find(static_cast<std::uint8_t>(kind));
    if (found == m_lists.end()) return {};
    // A copy, so a caller may close files while walking it.
    return {found->second.files.begin(), found->second.files.end()};
}
