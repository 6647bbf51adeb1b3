// Transcoding in the engine's reader: the codec threads every decoder and
// encoder runs on, the frame-by-frame switching of video transcoding, the end
// of the stream, and the source's external metadata pre-processor.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "CDecoderEncoderDV.h"
#include "CDecoderEncoderProRes.h"
#include "CEncoderH264.h"
#include "CEncoderMPEGVideo.h"
#include "CEncoderUpscaling.h"
#include "CReader.h"
#include "CodecRun.h"
#include "DecoderFactory.h"
#include "Delays.h"
#include "EncoderFactory.h"
#include "EngineDelays.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "Waitable.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnExternalPluginHelper.h"
#include "tnFrameStatus.h"
#include "tnLogModule.h"
#include "tnPath.h"
#include "tnVideoSamplingHelper.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;
namespace keys = tnAttributeKeys;

namespace {

// How many waits in a row stopVideoTranscode allows without a new encoded frame before it gives
// the encoder thread up; a new frame sets the count back to 15.
constexpr int kEncoderStopSteps = 15;
// How many waits synchroniseTranscodeInput allows for the input cache to empty; it throws after
// wait 150 unless a stop or abort was signalled.
constexpr int kTranscodeSyncSteps = 150;
// Frames the reading thread may run ahead of what the video encoder holds,
// so that a slow read or decode does not leave the encoder without pictures;
// each may wait as a decoded picture, so more only costs memory.
constexpr std::uint32_t kFramesAheadOfEncoder = 8;
// The plugin type runMetadataPreProcessor runs, and the one it gives the entry it adds; it passes
// over entries of other types.
constexpr std::int32_t kPreProcessor = 1;
constexpr std::uint32_t kPreProcessorTimeoutSecs = 10;

template <typename... Args>
void transcodeLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

// A failed step of a codec thread, with where it failed.
struct CodecFailure {
    // TN_S_OK here means no failure so far: codecThread keeps one CodecFailure for its whole run
    // and tests this code after each PassData.
    tnResult code = TN_S_OK;
    std::wstring text;
    std::wstring file;
    int line = 0;
};

// A failure found by the codec thread itself, at the line that found it.
CodecFailure failureHere(tnResult code, const wchar_t* text, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    return {code, text, tnUtils::Strings::ToWide(site.file()), site.line()};
}

// An exception may carry a code that does not count as a failure. It becomes TN_E_FAIL here,
// because codecThread recognises a failure by applying tnFailed to this code.
CodecFailure failureOf(const tnException& e, const wchar_t* text) {
    return {tnFailed(e.code()) ? e.code() : TN_E_FAIL, text, e.file(), e.line()};
}

void logFailure(const std::wstring& name, const wchar_t* what, const CodecFailure& failure) {
    transcodeLog(3, L"%s failed to %s (%s, error 0x%08x) at %s, line %d", name, what, failure.text,
                 static_cast<std::uint32_t>(failure.code), failure.file, failure.line);
}

// After an entry with one of these four statuses codecThread keeps its frame number, so the next
// read asks for the same frame again.
bool staysOnFrame(tnResult status) {
    return status == TN_S_PRECHARGE || status == TN_S_PRECHARGE_H264 || status == TN_S_POSTCHARGE ||
           status == TN_S_POSTCHARGE_NOT_READ;
}

// The body of every codec thread: the codec fed from its input cache until
// the end of the stream, an error, or its stop.
void codecThread(const std::wstring& name, const std::shared_ptr<CodecRun>& run, std::uint32_t firstFrame) {
    // The reference is taken once, when the thread starts, so the codec inside a run must not be
    // replaced after that. The shared run keeps the codec alive even when the reader has dropped
    // its own pointer.
    IDecoderEncoder& codec = *run->codec;
    transcodeLog(6, L"Transcoding: %s starting", name);
    tnResult initialised = TN_S_OK;
    CodecFailure failure;
    try {
        // Initialise can report a failure by its result or by throwing. Both ways leave a failed
        // code in initialised and the details in failure, so one branch below handles them.
        initialised = codec.Initialise();
        if (tnFailed(initialised)) failure = failureHere(initialised, L"Initialise failed");
    } catch (const tnException& e) {
        failure = failureOf(e, L"Initialise failed");
        initialised = failure.code;
    }
    if (tnFailed(initialised)) {
        logFailure(name, L"initialise", failure);
        // The failure goes into the output cache under the first frame's number, where the reader
        // of that cache finds it instead of a picture. Start has not run yet, so the thread leaves
        // without Flush, Stop or Uninitialise.
        codec.getOutputCache()->write(static_cast<std::int32_t>(firstFrame), initialised, nullptr);
        return;
    }
    codec.Start();
    std::uint32_t frame = firstFrame;
    // Remembers whether the last PassData reported its output complete, which makes the postcharge
    // entries that follow superfluous.
    bool lastOutputComplete = false;
    bool seenEnd = false;
    tnResult s = TN_S_OK;
    CReaderFrameCache& input = *run->input;
    for (;;) {
        // The shared pointer keeps the event alive during the wait, even if the cache drops it
        // meanwhile.
        const std::shared_ptr<Event> data = input.heldDataEvent();
        // A cleared input, or a codec the reader stopped waiting for, ends
        // like a stop.
        if (!data || run->retired) break;
        // The wait has no time limit, so stop and quit must be in the list for the thread to end
        // while no data arrives. Index 0 is the data event; another index ends the loop, and s
        // then still holds the status of the last entry read.
        const auto woke = halvex::platform::waitForAny({data.get(), run->stop.get(), run->quit.get()}, std::nullopt);
        if (!woke.signalled() || woke.index != 0 || run->retired) break;
        tnResult status = TN_S_OK;
        tnResult result = TN_S_OK;
        std::shared_ptr<TransferBuffer> buffer;
        try {
            buffer = input.read(static_cast<std::int32_t>(frame), status, result);
        } catch (const tnException& e) {
            failure = failureOf(e, L"read failed");
            logFailure(name, L"read", failure);
            result = failure.code;
        }
        // A failed read outranks the status stored with the entry, so s holds the one value that
        // the rest of the pass, and the code after the loop, go by.
        s = tnFailed(result) ? result : status;
        // The end of the stream is tested before tnFailed, so that it takes the route through
        // seenEnd and is not handled as an error.
        if (s == CReader::kEndOfData) {
            transcodeLog(7, L"%s seen EOF (f=%d)", name, frame);
            seenEnd = true;
            break;
        }
        // Postcharge entries are dropped once the codec has said its output is complete. The frame
        // number stays as it is, and lastOutputComplete too, so a whole run of them is skipped.
        if ((s == TN_S_POSTCHARGE || s == TN_S_POSTCHARGE_NOT_READ) && lastOutputComplete) continue;
        if (tnFailed(s)) break;
        tnResult passed = TN_S_OK;
        try {
            // A read that succeeds but brings no buffer is treated as a cache timeout, since there
            // is nothing to hand to the codec.
            if (!buffer) {
                failure = failureHere(CReader::kCacheTimeout, L"Source Buffer empty");
            } else {
                // The codec gets the entry's status with the buffer, so it must be set before
                // PassData.
                buffer->setFrameStatus(s);
                passed = codec.PassData(buffer);
                if (tnFailed(passed)) failure = failureHere(passed, L"PassData failed");
            }
        } catch (const tnException& e) {
            failure = failureOf(e, L"PassData failed");
        }
        // The three ways to fail above, no buffer, a failed result and an exception, meet here.
        // Copying the code to s makes the part after the loop write it to the output cache.
        if (tnFailed(failure.code)) {
            logFailure(name, L"pass data", failure);
            s = failure.code;
            break;
        }
        lastOutputComplete = passed == TN_S_DECODER_OUTPUT_COMPLETE;
        // The frame number moves on by a whole cache entry, and by at least one, so a cache that
        // reports 0 frames per entry cannot hold the loop on one frame. With one frame per entry,
        // frame 10 is followed by 11; after a precharge entry it stays 10.
        if (!staysOnFrame(s)) frame += std::max<std::uint32_t>(input.framesPerEntry(), 1);
    }
    try {
        // Flush comes after each way out of the loop and before the end status is written, so that
        // pictures the codec still holds can reach the output ahead of that status.
        codec.Flush(1);
    } catch (const tnException& e) {
        logFailure(name, L"flush", failureOf(e, L"Flush failed"));
    }
    // A retired codec must not write its end: the decoder that replaces it writes to the same
    // transfer cache, and the end would land in the middle of the new decoder's pictures. After
    // quit nothing is written either. After a plain stop s is normally no failure and seenEnd is
    // false, so the output gets no end mark.
    if (!run->quit->isSignalled() && !run->retired) {
        IOutputFrameCache& output = *codec.getOutputCache();
        if (tnFailed(s)) {
            // This is how an error travels down the chain: the decoder's thread writes it to the
            // transfer cache, and the encoder's thread reads it there and writes it to its own
            // output in the same way.
            output.write(static_cast<std::int32_t>(frame), s, nullptr);
        } else if (seenEnd) {
            output.write(static_cast<std::int32_t>(frame), CReader::kEndOfData, nullptr);
        }
    }
    codec.Stop();
    try {
        codec.Uninitialise();
    } catch (const tnException& e) {
        logFailure(name, L"uninitialise", failureOf(e, L"Uninitialise failed"));
    }
    transcodeLog(6, L"Transcoding: %s stopping", name);
}

std::uint32_t largestOf(const std::vector<tnVS>& samplings, std::uint32_t (*bytesOf)(const tnVS&, EFrameRate),
                        EFrameRate rate) {
    std::uint32_t largest = 0;
    for (const tnVS& sampling : samplings) {
        // Empty samplings are left out, and the result is 0 when nothing else is in the list.
        if (!sampling.empty()) largest = std::max(largest, bytesOf(sampling, rate));
    }
    return largest;
}

// The unused rate parameter gives this function the signature largestOf expects. A sampling whose
// size cannot be worked out counts as 0, so it does not keep the others from setting the largest
// size.
std::uint32_t uncompressedBytes(const tnVS& sampling, EFrameRate) {
    try {
        return sampling.uncompressedFrameBytes();
    } catch (const tnException&) {
        return 0;
    }
}

// The running system's temporary folder in the system's form.
std::wstring temporaryFolder() {
    std::error_code error;
    std::wstring native = std::filesystem::temp_directory_path(error).wstring();
    // The fallback also guarantees that native is not empty, which the call of back() below needs.
    if (error || native.empty()) native = L"/tmp";
    std::replace(native.begin(), native.end(), L'/', L'\\');
    // The closing separator lets a caller append a folder name directly: "/tmp" becomes "\tmp\".
    if (native.back() != L'\\') native += L'\\';
    return native;
}

}  // namespace

