#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tnEPIReader.h"

// A reader plug-in of the tests that serves what it is made for and answers
// the rest as a reader that has nothing of it: no frames, sound, data or
// genealogy unless it says otherwise, nothing to clear or release, the
// engine's usual read-cache time.
class StandInReader : public tnEPIReader {
public:
    tnResult readVideoFrame(std::uint32_t, void*, std::uint32_t*, std::uint32_t*, tnFrameInfo*) override {
        return TN_E_NOTIMPL;
    }
    tnResult readAudio(std::uint32_t, std::uint32_t, void*, std::uint32_t*, std::vector<tnAudioTimeline>&) override {
        return TN_E_NOTIMPL;
    }
    tnResult readData(std::uint32_t, void*, std::uint32_t*) override { return TN_E_NOTIMPL; }
    tnResult getGenealogyTimeline(std::shared_ptr<tnGenealogyTimeline>&) override { return TN_E_NOTIMPL; }
    tnResult clearCaches() override { return TN_S_OK; }
    tnResult release(bool) override { return TN_S_OK; }
    std::int32_t readCacheTimeoutMs() override { return 15000; }
};
