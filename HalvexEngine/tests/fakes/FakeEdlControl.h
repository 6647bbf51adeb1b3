#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tnFrameRateHelper.h"
#include "tnResult.h"
#include "tnVS.h"

// What one fake plug-in module (tnpFakeEdlSource.so, tnpFakeEdlDestination.so:
// the same code, each with its own state) offers and answers, and the journal
// of what the engine asked of it. The test reaches a module's state through
// its export fakeEdlControl, after loading the module as the engine does.

// One sub-clip of the fake EDL, as the EDL reader's sub-clip parse gives it.
struct FakeEdlSubClip {
    std::wstring name;
    tnResult parseResult = 0;
    bool forceTransfer = false;
    bool copyTransfer = false;
    std::uint32_t duration = 100;
    std::vector<tnVS> videoSamplings;
    std::uint32_t audioBytesPerGroup = 0;
    // The server type of the sub-clip's own source.
    std::wstring sourceType = L"FakeEdlSource";
    // When set, the sub-clip is opened through the engine's reader of it on
    // this file of that server type (the engine loads its reader plug-in).
    std::wstring sourceFolder;
    std::wstring sourceFile;
    // The identifier the sub-clip's source record carries (its file UID).
    std::wstring fileUid;
};

struct FakeEdlControl {
    // Capability words of categories 1 and 16.
    std::uint32_t capabilities1 = 0;
    std::uint32_t capabilities16 = 0;
    // Which interfaces the factory makes.
    bool edlReader = false;
    bool writer = false;
    bool sequenceWriter = false;
    bool restoreWriter = false;

    // The EDL reader's answers.
    tnResult parseResult = 0;
    EFrameRate edlRate = TN_FR_25;
    std::vector<FakeEdlSubClip> subClips;
    // A value of the EDL's server attributes merged into the source's text.
    std::wstring sourceAttributes;
    // The source files the EDL's parse names (for the verification check sums).
    std::vector<std::wstring> sourceFiles;
    // The destination's writer pulls every video frame from the engine.
    bool pullFrames = false;

    // The destination's answers: the writer's per clip name (0 when absent),
    // the reference file, the close and the disk check.
    std::map<std::wstring, tnResult> writeResults;
    // Sub-clips are handed out as their parses end, in no fixed order: the
    // writer's answer to its n-th transfer (from 1), whichever sub-clip it is.
    std::int32_t failingTransfer = 0;
    tnResult failingTransferResult = 0;
    std::int32_t transfers = 0;
    // The writer's mob set-ups that were given a mob list.
    std::int32_t mobListsGiven = 0;
    tnResult referenceResult = 0;
    tnResult closeResult = 0;
    // The disk check's answer per number of bytes asked for (0 when absent).
    std::map<std::uint64_t, tnResult> diskResults;

    // Back to a plug-in that offers nothing and has been asked nothing.
    void reset() {
        std::lock_guard hold(lock);
        capabilities1 = capabilities16 = 0;
        edlReader = writer = sequenceWriter = restoreWriter = false;
        parseResult = 0;
        edlRate = TN_FR_25;
        subClips.clear();
        sourceAttributes.clear();
        sourceFiles.clear();
        pullFrames = false;
        writeResults.clear();
        referenceResult = closeResult = 0;
        diskResults.clear();
        journal.clear();
        failingTransfer = 0;
        failingTransferResult = 0;
        transfers = 0;
        mobListsGiven = 0;
    }
    tnResult diskAnswer(std::uint64_t bytes) const {
        const auto answer = diskResults.find(bytes);
        return answer == diskResults.end() ? 0 : answer->second;
    }

    void note(const std::string& line) {
        std::lock_guard hold(lock);
        journal.push_back(line);
    }
    std::vector<std::string> calls() {
        std::lock_guard hold(lock);
        return journal;
    }
    // The calls whose line starts with the name.
    std::vector<std::string> callsOf(const std::string& name) {
        std::vector<std::string> found;
        for (const auto& call : calls()) {
            if (call.rfind(name + " ", 0) == 0 || call == name) found.push_back(call);
        }
        return found;
    }

    std::mutex lock;
    std::vector<std::string> journal;
};

extern "C" FakeEdlControl* fakeEdlControl();
using FakeEdlControlFunction = FakeEdlControl* (*)();