std::shared_ptr<CodecRun> CReader::makeCodecRun(std::unique_ptr<IDecoderEncoder> codec,
                                                std::shared_ptr<CReaderFrameCache> input,
                                                std::shared_ptr<CReaderFrameCache> output, std::shared_ptr<Event> stop,
                                                std::shared_ptr<Event> quit) const {
    // The run shares ownership of the caches and events. The codecs are given raw pointers to
    // them, so a retired thread can go on using them only because its run still holds them after
    // the reader has made new ones.
    auto run = std::make_shared<CodecRun>();
    run->input = std::move(input);
    run->output = std::move(output);
    run->readerStop = m_stopEvent;
    run->stop = std::move(stop);
    run->quit = std::move(quit);
    run->codec = std::move(codec);
    return run;
}

bool CReader::startCodecThread(ReaderThread& thread, const std::wstring& name, const std::shared_ptr<CodecRun>& run,
                               std::uint32_t firstFrame) {
    // The thread of a codec that was stopped before is collected first.
    if (thread.exists() && !thread.collect()) thread.abandon();
    return thread.start(name,
                        [name, run, firstFrame](ReaderThread::PluginCalls&) { codecThread(name, run, firstFrame); });
}

void CReader::switchTranscoding(std::uint32_t frame, const std::shared_ptr<const tnVS>& shared) {
    const tnVS& sampling = *shared;
    // Mark 1 calls for transcoding whatever the output accepts, and mark 2 lets needsTranscode
    // decide between on and off. Other marks leave only the check at the end of the method, which
    // can turn transcoding on but not off.
    const std::int32_t mark = sampling.changeMark();
    // Taken before turnOn can change the codecs, and true only if both of them exist.
    const bool transcoding = m_videoDecoder && m_videoEncoder;
    auto turnOn = [&] {
        // With either codec missing the whole chain is built anew. With both running, a changed
        // sampling replaces only the decoder; the encoder keeps running, since it works on decoded
        // pictures and the output sampling stays the same.
        if (!(m_videoDecoder && m_videoEncoder)) {
            transcodeLog(7, L"%s", L"Reader switching transcoding on at frame " + std::to_wstring(frame));
            startVideoTranscode(frame, sampling);
        } else if (!(static_cast<const tnAttributes&>(sampling) == m_decodeSampling)) {
            stopVideoDecoder();
            switchVideoDecoder(frame, sampling);
        }
    };
    if (mark == 1) {
        turnOn();
    } else if (mark == 2) {
        if (needsTranscode(sampling)) {
            turnOn();
        } else if (transcoding) {
            // The frame can go to the output as it is, so the codecs are stopped and
            // stopVideoTranscode points m_videoCache back at the output cache.
            transcodeLog(7, L"%s", L"Reader switching transcoding off at frame " + std::to_wstring(frame));
            stopVideoTranscode();
        }
        // Waits until the decoder's input cache holds no entries, so that frames from before the
        // change do not mix there with those that follow.
        synchroniseTranscodeInput();
    }
    // Catches a sampling that changed without a mark. The cheap tests come first, so the full
    // comparison is made only while no transcode runs and the sampling differs from the one last
    // given to a decoder.
    if (!(m_videoDecoder && m_videoEncoder) && !(static_cast<const tnAttributes&>(sampling) == m_decodeSampling) &&
        needsTranscodeOnce(shared)) {
        transcodeLog(7, L"%s", L"Reader switching transcoding on at frame " + std::to_wstring(frame));
        startVideoTranscode(frame, sampling);
    }
}

