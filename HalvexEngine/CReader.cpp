#include "CReader.h"

#include <ctime>

#include "CopyPackets.h"
#include "Delays.h"
#include "TolvernLog.h"
#include "TransferProgressMessenger.h"
#include "Waitable.h"
#include "tnEPIBase.h"
#include "tnLogModule.h"
#include "tnTransferCB.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

const tnUtils::Delays::Delay kReaderParseWaitStep{L"Reader.ParseWaitStep", std::chrono::milliseconds(2000)};
const tnUtils::Delays::Delay kReaderCacheWaitStep{L"Reader.CacheWaitStep", std::chrono::milliseconds(1000)};
constexpr std::uint32_t kReaderDefaultCacheTimeoutMs = 15000;
constexpr tnResult kReaderCancelled = tnCode(0x00E08005);
constexpr tnResult kReaderStopped = tnCode(0x00E0800B);

template <typename... Args>
void readerLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

std::int64_t readerNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

CReader::CReader(tnEPIPluginCache& pluginCache, std::shared_ptr<CCallback> callback, std::int32_t sourceMovieId,
                 std::int32_t movieId)
    : m_pluginCache(pluginCache),
      m_callback(std::move(callback)),
      m_sourceMovieId(sourceMovieId),
      m_movieId(movieId),
      m_outputVideoCache(L"Output Video Cache", CReaderFrameCache::kVideo, m_stopEvent) {}

CReader::~CReader() { stopThreads(false); }

tnTransferCB* CReader::callback() const { return m_callback ? m_callback->m_callback : nullptr; }

void CReader::recordPollAnswer(tnResult answer) {
    if (answer == kReaderCancelled) m_cancelled = true;
    if (answer == kReaderStopped) m_stopped = true;
}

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

bool CReader::isCancelled() {
    if (m_cancelled) return true;
    tnTransferCB* client = callback();
    if (!client) return false;
    const tnResult answer = m_clipId != 0 ? client->isClipCancelled(m_movieId, static_cast<std::int32_t>(m_clipId))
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
    if (tnFailed(added)) return added;
    m_clipId = static_cast<std::uint32_t>(newClip);
    m_bytesPerFrame = bytesPerFrame;
    m_startTimecode = startTimecode;
    if (duration != 0) {
        m_length = duration;
        TransferProgressMessenger::getInstance().clipParsed(static_cast<std::uint32_t>(m_movieId), m_clipId, duration);
    }
    return added;
}

