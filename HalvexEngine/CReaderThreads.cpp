// The engine's reader's "Parser and Reader" thread: the source's parse, the
// read loop that fills the caches, the end of the stream, and the teardown
// of every thread of the reader.
#include <algorithm>
#include <chrono>
#include <vector>

#include "AudioTransferBuffer.h"
#include "CReader.h"
#include "CodecRun.h"
#include "Delays.h"
#include "EngineDelays.h"
#include "ServerAttributes.h"
#include "TolvernLog.h"
#include "VideoTransferBuffer.h"
#include "Waitable.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnAudioTimeline.h"
#include "tnBaseComposition.h"
#include "tnEPIReader.h"
#include "tnErrorStrings.h"
#include "tnEssenceFile.h"
#include "tnEssenceFileBuffer.h"
#include "tnException.h"
#include "tnFrameInfo.h"
#include "tnFrameSourceRange.h"
#include "tnFrameStatus.h"
#include "tnLogModule.h"
#include "tnStatCollector.h"
#include "tnVideoSamplingHelper.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

// How often teardown waits for the reader's threads.
constexpr int kReaderTeardownRounds = 10;
constexpr std::uint32_t kStatFramesTransferred = 0x10002;
constexpr std::uint32_t kStatTransferStatus = 0x10004;
constexpr std::uint32_t kSlowReadMs = 1000;
constexpr std::uint32_t kSlowGrowingReadMs = 2000;
// Both bounds are inclusive and in KB. A setting of 4096 becomes a buffer of 4194304 bytes; one of
// 512 is ignored and the buffer keeps its own size.
constexpr std::uint32_t kMinReadBufferKB = 1024;
constexpr std::uint32_t kMaxReadBufferKB = 32768;

template <typename... Args>
void threadLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

std::uint32_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// kEndOfData is tested by itself beside the failures; pre-charge and post-charge statuses must
// pass as neither, or the read loop would stop at them.
bool endsStream(tnResult status) { return tnFailed(status) || status == CReader::kEndOfData; }

// Only strings and integers have their contents compared. For the other types, equal types are
// enough.
bool sameValue(const tnAttributes::Value& a, const tnAttributes::Value& b) {
    if (a.type() != b.type()) return false;
    if (a.type() == tnAttributes::Value::String) return a.asString() == b.asString();
    return a.type() != tnAttributes::Value::Int || a.asInt() == b.asInt();
}

// The same keys with the same values, exactly: a wildcard matches anything,
// but is not the value it matches.
bool sameSampling(const tnVS& a, const tnVS& b) {
    return a.changeMark() == b.changeMark() &&
           std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.first == y.first && sameValue(x.second, y.second); });
}

}  // namespace

// Returns as soon as the thread runs; the outcome of the parse comes later, in m_parseResult, once
// m_parseDoneEvent is set. The description is kept by address, so the caller's object must outlive
// the thread's use of it.
tnResult CReader::startParseAndRead(const SrvrParam& source, compositionInfo& info, FileBuffers& fileBuffers) {
    m_imxStraight = false;
    m_source = source;
    m_source.fileList = source.fileList;
    m_info = &info;
    m_fileBuffers = fileBuffers;
    const int timeout = ServerAttributes::GetReadCacheTimeout(m_source.serverAttributes.str());
    // The attribute is in seconds: 30 becomes 30000. Zero or a negative value becomes 0, which
    // counts as not set.
    m_readCacheTimeoutMs = timeout > 0 ? static_cast<std::uint32_t>(timeout) * 1000 : 0;
    if (m_readCacheTimeoutMs != 0) {
        threadLog(6, L"Read cache timeout for cache ready event = %d msecs (set using Server Attribute)",
                  m_readCacheTimeoutMs);
    }
    m_parseDoneEvent = std::make_unique<Event>(ResetMode::Auto);
    m_writerConfiguredEvent = std::make_unique<Event>(ResetMode::Auto);
    m_writerFinishedEvent = std::make_unique<Event>(ResetMode::Auto);
    if (m_readThread.exists()) {
        threadLog(3, L"Error trying to start the Reader cache - already started.");
        return kReaderCacheStart;
    }
    // The events above must exist by now, because the new thread may set or wait on them at once.
    if (!m_readThread.start(L"Parser and Reader",
                            [this](ReaderThread::PluginCalls& calls) { parseAndReadThread(calls); })) {
        threadLog(3, L"Error trying to start the Reader cache - ThreadProc failed.");
        return kReaderCacheStart;
    }
    // Set only after a successful start. stopThreads and release go by this flag to tell whether
    // there is a thread to bring down.
    m_readThreadStarted = true;
    return TN_S_OK;
}