bool CReader::needsTranscodeOnce(const std::shared_ptr<const tnVS>& sampling) {
    // Frames that share a sampling get one answer: the output and the
    // settings it depends on stay as they are for the whole transfer.
    if (sampling != m_checkedSampling) {
        // The comparison is by pointer, not by content. Keeping the shared pointer also prevents
        // another sampling from being created at the same address and getting the old answer.
        m_checkedNeedsTranscode = needsTranscode(*sampling);
        m_checkedSampling = sampling;
    }
    return m_checkedNeedsTranscode;
}

bool CReader::needsTranscode(const tnVS& sampling) const {
    if (m_forceTranscode) return true;
    // Works on a copy whose wildcards make the match ignore attributes that do not call for a
    // transcode: the configuration's default and name and the size of the first frame.
    tnVS copy = sampling;
    copy.set(keys::kConfigDefault, tnAttributes::kWildcardInt);
    copy.set(keys::kConfigName, tnAttributes::kWildcardText);
    copy.set(keys::kFirstFrameSize, tnAttributes::kWildcardText);
    // The GOP length is ignored only when the first input sampling has long GOPs. With a length of
    // 15 there, other lengths pass too; with 1, or no length given, which reads as 1, the
    // sampling's own length has to match the output.
    if (!m_inputSamplings.empty() && m_inputSamplings.front().getInt(keys::kMpegMaxGopLength, 1) > 1)
        copy.set(keys::kMpegMaxGopLength, tnAttributes::kWildcardInt);
    bool matching = m_outputSampling.matches(copy);
    // An H.264 output matches whatever its source: its level is the encoder's.
    if (!matching && m_outputSampling.hasAttribute(keys::kH264Level) &&
        !m_outputSampling.get(keys::kH264Level).isWildcard()) {
        matching = true;
    }
    return !matching;
}

