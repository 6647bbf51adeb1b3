/*
 * Logs the calls an item makes as text entries in one ordered list, so that a test can compare the
 * whole sequence. Restore steps and parses go on to the reader handed over at install time and
 * return its result, while the prepare and copy steps answer by themselves. An install has to come
 * before prepareSubClip, which asks the installed reader for the duration of its composition.
 * Polling for cancellation leaves no entry.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "IReaderClip.h"
#include "SrvrParam.h"
#include "compositionInfo.h"
#include "tnComposition.h"
#include "tnEPIBase.h"
#include "tnEPIReader.h"

// The engine's sub-clip reader as the item sees it: it forwards to the
// reader installed in it, as the engine's does, and writes down each step.
class FakeSubClipReader : public IReaderSubClip {
public:
    std::vector<std::string> calls;
    std::shared_ptr<tnEPIReader> reader;
    // The transfer reads as cancelled once this many restore steps were made.
    std::size_t cancelAfter = 1000;
    tnResult prepareResult = TN_S_OK;

    // The entry is written before the null check, so a refused install shows in the list too, and
    // an earlier reader stays in place.
    tnResult installReader(std::shared_ptr<tnEPIReader> installed, std::shared_ptr<tnEPICapabilities>) override {
        calls.push_back("install");
        if (!installed) return TN_E_READ_PLUGIN_LOAD;
        reader = std::move(installed);
        return TN_S_OK;
    }
    tnResult installCopyReader(std::shared_ptr<tnEPICopyReader> installed,
                               std::shared_ptr<tnEPICapabilities>) override {
        calls.push_back("installCopy");
        return installed ? TN_S_OK : TN_E_READ_PLUGIN_LOAD;
    }
    tnResult restoreStep(const SrvrParam& source, const SrvrParam& restore, EFrameRate rate) override {
        const tnResult result = reader ? reader->hostHook(source, restore, rate, nullptr) : TN_S_OK;
        // Written after the hook has run, because the entry ends with its result: in point 5 and
        // duration 20 give "restore 5+20 " and the code.
        calls.push_back("restore " + std::to_string(restore.inPoint) + "+" + std::to_string(restore.m_Duration) + " " +
                        std::to_string(result));
        ++m_steps;
        return result;
    }
    // With cancelAfter at 2 this turns true after the second restoreStep, whether or not the steps
    // succeeded; 0 cancels from the start.
    bool transferCancelled() override { return m_steps >= cancelAfter; }
    tnResult parseSubClip(SrvrParam& source, compositionInfo& info, Buffers& buffers) override {
        const tnResult result = reader ? reader->parse(source, info, buffers) : TN_E_MISSING_PARSER;
        calls.push_back("parse " + std::to_string(info.duration));
        return result;
    }
    tnResult prepareSubClip(bool) override {
        calls.push_back("prepare " + std::to_string(reader->getComposition()->getDuration()));
        return prepareResult;
    }
    tnResult prepareCopy(SrvrParam&, std::int32_t) override {
        calls.push_back("prepareCopy");
        return TN_S_OK;
    }

private:
    std::size_t m_steps = 0;
};