tnResult CReader::reportClipComplete(std::int32_t flag, std::int32_t silent) {
    return TransferProgressMessenger::getInstance().finishClip(m_clipId, readerNow(), flag != 0, silent != 0);
}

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
            messenger.finishClip(m_clipId, readerNow(), flag, false);
            return TN_S_OK;
        case 3:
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
            return isCancelled() ? kReaderCancelled : TN_S_OK;
        case 12:
            recordPollAnswer(messenger.clipFrameProgress(m_clipId, readerNow(), value, 0));
            return m_cancelled ? kReaderCancelled : TN_S_OK;
        case 13:
            if (m_clipId == 0) {
                readerLog(3, L"Updating clip name but no clip exists");
            } else if (client) {
                MediaObjectEntry entry;
                entry.m_clipID = clip;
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

void CReader::configureOutput(std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    readerLog(3, L"CReader: output set-up for frame reads is not available in this engine");
    throw tnException(__FILE__, __LINE__, L"Frame reads are not available in this engine", TN_E_NOTIMPL);
}

void CReader::configureDefaultOutput() {
    m_outputVideoCache.initialise(static_cast<std::int32_t>(kCopyEntryBytes), 1, kCopyEntries);
    m_firstFrameReady = false;
    if (m_writerConfiguredEvent) m_writerConfiguredEvent->set();
}

void CReader::configureFileRangeOutput() {
    m_copyRanges = m_copyReader && copiesRanges(m_copyReader->files());
    configureDefaultOutput();
}

tnResult CReader::copyFileRange(std::uint32_t file, std::uint64_t offset, std::uint32_t length,
                                tnEssence& destination) {
    if (!m_copyReader) return TN_E_NOTIMPL;
    return ::copyFileRange(m_copyReader->files(), file, offset, length, destination);
}

tnResult CReader::copyVideoFrame(std::uint32_t, std::uint8_t*, std::uint32_t, std::uint32_t& lengthOut,
                                 std::uint32_t&) {
    lengthOut = 0;
    return TN_E_NOTIMPL;
}

tnResult CReader::readVideoFrame(std::uint32_t, std::shared_ptr<TransferBuffer>& buffer, std::uint32_t&) {
    buffer.reset();
    return TN_E_NOTIMPL;
}

std::shared_ptr<TransferBuffer> CReader::getVideoFrame(std::uint32_t, std::uint32_t&) {
    throw tnException(__FILE__, __LINE__, L"getVideoFrame failed, error 0x80004001", TN_E_NOTIMPL);
}

tnResult CReader::copyAudio(std::uint32_t, std::uint8_t*, std::uint32_t& length) {
    length = 0;
    return TN_E_NOTIMPL;
}

std::shared_ptr<TransferBuffer> CReader::getAuxData(std::uint32_t) { return nullptr; }

tnResult CReader::waitForFrame(CReaderFrameCache& cache, std::int32_t frame) {
    if (m_readCacheTimeoutMs == 0) {
        m_readCacheTimeoutMs = m_copyReader ? m_copyReader->cacheBytes() : kReaderDefaultCacheTimeoutMs;
        if (m_readCacheTimeoutMs == 0) m_readCacheTimeoutMs = kReaderDefaultCacheTimeoutMs;
        readerLog(6, L"Read cache timeout for cache ready event = %d msecs", m_readCacheTimeoutMs);
    }
    const std::uint32_t steps = m_readCacheTimeoutMs / 1000;
    for (std::uint32_t step = 0; step < steps && !tnFailed(m_parseResult.load()); ++step) {
        // The server is asked at most once a second, however fast blocks move.
        const std::int64_t now = readerNow();
        if (now != m_lastCancelPoll) {
            m_lastCancelPoll = now;
            if (isCancelled()) return kReaderCancelled;
        }
        // A filled entry is there to take: asking the data event would cost
        // a system call per frame.
        if (cache.holdsEntries()) return TN_S_OK;
        Event* data = cache.dataEvent();
        if (data ? data->wait(kReaderCacheWaitStep.get()) : m_stopEvent.wait(kReaderCacheWaitStep.get()))
            return data ? TN_S_OK : CReaderFrameCache::kCacheClosed;
        if (step >= 1) {
            readerLog(4, L"Now waited %ds for %s%s, timeout at %ds", step + 1, cache.name(),
                      L" (f=" + std::to_wstring(frame) + L")", steps);
        }
        if ((step + 1) % 300 == 0 && callback())
            callback()->clipProgress(m_movieId, static_cast<std::int32_t>(m_clipId), 0, 0, -1, -1, 0, 7);
    }
    if (tnFailed(m_parseResult.load())) return TN_S_OK;
    const tnResult result = CReaderFrameCache::kCacheEmpty;
    readerLog(3, L"Waited maximum %ds for %s%s (err = 0x%08x). Stopping.", steps, cache.name(),
              L" (f=" + std::to_wstring(frame) + L")", static_cast<std::uint32_t>(result));
    return result;
}

void CReader::addCopyClip() {
    tnTransferCB* client = callback();
    if (!client) return;
    std::int32_t newClip = 0;
    const tnResult added = client->addMovieClip(m_movieId, m_videoType, newClip, L"", m_length, kCopyEntryBytes, 0);
    m_clipId = static_cast<std::uint32_t>(newClip);
    m_copyBlocks = 0;
    if (!tnFailed(added) && m_length != 0)
        TransferProgressMessenger::getInstance().clipParsed(static_cast<std::uint32_t>(m_movieId), m_clipId, m_length);
}

void CReader::sendProgressOncePerSecond() {
    const std::int64_t now = readerNow();
    if (now == m_lastProgressSecond || m_clipId == 0 || m_length == 0) return;
    m_lastProgressSecond = now;
    const std::uint64_t kilobytes = std::uint64_t{m_copyBlocks} * kCopyEntryBytes / 1024;
    recordPollAnswer(
        TransferProgressMessenger::getInstance().clipFrameProgress(m_clipId, now, m_copyBlocks, kilobytes));
}

tnResult CReader::getCopyData(std::shared_ptr<TransferBuffer>& buffer) {
    if (m_clipId == 0) addCopyClip();
    buffer.reset();
    const tnResult waited = waitForFrame(m_outputVideoCache, 0);
    if (waited != TN_S_OK) return waited;
    tnResult status = 0;
    tnResult result = 0;
    buffer = m_outputVideoCache.read(0, status, result);
    if (tnFailed(result)) return result;
    m_copyBlocks += buffer ? copyPacketBlocks(*buffer) : 1;
    sendProgressOncePerSecond();
    return status;
}

tnResult CReader::waitForParse() {
    for (;;) {
        if (m_parseDoneEvent->wait(kReaderParseWaitStep.get())) return m_parseResult.load();
        if (isCancelled()) return kReaderCancelled;
    }
}