void CReader::startVideoTranscode(std::uint32_t frame, const tnVS& sampling) {
    // Clears away a half that may be left of an earlier chain. It must come before m_videoCache is
    // set below, because it points m_videoCache at the output cache.
    stopVideoTranscode();
    if (!m_transcodeCachesReady) {
        // The caches are set up once per reader and sized for the largest of the input samplings,
        // not just the current one, so that a later change of decoder finds entries big enough.
        // The decoder's input needs room for coded frames, the transfer cache for uncompressed
        // pictures.
        const std::uint32_t coded =
            largestOf(m_inputSamplings, tnVideoSamplingHelper::maxFrameBytesOrZero, m_frameRate);
        const std::uint32_t pictures = largestOf(m_inputSamplings, uncompressedBytes, m_frameRate);
        m_inputVideoCache->initialise(static_cast<std::int32_t>(coded), 1, m_cacheEntries);
        m_transferVideoCache->initialise(static_cast<std::int32_t>(pictures), 1, m_cacheEntries);
        m_transcodeCachesReady = true;
        // Codec threads set a transcode's pace, and a side held for a batch
        // starves them: the reading thread waiting for half the audio cache
        // while the encoder ran dry more than doubled a long-GOP transcode.
        for (const auto& cache : {m_outputVideoCache, m_outputAudioCache, m_auxDataCache})
            cache->setWakeBatch(1, engineDelays::kReaderWakeBatchHold.get());
    }
    // From here the reading thread's video goes to the decoder. The path is input cache, decoder,
    // transfer cache, encoder, output cache.
    m_videoCache = m_inputVideoCache;
    switchVideoDecoder(frame, sampling);
    createVideoEncoder(frame, sampling);
    if (m_outputSampling.hasAttribute(keys::kUpscaling)) {
        // The scaler wraps the finished encoder and takes ownership of it. This has to happen
        // after createVideoEncoder, whose casts need the bare encoder, and before the thread
        // starts, because codecThread keeps a reference to the codec it finds in the run.
        m_videoEncoder->codec =
            std::make_unique<CEncoderUpscaling>(std::move(m_videoEncoder->codec), m_srcAspect, m_outAspect);
    }
    // The sound and data the writer takes beside each video frame wait
    // while the encoder holds pictures: without room for those frames and
    // some more, the reading thread, held by a full audio cache, leaves the
    // encoder without pictures (libx264 holds 36 on 15 processors, beyond
    // the writer's depth of 35).
    const std::uint32_t held = m_videoEncoder->codec->framesHeld();
    // With 36 frames held by the encoder, each of the two caches is asked to grow to 36 + 8 = 44.
    for (const auto& cache : {m_outputAudioCache, m_auxDataCache}) cache->growTo(held + kFramesAheadOfEncoder);
    // The encoder's thread starts last, when codec and caches are final. The decoder's thread is
    // already running by then and may have filled part of the transfer cache.
    if (!startCodecThread(*m_videoEncoderThread, L"Video Encoder", m_videoEncoder, frame))
        TN_THROW(tnException, L"Failed to start video encode thread", TN_E_FAIL);
}