void CReader::parseAndReadThread(ReaderThread::PluginCalls& calls) {
    const tnResult preProcessed = runMetadataPreProcessor();
    if (tnFailed(preProcessed)) {
        threadLog(3, L"External plugin failure - aborting transfer");
        // The pause is cut short by a stop, so a teardown does not have to sit it out.
        m_stopEvent->wait(engineDelays::kPreProcessorFailurePause.get());
        m_parseResult = preProcessed;
        // The result is stored before the event is set, so whoever wakes on the event reads the
        // final value. parseSource keeps the same order.
        m_parseDoneEvent->set();
        return;
    }
    parseSource(calls);
    // This wait has no time limit: after the parse, failed or not, the thread stays here until the
    // writer is configured or the reader is stopped. Index 1 is the writer's event, so a stop
    // skips the reading but still goes through endParseAndRead.
    const auto woke = halvex::platform::waitForAny({m_stopEvent.get(), m_writerConfiguredEvent.get()}, std::nullopt);
    if (woke.signalled() && woke.index == 1) readLoop(calls);
    endParseAndRead(calls);
}

// Turns the exceptions caught below into a result code, so that the waiter is released on those
// paths too. An exception that carries a code which is not a failure is reported as TN_E_FAIL;
// otherwise a failed parse could pass for a good one.
void CReader::parseSource(ReaderThread::PluginCalls& calls) {
    tnResult result = TN_E_FAIL;
    try {
        result = connectAndParse(calls);
    } catch (const tnParseException& e) {
        threadLog(3, L"CReader Thread parse - caught parse exception (%s)", e.message());
        threadLog(7, L"Previous exception location: %s (line %d)", e.file(), e.line());
        result = tnFailed(e.code()) ? e.code() : TN_E_FAIL;
    } catch (const tnException& e) {
        threadLog(3, L"CReader Thread parse - caught exception (%s)", e.message());
        threadLog(7, L"Previous exception location: %s (line %d)", e.file(), e.line());
        result = tnFailed(e.code()) ? e.code() : TN_E_FAIL;
    } catch (const std::exception&) {
        result = TN_E_FAIL;
    }
    m_parseResult = result;
    m_parseDoneEvent->set();
}

// Counts the files first: a list of three gives 3, a lone file name 1, neither 0. Buffers handed
// in by the caller are used only when their number matches that count, because the parser gets the
// buffers as one per file.
tnResult CReader::connectAndParse(ReaderThread::PluginCalls& calls) {
    const std::size_t files =
        !m_source.fileList.empty() ? m_source.fileList.size() : (m_source.file.str().empty() ? 0 : 1);
    tnEPIReader::Buffers buffers;
    if (m_fileBuffers.size() == files) {
        buffers.assign(m_fileBuffers.begin(), m_fileBuffers.end());
    } else {
        const std::wstring attributes = m_source.serverAttributes.str();
        const auto readBufferKB = ServerAttributes::GetReadBufferSize(attributes);
        for (std::size_t i = 0; i < files; ++i) {
            auto buffer = std::make_shared<tnEssenceFileBuffer>(0);
            if (readBufferKB.isSet() && readBufferKB.get() >= static_cast<int>(kMinReadBufferKB) &&
                readBufferKB.get() <= static_cast<int>(kMaxReadBufferKB)) {
                buffer->setReadBufferSize(static_cast<std::uint32_t>(readBufferKB.get()) * 1024);
            }
            buffers.push_back(buffer);
        }
        if (ServerAttributes::GetReadNonOverlapped(attributes))
            threadLog(6, L"Server attribute setting read to be non-overlapped");
    }
    // This thread's calls into the source reader go through calls.run. Keep new ones there as
    // well: stopThreads asks abandonIfInPlugin whether the thread is inside the plug-in before it
    // decides to wait without limit.
    const tnResult connected = calls.run([&] { return m_sourceReader->connectToSource(m_source); });
    if (tnFailed(connected)) {
        threadLog(3, L"Failed to connect to source file server, unable to read source file");
        return connected;
    }
    for (const auto& buffer : buffers) buffer->setMode(IEssenceBuffer::kModeSmallReads);
    const tnResult parsed = calls.run([&] { return m_sourceReader->parse(m_source, *m_info, buffers); });
    // The mode goes back to ordinary reads whatever code parse returned, since the same buffers
    // serve the frame reads that follow.
    for (const auto& buffer : buffers) buffer->setMode(IEssenceBuffer::kModeReads);
    return parsed;
}

