/*
 * Builds the reader's events and frame caches, and turns the reports that reach it into calls on
 * the control server's client or on the progress messenger. The clip id ties these together: it
 * stays 0 until a clip is added or set, and while it is 0 several reports go out for the movie
 * instead. Answers that may carry a cancel or stop pass through recordPollAnswer into two flags,
 * which isCancelled and, through it, waitForParse act on. Without a client, reports fail or do
 * nothing. Marker queries and the host hook are passed on to the source plug-in's reader.
 */
#include "CReader.h"
#include "EngineDelays.h"

#include <ctime>

#include "CopyPackets.h"
#include "Delays.h"
#include "TolvernLog.h"
#include "TransferProgressMessenger.h"
#include "Waitable.h"
#include "tnBaseComposition.h"
#include "tnEPIBase.h"
#include "tnEPIReader.h"
#include "tnLogModule.h"
#include "tnTransferCB.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

template <typename... Args>
void readerLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

// Whole seconds since the epoch, the time given to the progress messenger with each clip report.
std::int64_t readerNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

CReader::CReader(tnEPIPluginCache& pluginCache, std::shared_ptr<CCallback> callback, std::int32_t sourceMovieId,
                 std::int32_t movieId)
    : m_stopEvent(std::make_shared<Event>(ResetMode::Manual)),
      m_pluginCache(pluginCache),
      m_callback(std::move(callback)),
      m_sourceMovieId(sourceMovieId),
      m_movieId(movieId),
      m_audioCodecStopEvent(std::make_shared<Event>(ResetMode::Manual)),
      m_videoDecoderStopEvent(std::make_shared<Event>(ResetMode::Manual)),
      m_videoEncoderStopEvent(std::make_shared<Event>(ResetMode::Manual)),
      m_abortEvent(std::make_shared<Event>(ResetMode::Manual)),
      m_firstFrameEvent(std::make_unique<Event>(ResetMode::Manual)) {
    // The stop event is made in the initialiser list, so it exists by the time the caches are
    // given it; all seven share this one event.
    auto cache = [this](const wchar_t* name, std::uint32_t kind) {
        return std::make_shared<CReaderFrameCache>(name, kind, *m_stopEvent);
    };
    m_inputVideoCache = cache(L"Input Video Cache", CReaderFrameCache::kVideo);
    m_transferVideoCache = cache(L"Transfer Video Cache", CReaderFrameCache::kVideo);
    m_outputVideoCache = cache(L"Output Video Cache", CReaderFrameCache::kVideo);
    m_inputAudioCache = cache(L"Input Audio Cache", CReaderFrameCache::kAudio);
    m_transferAudioCache = cache(L"Transfer Audio Cache", CReaderFrameCache::kAudio);
    m_outputAudioCache = cache(L"Output Audio Cache", CReaderFrameCache::kAudio);
    m_auxDataCache = cache(L"Auxillary Data Cache", CReaderFrameCache::kData);
    // The reading thread starts on the straight path: what it reads goes directly into the output
    // caches, with no codec in between.
    m_videoCache = m_outputVideoCache;
    m_audioCache = m_outputAudioCache;
}

// The threads use the members, so they are ended before the members are destroyed. A derived class
// is already gone at this point and its overrides no longer run, which is why release has to come
// before deletion.
CReader::~CReader() { stopThreads(false); }

// An index above 6 gives the data cache instead of reading past the array. The array holds only
// copies of the pointers; the returned reference stays valid because the members own the caches.
const CReaderFrameCache& CReader::frameCache(std::size_t index) const {
    const std::shared_ptr<CReaderFrameCache> caches[] = {m_inputVideoCache, m_transferVideoCache, m_outputVideoCache,
                                                         m_inputAudioCache, m_transferAudioCache, m_outputAudioCache,
                                                         m_auxDataCache};
    return *caches[std::min<std::size_t>(index, 6)];
}

// Null both without a holder and when the holder has no client, so callers test this one result.
tnTransferCB* CReader::callback() const { return m_callback ? m_callback->m_callback : nullptr; }

// The flags are only ever set here: a later good answer does not undo a cancel or a stop, and a
// failed call changes neither.
void CReader::recordPollAnswer(tnResult answer) {
    if (answer == TN_S_CANCELLED) m_cancelled = true;
    if (answer == TN_S_STOPPED) m_stopped = true;
}

// Leaves the answer unrecorded; progressMessage records it through its polled helper.
tnResult CReader::movieProgress(std::int32_t phase) {
    tnTransferCB* client = callback();
    return client ? client->movieProgress(m_movieId, phase) : TN_E_FAIL;
}

tnResult CReader::reportParsing() { return reportPhase(2); }