void CReader::switchVideoDecoder(std::uint32_t frame, const tnVS& sampling) {
    // switchTranscoding compares later frames with this sampling to see whether the decoder still
    // fits.
    m_decodeSampling = sampling;
    transcodeLog(7, L"Switching codec");
    // One still here lost its thread: its thread ends it.
    if (m_videoDecoder) retire(m_videoDecoderThread, m_videoDecoder);
    const bool toDv = m_outputSampling.isEqual(keys::kFamily, L"dv");
    IOutputFrameCache* output = m_transferVideoCache.get();
    std::unique_ptr<IDecoderEncoder> decoder =
        m_codecMakers.decoder
            ? m_codecMakers.decoder(sampling, m_frameRate, output, m_videoDecoderStopEvent.get(), m_abortEvent.get(),
                                    toDv)
            : createDecoder(sampling, m_frameRate, output, m_videoDecoderStopEvent.get(), m_abortEvent.get(), toDv);
    // A sampling no decoder can be made for ends the switch here, before a run is stored or a
    // thread started.
    if (!decoder) TN_THROW(tnException, L"Failed to switch video decoder", kDecoderSwitch);
    // The codec and its thread must start from the same frame number; the thread gets it in
    // startCodecThread below.
    decoder->setFrameNumber(static_cast<std::int32_t>(frame));
    // ProRes decodes to the depth the encoder rounds to first, unless the
    // pictures are scaled on their way from the deeper samples.
    if (auto* prores = dynamic_cast<CDecoderProRes*>(decoder.get());
        prores != nullptr && !m_outputSampling.hasAttribute(keys::kUpscaling)) {
        prores->setDepthLimit(encoderFirstDepth(m_outputSampling));
    }
    auto run = makeCodecRun(std::move(decoder), m_inputVideoCache, m_transferVideoCache, m_videoDecoderStopEvent,
                            m_abortEvent);
    {
        // The lock is held only while the pointer is exchanged, not while the codec is made or its
        // thread started.
        std::lock_guard hold(m_codecLock);
        m_videoDecoder = std::move(run);
    }
    if (!startCodecThread(*m_videoDecoderThread, L"Video Decoder", m_videoDecoder, frame))
        TN_THROW(tnException, L"Failed to start video decode thread", TN_E_FAIL);
}