// Sizes one buffer for the largest of the input samplings, so a clip that changes sampling midway
// still fits. Empty samplings are passed over, and the floor of 1 keeps zero from reaching the
// rounding.
std::uint32_t CReader::inputFrameCapacity() const {
    std::uint32_t largest = 0;
    for (const tnVS& sampling : m_inputSamplings) {
        if (!sampling.empty())
            largest = std::max(largest, tnVideoSamplingHelper::maxFrameBytesOrZero(sampling, m_frameRate));
    }
    return VideoTransferBuffer::roundedCapacity(std::max<std::uint32_t>(largest, 1));
}

tnResult CReader::readVideo(ReaderThread::PluginCalls& calls, std::uint32_t frame,
                            std::shared_ptr<VideoTransferBuffer>& buffer, std::uint32_t& reportedLength) {
    // Worked out once for each run of readLoop, which sets it back to 0 at its start.
    if (m_readCapacity == 0) m_readCapacity = inputFrameCapacity();
    // Each frame gets a buffer of its own, because the one before may still be held by the cache
    // or by a codec.
    buffer = std::make_shared<VideoTransferBuffer>(m_readCapacity, 0);
    std::uint32_t length = 0;
    reportedLength = 0;
    tnFrameInfo information;
    // Only a frame that goes to the writer as it is may stay in its file.
    information.rangeWanted = m_frameRangesAccepted && !m_imxStraight && !m_videoDecoder;
    information.rangeHeadBytes = m_frameRangeHeadBytes;
    const tnResult status = calls.run(
        [&] { return m_sourceReader->readVideoFrame(frame, buffer->data(), &length, &reportedLength, &information); });
    // The reported length is cut to the capacity, so later users of the buffer do not run past its
    // end.
    buffer->setLength(std::min(length, buffer->capacity()));
    if (information.rangeDescriptor >= 0) {
        // Here length counts the whole frame, and only the part outside the range is in memory:
        // with a length of 1000000 and a range of 995904, the buffer holds 4096 bytes. The
        // subtraction is unsigned, so the range must not be longer than the frame.
        buffer->setLength(length - information.rangeLength);
        buffer->setSourceRange(m_frameSources.range(information.rangeDescriptor, information.rangeFile,
                                                    information.rangeOffset, information.rangeLength));
    }
    // A clip's frames share its sampling while it stays the same.
    if (!m_frameSampling || !sameSampling(*m_frameSampling, information.sampling))
        m_frameSampling = std::make_shared<const tnVS>(std::move(information.sampling));
    buffer->shareSampling(m_frameSampling);
    // The source's mode change (1 transcode, 2 pass through) is the change
    // mark the switching reads.
    if (information.mode != 0) buffer->editSampling().setChangeMark(static_cast<std::int32_t>(information.mode));
    return status;
}

// Called for failures and the end of the stream as well as for a first frame, so a waiter is never
// left hanging. The flag therefore means that the wait is over, not that a frame is in the cache.
void CReader::setFirstFrameReady() {
    m_firstFrameReady = true;
    m_firstFrameEvent->set();
}

