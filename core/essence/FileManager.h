#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <vector>

class tnEssenceFile;

// The open essence files of one reading thread, kept in a thread-local slot
// (tnFileManagerSlot) whose number the thread's essence files carry. It caps
// the files held open per essence kind, closing the one registered longest ago
// to make room, and shares the record state among the thread's files: once
// one file of a movie is found in record, all of them wait at their ends.
//
// The manager does not own the files; each file leaves it when it closes.
class FileManager {
public:
    static constexpr std::int32_t IS_NOT_IN_RECORD = 0;
    static constexpr std::int32_t IS_IN_RECORD = 1;
    static constexpr std::uint8_t kFilesPerKind = 33;

    FileManager() = default;
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    // The calling thread's manager in that slot; null when it has none.
    static FileManager* forSlot(std::int32_t slot);

    // Puts the file at the front of its kind's list; when the list is full,
    // the file at its back is taken out and closed first.
    void registerFile(tnEssenceFile* file, std::uint32_t kind);
    void unregisterFile(tnEssenceFile* file, std::uint32_t kind);
    // The files of a kind, most recently registered first.
    std::vector<tnEssenceFile*> files(std::uint32_t kind) const;

    std::int32_t recordState() const { return m_recordState; }
    void setRecordState(std::int32_t state) { m_recordState = state; }

private:
    struct OpenFileList {
        std::list<tnEssenceFile*> files;
        std::uint8_t capacity = kFilesPerKind;
        std::uint8_t kind = 0;
    };

    std::map<std::uint8_t, OpenFileList> m_lists;
    std::int32_t m_recordState = IS_NOT_IN_RECORD;
};
