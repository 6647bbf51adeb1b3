/*
 * Reads an EDL through a plug-in and parses its sub-clips ahead of the caller that takes them.
 * InitReadPlugin must first obtain the plug-in's reader; parse() then starts the base reader's
 * work and waits for the result that parseAndReadThread publishes. A second thread, begun by
 * startSubClipParse, lists sub-clips in m_parsedSubClips while takeParsedSubClips removes the
 * parsed ones. m_lock guards that list and its flags, and m_changed wakes both sides. finish()
 * stops the listing and releases the readers.
 */
#include "CEDLReader.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <system_error>

#include "CheckSum.h"
#include "EngineDelays.h"
#include "ServerAttributes.h"
#include "TolvernLog.h"
#include "tnLogModule.h"
#include "tnPluginLibraryCache.h"

namespace {

// Either bit is enough for reading. A word of 0x804 passes and also sets the archive flag, while
// 0x800 alone is refused.
constexpr std::uint32_t kEdlReadBits = 0x2 | 0x4;
constexpr std::uint32_t kEdlRestoreFromArchiveBit = 0x800;

template <typename... Args>
void edlReaderLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

// Looks at the first essence server only. Case does not matter, but the whole string has to match,
// so added text or a space makes it false.
bool isLeitchSource(const SrvrParam& source) {
    if (source.m_EssenceSrvrs.empty()) return false;
    std::wstring maker = source.m_EssenceSrvrs.front().strManufacturer;
    for (wchar_t& character : maker) character = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(character)));
    return maker == L"LEITCH";
}

}  // namespace

// maxParsesAhead and firstTakeCount are starting values; waitForRoom may replace them from the
// source's attributes.
CEDLReader::CEDLReader(tnEPIPluginCache& pluginCache, std::shared_ptr<CCallback> callback, std::int32_t sourceMovieId,
                       std::int32_t movieId, bool firstTake, std::uint8_t maxParsesAhead, std::uint8_t firstTakeCount)
    : CReader(pluginCache, std::move(callback), sourceMovieId, movieId),
      m_cache(pluginCache),
      m_firstTake(firstTake),
      m_maxParsesAhead(maxParsesAhead),
      m_firstTakeCount(firstTakeCount) {}

// The stop flag has to come before the join, or a thread waiting for room would never end. The
// join itself is required because destroying a joinable std::thread terminates the program.
CEDLReader::~CEDLReader() {
    stopSubClipParse();
    if (m_parseThread.joinable()) m_parseThread.join();
}

tnResult CEDLReader::InitReadPlugin(const std::wstring& sourcePlugin, bool& restoreFromArchive) {
    m_edlReader = m_cache.createShared<tnEPIEDLReader>(sourcePlugin, tnEPIBase::kEDLReader);
    if (!m_edlReader) {
        edlReaderLog(3, L"Failed to get capability entry point for server %s", sourcePlugin);
        return kNoEdlReader;
    }
    auto capabilities = m_cache.createShared<tnEPICapabilities>(sourcePlugin, tnEPIBase::kCapabilities);
    // A plug-in without a capabilities interface is accepted, and restoreFromArchive keeps the
    // caller's value.
    if (!capabilities) return TN_S_OK;
    const std::uint32_t word = capabilities->capabilities(1);
    if ((word & kEdlReadBits) == 0) {
        edlReaderLog(3, L"server %s does not support EDL reading!", sourcePlugin);
        return kNoEdlReader;
    }
    restoreFromArchive = (word & kEdlRestoreFromArchiveBit) != 0;
    return TN_S_OK;
}

tnResult CEDLReader::parse(SrvrParam& source, compositionInfo& info, const std::wstring& outputFileName) {
    if (!m_edlReader) return kNoEdlParser;
    // Keeps a pointer, not a copy, so the source has to live as long as the parse uses it. It is
    // set before the start because parseSource reads it, and finish() takes a null pointer to mean
    // that no parse was begun.
    m_edlSource = &source;
    FileBuffers none;
    tnResult result = startParseAndRead(source, info, none);
    if (result == TN_S_OK) result = waitForParse();
    if (result == TN_S_CANCELLED) return result;
    if (result == TN_S_OK && !outputFileName.empty()) return loadMetadataSidecar(m_source, info, outputFileName);
    return result;
}