// Each pass reads one video frame and, unless it was a pre-charge or post-charge, the audio and
// auxiliary data due at that number. Only normal frames advance n, so extra frames repeat the
// number they were read at. Whatever ends the loop is left in s, and the lines after the loop turn
// it into the end of stream the writer sees.
void CReader::readLoop(ReaderThread::PluginCalls& calls) {
    m_parseResult = 0;
    std::uint32_t n = 0;
    tnResult s = TN_S_OK;
    // Set once the counted frames are done and extra frames are being read past the end. From then
    // on a read that fails no longer fails the transfer.
    bool tail = false;
    std::uint32_t tailCount = 0;
    std::uint32_t preCharges = 0;
    std::uint32_t postCharges = 0;
    std::uint32_t normal = 0;
    std::uint32_t videoReads = 0;
    std::shared_ptr<const tnVS> lastSampling;
    m_readCapacity = 0;
    m_frameSampling.reset();
    for (;;) {
        bool pre = false;
        bool post = false;
        try {
            if (m_hasVideo) {
                std::shared_ptr<VideoTransferBuffer> buffer;
                std::uint32_t reported = 0;
                const auto started = std::chrono::steady_clock::now();
                s = readVideo(calls, n, buffer, reported);
                ++videoReads;
                const std::uint32_t took = elapsedMs(started);
                const std::uint32_t slow = m_growing ? kSlowGrowingReadMs : kSlowReadMs;
                if (took > slow) threadLog(4, L"Read video frame (%d) took > %d secs to complete", n, slow / 1000);
                if (!m_durationGiven) {
                    // Only a source that grows lengthens the transfer: the
                    // length a read reports may be its clip's, which is never
                    // more than the whole source's.
                    if (reported > m_length) {
                        m_growing = true;
                        m_length = reported;
                    }
                    if (s == TN_S_OK && m_growing && !m_recordingStopped) {
                        m_recordingStopped = true;
                        threadLog(6, L"recording stopped at : %d", n);
                    }
                }
                // With a length of 100, an end at frame 40 is a short source and an end at frame
                // 100 is normal. An end at frame 0 is short even when the length is unknown. In
                // the tail an end is expected, and is handled just below.
                if (s == kEndOfData && !tail &&
                    ((n < m_length && m_length != tnBaseComposition::kUnknownDuration) || n == 0)) {
                    // The source said it holds more (or anything at all): a
                    // rewrap of what was there would pass for the movie. A
                    // stream whose length is not known ends where it ends.
                    threadLog(3, L"Source ended at frame %d of %d", n, m_length.load());
                    s = tnEssenceFile::kSourceShort;
                }
                if (!tail) {
                    pre = s == TN_S_PRECHARGE || s == TN_S_PRECHARGE_H264;
                } else if (s != TN_S_OK && s != TN_S_POSTCHARGE) {
                    // A tail frame that could not be read becomes an empty placeholder with its
                    // own status. Its range is dropped too, or bytes of the failed read could
                    // still be fetched from the file.
                    s = TN_S_POSTCHARGE_NOT_READ;
                    buffer->setSourceRange(nullptr);
                    buffer->setLength(0);
                } else {
                    s = TN_S_POSTCHARGE;
                }
                post = s == TN_S_POSTCHARGE || s == TN_S_POSTCHARGE_NOT_READ;
                // Must come before the range check and the cache write, since it may bring in or
                // remove the decoder both depend on. A placeholder is left out, as there is no
                // frame behind its sampling.
                if (s != TN_S_POSTCHARGE_NOT_READ) switchTranscoding(n, buffer->sharedSampling());
                // A frame read as a range before transcoding switched on is
                // decoded from its bytes.
                if (buffer->sourceRange() && m_videoDecoder && !buffer->loadSourceBytes()) s = TN_E_READ;
                lastSampling = buffer->sharedSampling();
                // Without a transcode, plain frames, H.264 pre-charges and post-charges that were
                // read are cached. With both codecs present every status is cached, so
                // placeholders and end codes reach the decoder in frame order.
                if (s == TN_S_OK || (m_videoDecoder && m_videoEncoder) || (tail && s == TN_S_POSTCHARGE) ||
                    s == TN_S_PRECHARGE_H264) {
                    const tnResult put = m_videoCache->write(static_cast<std::int32_t>(n), s, buffer);
                    // A refused write replaces the read's own status, so a closed cache ends the
                    // loop even when the read went well.
                    if (tnFailed(put)) s = put;
                }
                if (endsStream(s)) {
                    setFirstFrameReady();
                    break;
                }
            }
            // Extra frames do not move n, so reading audio or data for them would fetch the same
            // position twice.
            if (!pre && !post) {
                if (m_audioTracks != 0 && n % m_audioFramesPerRead == 0) {
                    std::uint32_t frames = m_audioFramesPerRead;
                    // The last read is cut to what is left: with 25 frames a read and a length of
                    // 110, the read at frame 100 asks for 10. While the source grows its length is
                    // not final, and the full count is asked for.
                    if (!m_growing && !tail) frames = std::min(frames, m_length > n ? m_length - n : 0);
                    auto audio = std::make_shared<AudioTransferBuffer>(audioReadCapacity(), 0);
                    std::uint32_t bytes = 0;
                    const auto started = std::chrono::steady_clock::now();
                    const tnResult read = calls.run([&] {
                        return m_sourceReader->readAudio(n, frames, audio->data(), &bytes,
                                                         audio->chunkInformation().entries());
                    });
                    const std::uint32_t slow = m_growing ? kSlowGrowingReadMs : kSlowReadMs;
                    if (elapsedMs(started) > slow)
                        threadLog(4, L"Read audio frame took > %d secs to complete", slow / 1000);
                    audio->setLength(std::min(bytes, audio->capacity()));
                    // The read's status is written along with the buffer, so the end of the audio
                    // reaches its reader in order. A failure of the write outranks it.
                    tnResult put = m_audioCache->write(static_cast<std::int32_t>(n), read, audio);
                    const tnResult status = tnFailed(put) ? put : read;
                    if (endsStream(status)) {
                        s = status;
                        setFirstFrameReady();
                        break;
                    }
                }
                if (m_hasAuxData) {
                    auto data = std::make_shared<TransferBuffer>(m_auxBytes, m_auxBytes);
                    std::uint32_t length = m_auxBytes;
                    // The data is read even when m_writeAuxData is off, so its status can end the
                    // stream in either case.
                    tnResult status = calls.run([&] { return m_sourceReader->readData(n, data->data(), &length); });
                    data->setLength(std::min(length, m_auxBytes));
                    if (m_writeAuxData) {
                        const tnResult put = m_auxDataCache->write(static_cast<std::int32_t>(n), status, data);
                        if (tnFailed(put)) status = put;
                    }
                    if (endsStream(status)) {
                        s = status;
                        setFirstFrameReady();
                        break;
                    }
                }
            }
        } catch (const tnException& e) {
            // A transcode that cannot start or switch ends the stream with
            // its code, so the writer learns it in frame order.
            threadLog(3, L"Reader failed at frame %d: \"%s\" (error 0x%08x) at %s (%d)", n, e.message(),
                      static_cast<std::uint32_t>(e.code()), e.file(), e.line());
            s = tnFailed(e.code()) ? e.code() : TN_E_FAIL;
            setFirstFrameReady();
            break;
        }
        if (pre) {
            ++preCharges;
        } else if (post) {
            ++postCharges;
        } else {
            ++normal;
            // A pre-charge does not count as the first frame; only a normal frame, or the end of
            // the stream, releases the waiter.
            if (!m_firstFrameReady) setFirstFrameReady();
            ++n;
        }
        // A known length of 100 reads frames 0 to 99 and drops through when n reaches 100. A
        // growing source keeps going until a read ends the stream.
        if (!tail && (m_growing || n < m_length)) continue;
        // Only a sampling with a GOP longer than 1 gets a tail. Without video there is no last
        // sampling, and the loop ends at once.
        const std::uint32_t tailLength =
            lastSampling && lastSampling->getInt(tnAttributeKeys::kMpegMaxGopLength, 1) > 1 ? kLongGopTail : 0;
        if (tailCount < tailLength) {
            ++tailCount;
            tail = true;
            continue;
        }
        break;
    }
    // Covers a loop that ended without a normal frame, for example one that gave only
    // post-charges.
    setFirstFrameReady();
    threadLog(7, L"P&R - %d frames, %d pre-charge, %d post-charge", normal, preCharges, postCharges);
    // A closed cache comes from the receiving side, not from the source, so it is passed on as an
    // ordinary end of data and not reported as a read error.
    const bool failed = tnFailed(s) && s != CReaderFrameCache::kCacheClosed;
    if (failed) {
        threadLog(3, L"P&R - Exiting with error [0x%x] on frame %d", static_cast<std::uint32_t>(s), n);
    } else {
        threadLog(7, L"P&R - Passing on EOF for frame number %d", n);
    }
    stopVideoTranscode();
    passEndOfStream(failed ? s : kEndOfData, n);
    if (failed) {
        m_parseResult = s;
        threadLog(3, L"Error while reading frames %s", std::wstring(tnErrorStrings::getInstance().getText(s)));
    }
    // Reported after m_parseResult has settled: 0 from the start of the loop, or the failure
    // stored just above.
    tnStatCollector::Singleton().AddStat(kStatTransferStatus, static_cast<std::uint32_t>(m_parseResult.load()));
    tnStatCollector::Singleton().AddStat(kStatFramesTransferred, videoReads);
}

