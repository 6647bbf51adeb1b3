#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tnEPIReader.h"
#include "tnPluginLibraryCache.h"
#include "tnResult.h"

class SrvrParam;
class compositionInfo;
class tnAudioTimeline;
class tnComposition;
struct tnFrameInfo;

// What one clip of a conformed EDL reads its media through: the reader of
// the server plug-in that handles the clip's essence, loaded through a
// library cache of its own, connected to the source and made to parse the
// clip's media; every read is then passed straight to it. Held by the clips
// that read the same range of the same media; the last one lets it go.
class tnDelegatedEPIReader {
public:
    using Buffers = tnEPIReader::Buffers;

    tnDelegatedEPIReader();
    // Releases the plug-in reader; its library stays loaded.
    ~tnDelegatedEPIReader();
    tnDelegatedEPIReader(const tnDelegatedEPIReader&) = delete;
    tnDelegatedEPIReader& operator=(const tnDelegatedEPIReader&) = delete;

    // Loads the plug-in reader of the record's essence handler (once), then
    // connects and parses through it (tnDelegateParse): the caller's buffers
    // when they are one per source file, else new ones that stay the
    // reader's. The connection's or the parse's result; throws
    // TN_E_READ_PLUGIN_LOAD when the plug-in or its reader is missing.
    tnResult open(SrvrParam& params, compositionInfo& info, const Buffers& buffers);
    // "tnp" + the record's essence handler + ".so", through the cache, once;
    // a missing plug-in leaves the reader empty.
    void loadPlugin(const SrvrParam& params);
    // The plug-in reader; throws TN_E_READ_PLUGIN_LOAD "Read plugin (<name>)
    // not loaded" when there is none.
    std::shared_ptr<tnEPIReader> getReader() const;

    // The plug-in reader's operations, arguments and results unchanged (each
    // throws as getReader does).
    tnResult readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                            tnFrameInfo* info);
    tnResult readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                       std::vector<tnAudioTimeline>& timelines);
    tnResult readData(std::uint32_t n, void* buffer, std::uint32_t* length);
    tnResult clearCaches();
    tnResult release(bool deleteSource);
    std::shared_ptr<tnComposition> getComposition() const;
    std::shared_ptr<tnComposition> getComposition2() const;

    const std::wstring& pluginName() const { return m_pluginName; }

private:
    std::wstring m_pluginName;
    std::unique_ptr<tnPluginLibraryCache> m_pluginCache;
    std::shared_ptr<tnEPIReader> m_reader;
};