void CEDLReader::parseAndReadThread(ReaderThread::PluginCalls& calls) {
    const tnResult preProcessed = runMetadataPreProcessor();
    if (tnFailed(preProcessed)) {
        edlReaderLog(3, L"External plugin failure - aborting transfer");
        // Waiting on the stop event instead of sleeping lets a stop cut the pause short. The
        // failure is published only afterwards.
        m_stopEvent->wait(engineDelays::kPreProcessorFailurePause.get());
        m_parseResult = preProcessed;
        m_parseDoneEvent->set();
        return;
    }
    parseSource(calls);
    endParseAndRead(calls);
}

// The caught exceptions become result codes here, so that whoever waits for the parse still gets
// its event. Checksums are computed before that event is set and so count as part of the parse.
void CEDLReader::parseSource(ReaderThread::PluginCalls& calls) {
    tnResult result = TN_E_FAIL;
    try {
        result = calls.run([this] { return m_edlReader->parse(*m_edlSource, m_info); });
        if (!tnFailed(result)) computeChecksums(*m_info);
    } catch (const tnParseException& e) {
        edlReaderLog(3, L"CReader Thread parse - caught parse exception (%s)", e.message());
        // An exception may carry a success code; it is turned into TN_E_FAIL so that a thrown
        // parse cannot pass for a good one.
        result = tnFailed(e.code()) ? e.code() : TN_E_FAIL;
    } catch (const tnException& e) {
        edlReaderLog(3, L"CReader Thread parse - caught exception (%s)", e.message());
        result = tnFailed(e.code()) ? e.code() : TN_E_FAIL;
    } catch (const std::exception&) {
        result = TN_E_FAIL;
    }
    // The result is stored before the event is set, so the waiting side finds it ready.
    m_parseResult = result;
    m_parseDoneEvent->set();
}

void CEDLReader::computeChecksums(compositionInfo& info) {
    const int level = ServerAttributes::GetLanvarVerification(m_edlSource->serverAttributes.str());
    // Level 0 turns verification off and leaves the composition untouched.
    if (level == 0) return;
    info.verificationLevel = static_cast<std::uint32_t>(level);
    for (const std::wstring& path : info.sourceFiles) {
        // A checksum already present is kept, and a path listed twice is calculated once. Progress
        // is reported for skipped files too.
        if (info.checksums.find(path) == info.checksums.end())
            info.checksums.emplace(path, CheckSum::Calculate(tn::Path::file(path), level));
        reportParsing();
    }
}

void CEDLReader::endParseAndRead(ReaderThread::PluginCalls& calls) {
    edlReaderLog(7, L"Parse and Cache Thread: Waiting to end");
    // The thread stays alive after the parse, because the plug-in's reader is still queried and is
    // released here through the same calls object that ran the parse. The outcome is read only
    // once the stop has come.
    m_stopEvent->wait();
    const bool success = releaseSuccess();
    calls.run([this, success] {
        m_edlReader->release(success);
        return TN_S_OK;
    });
    edlReaderLog(7, L"Terminating Parse and Cache Thread");
}

// Without a reader this reports success and leaves kind unchanged, as mediaIn does with its clip.
// The indexed getters below return TN_E_NOTIMPL instead, and the counts return 0, so a loop over
// them does nothing.
tnResult CEDLReader::edlCompositionValue(std::int32_t& kind) {
    if (!m_edlReader) return TN_S_OK;
    return m_edlReader->nextTrack(kind);
}

tnResult CEDLReader::mediaIn(EDLClipInfo& clip) {
    edlReaderLog(7, L"CEDLReader::mediaIn = %d", clip.mediaIn);
    if (!m_edlReader) return TN_S_OK;
    return m_edlReader->nextClip(clip);
}

std::int32_t CEDLReader::edlEntryCount() { return m_edlReader ? m_edlReader->segmentCount() : 0; }

tnResult CEDLReader::nextEdlSegment(std::int32_t index, tnEDLSegment& segment) {
    return m_edlReader ? m_edlReader->getSegment(index, segment) : TN_E_NOTIMPL;
}

std::uint32_t CEDLReader::getMarkerCount() const { return m_edlReader ? m_edlReader->getMarkerCount() : 0; }