std::uint32_t CReader::audioReadCapacity() const {
    // Room for every sample of the read in the widest form a source gives: an
    // AES3 element of 32 bytes a sample per track, or 4 bytes a channel.
    const std::uint32_t rate = m_info && m_info->sampleRate != 0 ? m_info->sampleRate : 48000;
    const std::uint32_t perSecond = std::max<std::uint32_t>(tnFrameRateHelper::framesPerSecond(m_frameRate), 1);
    // At 48000 Hz and 25 frames a second a frame gets 1922 samples, two more than the quotient to
    // cover what the division drops. One frame of 2 tracks and 2 channels then needs 1922 * 72 =
    // 138384 bytes, unless m_audioBytesPerRead is larger.
    const std::uint64_t samples = std::uint64_t{m_audioFramesPerRead} * (rate / perSecond + 2);
    const std::uint64_t perSample = 32ULL * std::max<std::uint32_t>(m_audioTracks, 1) + 4ULL * m_audioChannels;
    const std::uint64_t bytes = std::max<std::uint64_t>(samples * perSample, m_audioBytesPerRead);
    // The sums are done in 64 bits and capped at the largest signed 32-bit value, so a big product
    // is cut down and does not wrap to a small buffer.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0x7FFFFFFF));
}

void CReader::endParseAndRead(ReaderThread::PluginCalls& calls) {
    calls.run([&] { return m_sourceReader->clearCaches(); });
    // The writer may still be taking frames from the caches, so they are left alone until it has
    // finished or the reader is stopped.
    halvex::platform::waitForAny({m_writerFinishedEvent.get(), m_stopEvent.get()}, std::nullopt);
    // The codec threads end at the stop (flushing into their caches): a cache
    // is not cleared under one that has not.
    std::vector<halvex::platform::Waitable*> codecEnds;
    for (const auto* thread :
         {&m_videoDecoderThread, &m_videoEncoderThread, &m_audioDecoderThread, &m_audioEncoderThread}) {
        if ((*thread)->exists()) codecEnds.push_back((*thread)->ended());
    }
    if (codecEnds.empty() ||
        halvex::platform::waitForAll(codecEnds, engineDelays::kReaderCodecEndWait.get()).signalled()) {
        threadLog(7, L"Reader clearing caches");
        for (const auto& cache : {m_inputVideoCache, m_transferVideoCache, m_outputVideoCache, m_inputAudioCache,
                                  m_transferAudioCache, m_outputAudioCache, m_auxDataCache}) {
            cache->clear();
        }
    } else {
        threadLog(7, L"Reader leaves its caches to its codec threads");
    }
    threadLog(7, L"Parse and Cache Thread: Waiting to end");
    // The source is released only after the stop, because stopThreads stores m_releaseSuccess
    // before it sets this event. The thread may already have woken on the same event twice, so it
    // has to stay signalled once set.
    m_stopEvent->wait();
    const bool success = m_releaseSuccess;
    calls.run([&] { return m_sourceReader->release(success); });
    threadLog(7, L"Terminating Parse and Cache Thread");
}

