/*
 * Forwards the calls made for a clip to one plug-in reader that is fetched once and kept. open
 * loads it by the record's essence handler, then has tnDelegateParse connect and parse through it.
 * The read, cache and composition calls go through getReader, so they need a successful load first
 * and throw without one.
 */
#include "tnDelegatedEPIReader.h"

#include "SrvrParam.h"
#include "tnDelegateParse.h"
#include "tnErrorStringTable.h"
#include "tnException.h"

tnDelegatedEPIReader::tnDelegatedEPIReader() : m_pluginCache(std::make_unique<tnPluginLibraryCache>()) {}

tnDelegatedEPIReader::~tnDelegatedEPIReader() {
    // The reader is released and dropped before the cache it was fetched from.
    if (m_reader) m_reader->release(false);
    m_reader.reset();
    m_pluginCache.reset();
}

void tnDelegatedEPIReader::loadPlugin(const SrvrParam& params) {
    // With a reader held, a record naming another essence handler changes neither reader nor name.
    // After a failed load the pointer is still null, so the next call tries again.
    if (m_reader) return;
    m_pluginName = tnPluginLibraryCache::libraryName(params.essenceHandlerNameType.str());
    m_reader.reset(m_pluginCache->reader(m_pluginName));
}

std::shared_ptr<tnEPIReader> tnDelegatedEPIReader::getReader() const {
    if (!m_reader) {
        // The name is stored before the fetch, so a failed load is reported with its library name.
        TN_THROW(tnException, L"Read plugin (" + m_pluginName + L") not loaded", TN_E_READ_PLUGIN_LOAD);
    }
    return m_reader;
}

tnResult tnDelegatedEPIReader::open(SrvrParam& params, compositionInfo& info, const Buffers& buffers) {
    loadPlugin(params);
    const std::shared_ptr<tnEPIReader> reader = getReader();
    return tnDelegateParse::connectAndParse(*reader, params, info, buffers);
}

tnResult tnDelegatedEPIReader::readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length,
                                              std::uint32_t* clipLength, tnFrameInfo* info) {
    return getReader()->readVideoFrame(n, buffer, length, clipLength, info);
}

tnResult tnDelegatedEPIReader::readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                                         std::vector<tnAudioTimeline>& timelines) {
    return getReader()->readAudio(n, frames, buffer, bytes, timelines);
}

tnResult tnDelegatedEPIReader::readData(std::uint32_t n, void* buffer, std::uint32_t* length) {
    return getReader()->readData(n, buffer, length);
}

tnResult tnDelegatedEPIReader::clearCaches() { return getReader()->clearCaches(); }

tnResult tnDelegatedEPIReader::release(bool deleteSource) { return getReader()->release(deleteSource); }

std::shared_ptr<tnComposition> tnDelegatedEPIReader::getComposition() const { return getReader()->getComposition(); }

std::shared_ptr<tnComposition> tnDelegatedEPIReader::getComposition2() const { return getReader()->getComposition2(); }