void CReader::createVideoEncoder(std::uint32_t frame, const tnVS& sampling) {
    IOutputFrameCache* output = m_outputVideoCache.get();
    std::unique_ptr<IDecoderEncoder> encoder =
        m_codecMakers.encoder ? m_codecMakers.encoder(m_outputSampling, sampling, m_frameRate, output,
                                                      m_videoEncoderStopEvent.get(), m_abortEvent.get())
                              : createEncoder(m_outputSampling, sampling, m_frameRate, output,
                                              m_videoEncoderStopEvent.get(), m_abortEvent.get());
    if (!encoder) {
        const std::wstring family = m_outputSampling.getString(keys::kFamily, L"Unknown");
        // The family is logged because the exception's text does not name the format that had no
        // encoder.
        transcodeLog(3, L"Failed to create video encoder for transfer (Family = %s)", family);
        TN_THROW(tnException, L"Failed to create video encoder", kNoEncoder);
    }
    // The settings for one kind of encoder are made here by its concrete type, which would no
    // longer be visible once startVideoTranscode has wrapped it for scaling.
    if (auto* mpeg = dynamic_cast<CEncoderMPEGVideo*>(encoder.get())) {
        // The destination's own choices for the streams it stores.
        mpeg->setAspect(m_outAspect);
        mpeg->setOpenGop(ServerAttributes::GetBoolValue(m_destAttributes, L"ENCODE_MPEG2_OPEN_GOP"));
        mpeg->setSuppressUserData(ServerAttributes::GetBoolValue(m_destAttributes, L"SUPPRESS_MPEG2_USER_DATA"));
    }
    if (auto* h264 = dynamic_cast<CEncoderH264*>(encoder.get())) h264->setAspectClass(m_outAspect);
    // A source of unknown aspect leaves the DV encoder the one its sampling's
    // display width gives.
    if (auto* dv = dynamic_cast<CEncoderDV*>(encoder.get()); dv != nullptr && m_outAspect != 0)
        dv->setAspect(m_outAspect);
    encoder->setFrameNumber(static_cast<std::int32_t>(frame));
    // The encoder's thread is not started here: the caller may still wrap the codec, and starts
    // the thread itself afterwards.
    auto run = makeCodecRun(std::move(encoder), m_transferVideoCache, m_outputVideoCache, m_videoEncoderStopEvent,
                            m_abortEvent);
    {
        std::lock_guard hold(m_codecLock);
        m_videoEncoder = std::move(run);
    }
}