void CReader::writerFinished() {
    // The event is made by startParseAndRead, so a call before that does nothing.
    if (m_writerFinishedEvent) m_writerFinishedEvent->set();
}

// Runs once, and only if the reading thread was started. It signals every stop, then waits in
// rounds, and last deals with threads that have not ended. The order matters: codec threads can be
// judged finished only when the reading thread can no longer start new ones.
void CReader::stopThreads(bool success) {
    if (!m_readThreadStarted || m_threadsStopped) return;
    m_threadsStopped = true;
    threadLog(7, L"Reader cleaning up threads");
    m_releaseSuccess = success;
    m_stopEvent->set();
    {
        // The reading thread may be replacing a codec and its stop event.
        std::lock_guard hold(m_codecLock);
        m_videoDecoderStopEvent->set();
        m_videoEncoderStopEvent->set();
        // The abort event is set only for a failed transfer; after a success the codec threads get
        // just their stop.
        if (!success) m_abortEvent->set();
    }
    // The reading thread is waited for first: until it has ended it may start
    // and stop codec threads; after that they stay as they are.
    auto codecThreads = [this] {
        // Built afresh at each call, because the reading thread may have replaced a codec or
        // retired a thread since the last one. Retired threads are waited for like the current
        // ones.
        std::vector<ReaderThread*> threads{m_videoDecoderThread.get(), m_videoEncoderThread.get(),
                                           m_audioDecoderThread.get(), m_audioEncoderThread.get()};
        for (const auto& retired : m_retiredThreads) threads.push_back(retired.get());
        return threads;
    };
    bool allEnded = false;
    for (int round = 1; round <= kReaderTeardownRounds && !allEnded; ++round) {
        // One deadline covers the whole round: the codec threads get only the time the reading
        // thread left over, and left() stops at zero when it has used it all.
        const auto deadline = std::chrono::steady_clock::now() + engineDelays::kReaderTeardownStep.get();
        auto left = [&deadline] {
            return std::max(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                std::chrono::milliseconds(0));
        };
        if (m_readThread.exists() && !m_readThread.waitAndCollect(left())) {
            threadLog(3, L"Problem tearing down threads ...(after waiting %d seconds)", 15 * round);
            // The codec threads are not looked at in this round, since their list may still
            // change.
            continue;
        }
        std::vector<halvex::platform::Waitable*> ends;
        for (ReaderThread* thread : codecThreads()) {
            if (thread->exists()) ends.push_back(thread->ended());
        }
        allEnded = ends.empty() || halvex::platform::waitForAll(ends, left()).signalled();
        if (!allEnded) threadLog(3, L"Problem tearing down threads ...(after waiting %d seconds)", 15 * round);
    }
    if (!allEnded) {
        threadLog(3, L"Problem tearing down threads ...abandoning process");
        if (m_readThread.exists() && !m_readThread.abandonIfInPlugin()) {
            // Outside the plug-in every wait of the reading thread watches the
            // stop event: it is ending.
            threadLog(4, L"Waiting for %s to end", m_readThread.name());
            // This wait has no limit, which holds only while each wait outside the plug-in also
            // watches the stop event. A new wait in the reading thread that does not would hang
            // the teardown here.
            m_readThread.ended()->wait();
        }
    }
    m_readThread.collect();
    for (ReaderThread* thread : codecThreads()) {
        if (thread->collect()) continue;
        // A codec thread owns what it touches: it runs on safely, and takes
        // nothing more from its input.
        for (const auto& run : {m_videoDecoder, m_videoEncoder, m_audioDecoder, m_audioEncoder}) {
            if (run) run->retired = true;
        }
        thread->abandon();
    }
}

// Only the first call counts, so a later one cannot change the success flag. Once the reading
// thread has been started the source reader is not released from here: that call sits in
// endParseAndRead, on the thread that used it. Without a thread it is released directly, if there
// is one.
void CReader::release(bool success) {
    if (m_released) return;
    m_released = true;
    if (m_readThreadStarted) {
        stopThreads(success);
        return;
    }
    if (m_sourceReader) m_sourceReader->release(success);
}