tnResult CEDLReader::getMarker(std::uint32_t index, tnMarker& marker) const {
    return m_edlReader ? m_edlReader->getMarker(index, marker) : TN_E_NOTIMPL;
}

std::uint32_t CEDLReader::getSpannedMarkerCount() const {
    return m_edlReader ? m_edlReader->getSpannedMarkerCount() : 0;
}

tnResult CEDLReader::getSpannedMarker(std::uint32_t index, tnMarker& marker) const {
    return m_edlReader ? m_edlReader->getSpannedMarker(index, marker) : TN_E_NOTIMPL;
}

std::uint32_t CEDLReader::getDRMEventCount() const { return m_edlReader ? m_edlReader->getDRMEventCount() : 0; }

tnResult CEDLReader::getDRMEvent(std::uint32_t index, tnMarker& marker) const {
    return m_edlReader ? m_edlReader->getDRMEvent(index, marker) : TN_E_NOTIMPL;
}

std::uint8_t CEDLReader::maxParsesAhead() const {
    // The lock is needed because waitForRoom writes this value on the parse thread.
    std::lock_guard hold(m_lock);
    return m_maxParsesAhead;
}

std::uint8_t CEDLReader::firstTakeCount() const {
    std::lock_guard hold(m_lock);
    return m_firstTakeCount;
}

