#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CReader.h"
#include "ChildClipRef.h"
#include "IReaderEDL.h"
#include "compositionInfo.h"

// The engine's reader of a whole EDL: it connects the source plug-in's EDL
// reader (interface 3), parses the list, and on its sub-clip parse thread
// makes one ChildClipRef with its CSubClipReader per sub-clip and parses them
// on threads of their own, no more waiting to be taken than the limit. The
// transfer takes the parsed ones with takeParsedSubClips; finish stops the
// parse thread.
//
// Threads: the sub-clip parse thread appends to the list, each sub-clip's
// parse thread marks its record parsed and wakes the taker, the transfer's
// thread takes. One mutex guards the list and the thread's state.
class CEDLReader : public CReader, public IReaderEDL {
public:
    using SubClipList = std::list<std::shared_ptr<ChildClipRef>>;

    static constexpr tnResult kNoEdlReader = TN_E_READ_PLUGIN_LOAD;
    static constexpr tnResult kNoEdlParser = TN_E_MISSING_PARSER;

    // firstTake: the first take waits for firstTakeCount parsed sub-clips;
    // maxParsesAhead: the most parsed sub-clips listed for the taker.
    CEDLReader(tnEPIPluginCache& pluginCache, std::shared_ptr<CCallback> callback, std::int32_t sourceMovieId,
               std::int32_t movieId, bool firstTake = true, std::uint8_t maxParsesAhead = 10,
               std::uint8_t firstTakeCount = 2);
    // Stops the sub-clip parse thread and waits for it, however long.
    ~CEDLReader() override;

    // Handles in the low 16 bits, bridges in the high 16.
    void setHandlesAndBridges(std::uint32_t word) { m_handlesAndBridges = word; }
    std::uint32_t handlesAndBridges() const { return m_handlesAndBridges; }

    // The EDL reader of the source plug-in and whether it restores from an
    // archive (capability 0x800); TN_E_READ_PLUGIN_LOAD without an EDL reader or the
    // capability to read EDLs.
    tnResult InitReadPlugin(const std::wstring& sourcePlugin, bool& restoreFromArchive);
    // Parses the EDL into info on the reader's "Parser and Reader" thread
    // (the source's metadata pre-processor first, then the EDL plug-in's
    // parse, then the source files' check sums when the source's
    // LANVAR_VERIFICATION asks for them) and waits for it, polling
    // cancellation; with an output file name, then loads the clip's metadata
    // sidecar. TN_E_MISSING_PARSER without an EDL reader, TN_S_CANCELLED when cancelled.
    // The source record must stay until the parse has ended.
    tnResult parse(SrvrParam& source, compositionInfo& info, const std::wstring& outputFileName);
    const std::shared_ptr<tnEPIEDLReader>& edlReader() const { return m_edlReader; }
    void setEdlReader(std::shared_ptr<tnEPIEDLReader> reader) { m_edlReader = std::move(reader); }
    // The parse-ahead limits in force: sub-clips parsed and waiting, and the
    // number the first take waits for.
    std::uint8_t maxParsesAhead() const;
    std::uint8_t firstTakeCount() const;

    // Starts the sub-clip parse thread; false when it cannot start.
    bool startSubClipParse(const std::wstring& destinationPlugin, const compositionInfo& info, const SrvrParam& source,
                           const SrvrParam& destination);
    // Moves parsed sub-clips (in list order) to the end of out; allDone when
    // the parse thread has finished and nothing is left. True while there is
    // something to give: out is not empty or the parse thread runs.
    bool takeParsedSubClips(SubClipList& out, bool& allDone);
    // Stops the sub-clip parse thread (waiting up to the engine's EDL
    // parse-thread delay), releases the EDL plug-in's reader, then the reader.
    void finish(bool success);

    // IReaderEDL: the walk of the EDL plug-in's reader.
    IReaderProgress& progress() override { return *this; }
    tnResult edlCompositionValue(std::int32_t& kind) override;
    // Logs the MediaIn the caller set, then the plug-in's nextClip.
    tnResult mediaIn(EDLClipInfo& clip) override;
    std::int32_t edlEntryCount() override;
    tnResult nextEdlSegment(std::int32_t index, tnEDLSegment& segment) override;

    // tnIMarkers: the EDL's markers, from the EDL plug-in's reader; none
    // without one (the gets E_NOTIMPL).
    std::uint32_t getMarkerCount() const override;
    tnResult getMarker(std::uint32_t index, tnMarker& marker) const override;
    std::uint32_t getSpannedMarkerCount() const override;
    tnResult getSpannedMarker(std::uint32_t index, tnMarker& marker) const override;
    std::uint32_t getDRMEventCount() const override;
    tnResult getDRMEvent(std::uint32_t index, tnMarker& marker) const override;

protected:
    // The reading thread of an EDL only parses the list and waits for its end.
    void parseAndReadThread(ReaderThread::PluginCalls& calls) override;
    void parseSource(ReaderThread::PluginCalls& calls) override;
    void endParseAndRead(ReaderThread::PluginCalls& calls) override;

private:
    // The MD5 of every source file the EDL names, at the source's
    // verification level (none at level 0).
    void computeChecksums(compositionInfo& info);
    void parseSLClips(const std::wstring& destinationPlugin, const compositionInfo& info, const SrvrParam& source,
                      const SrvrParam& destination);
    // After each listed sub-clip: the limits from the source, then a wait
    // while more than the limit are listed. False when told to stop.
    bool waitForRoom(const SrvrParam& source);
    void stopSubClipParse();

    tnEPIPluginCache& m_cache;
    std::shared_ptr<tnEPIEDLReader> m_edlReader;
    // The EDL's source record, the caller's, while the parse runs.
    SrvrParam* m_edlSource = nullptr;
    std::uint32_t m_handlesAndBridges = 0;
    bool m_firstTake;
    std::uint8_t m_maxParsesAhead;
    std::uint8_t m_firstTakeCount;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    SubClipList m_parsedSubClips;
    bool m_stopParse = false;
    bool m_parseDone = false;
    bool m_threadEnded = false;
    std::thread m_parseThread;
    bool m_finished = false;
};