tnResult CReader::reportPhase(std::int32_t phase) {
    tnTransferCB* client = callback();
    tnResult answer = TN_E_FAIL;
    if (client && m_clipId != 0) {
        answer = client->clipProgress(m_movieId, static_cast<std::int32_t>(m_clipId), 0, 0, -1, -1, 0, phase);
    } else if (client) {
        answer = client->movieProgress(m_movieId, phase);
    }
    recordPollAnswer(answer);
    return answer;
}

// Once cancelled, answers true without asking the server again. A stopped answer is kept in its
// own flag and does not count as cancelled.
bool CReader::isCancelled() {
    if (m_cancelled) return true;
    tnTransferCB* client = callback();
    if (!client) return false;
    // Read once, because another thread may set the id between the test and the call.
    const std::uint32_t clip = m_clipId;
    const tnResult answer = clip != 0 ? client->isClipCancelled(m_movieId, static_cast<std::int32_t>(clip))
                                      : client->isMovieCancelled(m_movieId);
    recordPollAnswer(answer);
    return m_cancelled;
}

tnResult CReader::reportTransferError(std::int32_t flag, tnResult code) {
    tnTransferCB* client = callback();
    return client ? client->transferError(m_movieId, static_cast<std::int32_t>(m_clipId), flag != 0, code) : TN_E_FAIL;
}

tnResult CReader::addClip(const std::wstring& clipName, const std::wstring& sourcePath, std::uint32_t bytesPerFrame,
                          std::uint32_t& startTimecode, std::uint32_t& duration,
                          std::deque<MediaObjectEntry>& mediaObjects, std::wstring& internalName) {
    tnTransferCB* client = callback();
    if (!client) return TN_E_FAIL;
    std::int32_t newClip = 0;
    const tnResult added = client->addMovieClipEx(m_sourceMovieId, m_movieId, clipName, bytesPerFrame, sourcePath,
                                                  startTimecode, duration, newClip, mediaObjects, internalName);
    // A refused clip leaves the reader's id, length and start as they were.
    if (tnFailed(added)) return added;
    m_clipId = static_cast<std::uint32_t>(newClip);
    m_bytesPerFrame = bytesPerFrame;
    m_startTimecode = startTimecode;
    // Tested after the call, which may have changed the duration: a 0 passed in and 250 given back
    // makes the length 250. If it is still 0, the length is kept and the messenger is not told of
    // the clip.
    if (duration != 0) {
        m_length = duration;
        TransferProgressMessenger::getInstance().clipParsed(static_cast<std::uint32_t>(m_movieId), m_clipId, duration);
    }
    return added;
}

tnResult CReader::reportClipComplete(std::int32_t flag, std::int32_t silent) {
    return TransferProgressMessenger::getInstance().finishClip(m_clipId, readerNow(), flag != 0, silent != 0);
}