bool CEDLReader::startSubClipParse(const std::wstring& destinationPlugin, const compositionInfo& info,
                                   const SrvrParam& source, const SrvrParam& destination) {
    try {
        // The arguments are captured by value, so the caller's objects may go while the thread
        // runs. Call this once per reader: assigning over a std::thread that is still joinable
        // terminates the program.
        m_parseThread = std::thread([this, destinationPlugin, info, source, destination] {
            try {
                parseSLClips(destinationPlugin, info, source, destination);
            } catch (const tnException&) {
                edlReaderLog(3, L"EDL Clip Parse failed unexpectedly");
            }
            std::lock_guard hold(m_lock);
            // Set after a finished, a stopped and a failed run alike, whereas m_parseDone means
            // the loop over the sub-clips was left without a stop. Waiters need both, or a failed
            // thread would keep them waiting.
            m_threadEnded = true;
            m_changed.notify_all();
        });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void CEDLReader::parseSLClips(const std::wstring& destinationPlugin, const compositionInfo& info,
                              const SrvrParam& source, const SrvrParam& destination) {
    if (!m_edlReader) {
        TN_THROW(tnException, L"EDLReader::parseSLClips failed - no EDL Reader", TN_E_PLUGIN_LOAD);
    }
    const std::int32_t count = m_edlReader->subClipCount();
    for (std::int32_t index = 0; index < count; ++index) {
        auto subClip = std::make_shared<ChildClipRef>(index, source, info, destination);
        auto subClipReader = std::make_shared<CSubClipReader>(m_cache, callbackHolder(), sourceMovieId(), movieId());
        if (tnFailed(subClip->loadWriters(m_cache, destinationPlugin, subClipReader))) break;
        // The parsed flag is atomic and not guarded by m_lock. Taking the lock before notifying
        // keeps the wake-up from falling between a waiter's test of the flag and its sleep.
        const bool started = subClip->startParse(m_edlReader, [this] {
            std::lock_guard hold(m_lock);
            m_changed.notify_all();
        });
        if (!started) edlReaderLog(3, L"Error trying to start the SubClip parse - ThreadProc failed.");
        {
            std::lock_guard hold(m_lock);
            m_parsedSubClips.push_back(subClip);
            m_changed.notify_all();
        }
        // The sub-clip is listed before the wait, so the list can hold one more than
        // m_maxParsesAhead: with a limit of 2, a third is started and the thread then waits. A
        // stop returns without setting m_parseDone.
        if (!waitForRoom(source)) return;
    }
    std::lock_guard hold(m_lock);
    m_parseDone = true;
    m_changed.notify_all();
}

bool CEDLReader::waitForRoom(const SrvrParam& source) {
    std::unique_lock hold(m_lock);
    if (isLeitchSource(source)) {
        m_maxParsesAhead = 1;
        m_firstTakeCount = 1;
    } else {
        const int limit = ServerAttributes::GetMaxSimParsers(source.serverAttributes.str());
        // Only the low byte counts, and 0 keeps the current values. A limit of 5 gives 5 parses
        // ahead and a first take of 2; a limit of 1 gives 1 and 1; 256 has a low byte of 0 and
        // changes nothing.
        const auto low = static_cast<std::uint8_t>(limit & 0xFF);
        if (low != 0) {
            m_maxParsesAhead = low;
            m_firstTakeCount = low < 3 ? low : 2;
        }
    }
    m_changed.wait(hold, [this] { return m_stopParse || m_parsedSubClips.size() <= m_maxParsesAhead; });
    return !m_stopParse;
}

bool CEDLReader::takeParsedSubClips(SubClipList& out, bool& allDone) {
    std::unique_lock hold(m_lock);
    // Noted before any waiting, so allDone is reported only if the listing was already complete on
    // entry. When it completes during this call, a later call reports it.
    const bool completed = m_parseDone;
    std::size_t quota = 0;
    if (m_firstTake) {
        m_firstTake = false;
        const std::int32_t count = m_edlReader ? m_edlReader->subClipCount() : 0;
        // Only a first take has a quota, the smaller of the sub-clip count and m_firstTakeCount: 5
        // sub-clips with a count of 2 give 2. Otherwise it stays 0 and the loop below runs once.
        quota = static_cast<std::size_t>(std::max(0, std::min<std::int32_t>(count, m_firstTakeCount)));
    }
    auto anyParsed = [this] {
        return std::any_of(m_parsedSubClips.begin(), m_parsedSubClips.end(),
                           [](const auto& entry) { return entry->parsed.load(std::memory_order_acquire); });
    };
    std::size_t taken = 0;
    do {
        // Waits for a parse to end while sub-clips are listed, or for the
        // parse thread to list more while it runs and a quota is left.
        m_changed.wait(hold, [&] {
            if (m_stopParse || anyParsed()) return true;
            if (!m_parsedSubClips.empty()) return false;
            return taken >= quota || m_parseDone || m_threadEnded;
        });
        for (auto entry = m_parsedSubClips.begin();
             entry != m_parsedSubClips.end() && out.size() <= m_maxParsesAhead;) {
            if ((*entry)->parsed.load(std::memory_order_acquire)) {
                out.push_back(*entry);
                entry = m_parsedSubClips.erase(entry);
                ++taken;
            } else {
                ++entry;
            }
        }
        if (m_stopParse || out.size() > m_maxParsesAhead) break;
        if (m_parsedSubClips.empty() && (m_parseDone || m_threadEnded)) break;
    } while (taken < quota);
    // Removing entries made room, so the thread held in waitForRoom has to be woken.
    if (taken > 0) m_changed.notify_all();
    const bool parseEnded = m_parseDone || m_threadEnded;
    allDone = completed && m_parsedSubClips.empty();
    edlReaderLog(7, L" List <%sEMPTY>; parseThread <%sCOMPLETED>", out.empty() ? L"" : L"NOT ",
                 parseEnded ? L"" : L"NOT ");
    // False means that nothing was handed out and the parse thread will list no more; an empty
    // list with true means call again.
    return !out.empty() || !parseEnded;
}

void CEDLReader::stopSubClipParse() {
    std::lock_guard hold(m_lock);
    // Set under the lock so that a waiter cannot miss it; it ends the waits in both waitForRoom
    // and takeParsedSubClips. Calling it again does no harm, as finish() and the destructor both
    // do.
    m_stopParse = true;
    m_changed.notify_all();
}

void CEDLReader::finish(bool success) {
    // A second call does nothing, so the readers are not released twice and the first outcome
    // stands.
    if (m_finished) return;
    m_finished = true;
    stopSubClipParse();
    {
        std::unique_lock hold(m_lock);
        // Without a started thread m_threadEnded would never be set, hence the joinable test. The
        // wait has a time limit and does not join; the destructor does that, however long it
        // takes.
        if (m_parseThread.joinable() &&
            !m_changed.wait_for(hold, engineDelays::kEdlParseThreadStop.get(), [this] { return m_threadEnded; })) {
            edlReaderLog(4, L"SL Parse Thread failed to stop within %d seconds", 40);
        }
    }
    // Without a parse no thread releases the EDL plug-in's reader.
    if (!m_edlSource && m_edlReader) m_edlReader->release(success);
    release(success);
}