void CReader::retire(std::unique_ptr<ReaderThread>& thread, std::shared_ptr<CodecRun>& run) {
    std::lock_guard hold(m_codecLock);
    // Only a thread that cannot be collected yet is set aside; for a finished one it is enough to
    // drop the run. This method takes m_codecLock itself, so callers lock only after it returns.
    if (thread->exists() && !thread->collect()) {
        // Set before the stop event, so that a thread woken by that event already sees it and
        // writes no end to a cache its successor may be using.
        run->retired = true;
        run->stop->set();
        // The thread object moves to the list of retired threads and a new one takes its place, so
        // the next codec can start while the old thread is still ending. That thread's lambda
        // holds the run, so the reset below does not destroy the codec under it.
        m_retiredThreads.push_back(std::move(thread));
        thread = std::make_unique<ReaderThread>();
    }
    run.reset();
}

void CReader::stopVideoDecoder() {
    if (!m_videoDecoder) return;
    m_videoDecoder->stop->set();
    // The wait is bounded: a decoder that does not end in time is retired, and the reader goes on
    // without it.
    if (!m_videoDecoderThread->waitAndCollect(engineDelays::kReaderDecoderStopWait.get())) {
        transcodeLog(3, L"Problem tearing down video decoder thread");
        retire(m_videoDecoderThread, m_videoDecoder);
    }
    std::lock_guard hold(m_codecLock);
    m_videoDecoder.reset();
    // A fresh event: a thread left running keeps the one it was stopped with.
    m_videoDecoderStopEvent = std::make_shared<Event>(ResetMode::Manual);
}

void CReader::stopVideoTranscode() {
    // The decoder goes first because it feeds the encoder; the encoder then has only what is left
    // in the transfer cache to deal with.
    stopVideoDecoder();
    if (m_videoEncoder) {
        m_videoEncoder->stop->set();
        // Progress is measured by the last frame number written to the output cache; written tells
        // whether there was one at all, so a first frame counts as progress too.
        std::int32_t seen = 0;
        bool written = m_outputVideoCache->lastWrittenFrame(seen);
        int budget = kEncoderStopSteps;
        while (!m_videoEncoderThread->waitAndCollect(engineDelays::kReaderEncoderStopStep.get())) {
            std::int32_t now = 0;
            // An encoder that still hands out frames is still draining.
            if (m_outputVideoCache->lastWrittenFrame(now) && (!written || now != seen)) {
                seen = now;
                written = true;
                // If the last frame goes from 100 to 103 during a wait, the count starts again at
                // 15; if it then stays at 103 for 15 waits, the encoder is retired.
                budget = kEncoderStopSteps;
            } else if (--budget == 0) {
                transcodeLog(3, L"Problem tearing down video encoder thread");
                retire(m_videoEncoderThread, m_videoEncoder);
                // The loop must end here, since retire has put an unused thread object in
                // m_videoEncoderThread and reset m_videoEncoder.
                break;
            }
        }
        std::lock_guard hold(m_codecLock);
        m_videoEncoder.reset();
        m_videoEncoderStopEvent = std::make_shared<Event>(ResetMode::Manual);
    }
    // Without codecs the reading thread writes its video straight to the output cache.
    // startVideoTranscode changes this again after calling here.
    m_videoCache = m_outputVideoCache;
}