// Most messages answer TN_S_OK whatever the server said, so a lost report does not fail the
// writer. Types 9 and 12 answer only cancelled or not, and 17 to 21 hand back the answer itself.
tnResult CReader::progressMessage(std::int32_t type, const std::wstring& text, std::uint32_t value, bool flag) {
    tnTransferCB* client = callback();
    auto& messenger = TransferProgressMessenger::getInstance();
    const auto clip = static_cast<std::int32_t>(m_clipId);
    auto polled = [this](tnResult answer) {
        recordPollAnswer(answer);
        return answer;
    };
    switch (type) {
        case 0:
            // A clip of no known length (a transport stream) is counted to
            // its last frame before it ends: no length stands in for them.
            if (m_length == tnBaseComposition::kUnknownDuration && m_clipId != 0) {
                // An exception from the count is logged and goes no further, so the clip is still
                // finished below.
                try {
                    messenger.clipFrameProgress(m_clipId, readerNow(), m_framesRead, m_runningKilobytes);
                } catch (const tnException& e) {
                    readerLog(7, L"Read progress not counted: %s", e.message());
                }
            }
            messenger.finishClip(m_clipId, readerNow(), flag, false);
            return TN_S_OK;
        case 3:
            // Only the first such message makes a clip; a later one must not replace the id. If
            // the call leaves newClip at 0, the reader still has no clip and the next message
            // tries again.
            if (m_clipId == 0 && client) {
                std::int32_t newClip = 0;
                client->addMovieClip(m_movieId, m_videoType, newClip, text, value, m_bytesPerFrame, m_startTimecode);
                m_clipId = static_cast<std::uint32_t>(newClip);
            }
            return TN_S_OK;
        case 4:
            if (m_clipId == 0) {
                readerLog(3, L"Updating clip name but no clip exists");
            } else if (client) {
                client->updateClipInternalName(m_movieId, clip, text);
            }
            return TN_S_OK;
        case 5:
            if (m_movieId == 0) {
                readerLog(3, L"Updating movie internal name but no movie exists");
            } else if (client) {
                client->updateMovieInternalName(m_movieId, text);
            }
            return TN_S_OK;
        case 6:
            if (client) {
                const std::size_t slash = text.find(L'/');
                if (slash == std::wstring::npos) {
                    client->addEssenceFile(m_movieId, clip, text, L"");
                } else {
                    // The text before the slash loses its last character, as
                    // the writers send it.
                    const std::wstring workspace = slash == 0 ? std::wstring() : text.substr(0, slash - 1);
                    client->addEssenceFile(m_movieId, clip, text.substr(slash + 1), workspace);
                }
            }
            return TN_S_OK;
        case 7:
            if (client) client->movieCancelled(m_movieId);
            return TN_S_OK;
        case 8:
            if (client) client->clipRelocatable(m_movieId, clip);
            return TN_S_OK;
        case 9:
            return isCancelled() ? TN_S_CANCELLED : TN_S_OK;
        case 12:
            // A stop or a failure answered here is not passed back to the caller; the stop remains
            // readable through isStopped.
            recordPollAnswer(messenger.clipFrameProgress(m_clipId, readerNow(), value, 0));
            return m_cancelled ? TN_S_CANCELLED : TN_S_OK;
        case 13:
            if (m_clipId == 0) {
                readerLog(3, L"Updating clip name but no clip exists");
            } else if (client) {
                MediaObjectEntry entry;
                entry.m_clipID = clip;
                // The value packs two numbers: 0x00020003 gives object type 2 and track 3.
                entry.m_objectType = static_cast<std::int32_t>(value >> 16);
                entry.m_trackNumber = static_cast<std::int32_t>(value & 0xFFFF);
                entry.m_fileName = text;
                client->updateMediaObject(entry);
            }
            return TN_S_OK;
        case 17:
            return polled(movieProgress(6));
        case 18:
            return polled(movieProgress(3));
        case 19:
            if (m_clipId == 0) return polled(movieProgress(6));
            // Only the answer to the frame count that follows is recorded and returned; the one to
            // the phase change is dropped.
            messenger.setClipPhase(m_clipId, 6);
            return polled(messenger.clipFrameProgress(m_clipId, readerNow(), value, 0));
        case 20:
            if (m_clipId == 0) return polled(movieProgress(3));
            return polled(messenger.setClipPhase(m_clipId, 3));
        case 21:
            return polled(movieProgress(11));
        case kReportError:
            reportTransferError(1, static_cast<tnResult>(value));
            return TN_S_OK;
        default:
            readerLog(4, L"Unknown progress message received");
            return TN_S_OK;
    }
}

// The event has to exist before this is called. It is tested before cancellation, so a parse that
// ends within a step gives its own result. After TN_S_CANCELLED the parse may still be running,
// and what it uses must stay alive.
tnResult CReader::waitForParse() {
    for (;;) {
        if (m_parseDoneEvent->wait(engineDelays::kReaderParseWaitStep.get())) return m_parseResult.load();
        if (isCancelled()) return TN_S_CANCELLED;
    }
}

tnResult CReader::hostHook(const SrvrParam& source, const SrvrParam& restore, EFrameRate rate) {
    return m_sourceReader ? m_sourceReader->hostHook(source, restore, rate, this) : TN_S_OK;
}

// Without a source reader the count is 0, so a loop over the count never reaches the get, which
// would answer TN_E_NOTIMPL. The spanned markers and DRM events below follow the same rule.
std::uint32_t CReader::getMarkerCount() const { return m_sourceReader ? m_sourceReader->getMarkerCount() : 0; }

tnResult CReader::getMarker(std::uint32_t index, tnMarker& marker) const {
    return m_sourceReader ? m_sourceReader->getMarker(index, marker) : TN_E_NOTIMPL;
}

std::uint32_t CReader::getSpannedMarkerCount() const {
    return m_sourceReader ? m_sourceReader->getSpannedMarkerCount() : 0;
}

tnResult CReader::getSpannedMarker(std::uint32_t index, tnMarker& marker) const {
    return m_sourceReader ? m_sourceReader->getSpannedMarker(index, marker) : TN_E_NOTIMPL;
}

std::uint32_t CReader::getDRMEventCount() const { return m_sourceReader ? m_sourceReader->getDRMEventCount() : 0; }

tnResult CReader::getDRMEvent(std::uint32_t index, tnMarker& marker) const {
    return m_sourceReader ? m_sourceReader->getDRMEvent(index, marker) : TN_E_NOTIMPL;
}