void CReader::synchroniseTranscodeInput() {
    // Polls the cache, so an empty one returns at once. The wait on the stop and abort events
    // serves as the pause between two looks and ends the method early, without an error, when
    // either is signalled.
    for (int step = 1; m_inputVideoCache->holdsEntries(); ++step) {
        const auto woke = halvex::platform::waitForAny({m_videoEncoderStopEvent.get(), m_abortEvent.get()},
                                                       engineDelays::kReaderTranscodeSyncStep.get());
        if (woke.signalled()) return;
        if (step == kTranscodeSyncSteps)
            TN_THROW(tnException, L"Transcode thread input cache failed to synchronise", kTranscodeSync);
    }
}

void CReader::passEndOfStream(tnResult status, std::uint32_t frame) {
    // The caches' writes wait for room themselves, and for the stop event.
    if (m_hasVideo) m_videoCache->write(static_cast<std::int32_t>(frame), status, nullptr);
    if (m_audioTracks != 0) m_audioCache->write(static_cast<std::int32_t>(frame), status, nullptr);
    // With a transcode running, m_videoCache is the decoder's input, so the status passes through
    // both codec threads and ends them in turn. Waiting for all their ends lets the last frames
    // come out; if time runs out, that is only logged.
    std::vector<halvex::platform::Waitable*> ends;
    for (const auto* thread :
         {&m_videoDecoderThread, &m_videoEncoderThread, &m_audioDecoderThread, &m_audioEncoderThread}) {
        if ((*thread)->exists()) ends.push_back((*thread)->ended());
    }
    if (!ends.empty() && !halvex::platform::waitForAll(ends, engineDelays::kReaderCodecEndWait.get()).signalled())
        transcodeLog(5, L"Problem tearing down transcode threads...");
}

tnResult CReader::runMetadataPreProcessor() {
    std::wstring metadataSource;
    if (ServerAttributes::GetVornMetadataSource(m_source.serverAttributes.str(), metadataSource)) {
        ExternalPlugin plugin;
        plugin.type = static_cast<EPluginType>(kPreProcessor);
        plugin.binary = L"VORNMetadataPreProcessor.exe";
        plugin.initParam = metadataSource;
        plugin.timeoutSecs = kPreProcessorTimeoutSecs;
        // One above the highest key, so the added pre-processor runs after those already listed:
        // keys 1 and 4 give 5, and an empty list gives 1.
        const std::int32_t key = m_source.plugins.empty() ? 1 : m_source.plugins.rbegin()->first + 1;
        m_source.plugins[key] = plugin;
        // With "/tmp" as the system's folder this is "\tmp\VORN_METADATA\".
        m_source.metadataTempPath = temporaryFolder() + L"VORN_METADATA\\";
    }
    bool anyPreProcessor = false;
    for (const auto& entry : m_source.plugins) anyPreProcessor |= entry.second.type == kPreProcessor;
    if (m_source.file.str().empty()) {
        // Only a pre-processor would have needed the file.
        if (!anyPreProcessor) return TN_S_OK;
        transcodeLog(3, L"Calling external with no source file name");
        return TN_E_FAIL;
    }
    tn::ExternalPluginHelper::ExtraArguments extra;
    const std::wstring sourceName = tn::PathSplitter(m_source.file.str(), true).fname();
    // The destination name is passed on only when it differs from the source file's name.
    if (m_destFile != sourceName) extra[L"DEST_FILENAME"] = m_destFile;
    tnResult result = TN_S_OK;
    for (const auto& [key, plugin] : m_source.plugins) {
        if (plugin.type != kPreProcessor) continue;
        tn::ExternalPluginHelper helper(&plugin, L"HalvexEngine");
        if (!m_pluginFolder.empty()) helper.setPluginFolder(m_pluginFolder);
        result = helper.run(m_source.firstFile().str(), extra);
        // The first failure ends the run and is returned; the pre-processors after it are not
        // started. Otherwise the result is that of the last one run, or TN_S_OK if there was none.
        if (tnFailed(result)) break;
    }
    return result;
}
