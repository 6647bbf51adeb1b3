#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CReaderFrameCache.h"
#include "CatalogueRecords.h"
#include "Event.h"
#include "IDecoderEncoder.h"
#include "IReaderClip.h"
#include "ReaderThread.h"
#include "SrvrParam.h"
#include "tnFrameSourceRange.h"
#include "tnMarkers.h"
#include "tnOutputPlacement.h"
#include "tnTimecode.h"
#include "tnTransferCB.h"
#include "tnTransferRunner.h"

class IEssenceBuffer;
class VideoTransferBuffer;
class compositionInfo;
class tnCacheProcessorAudioFormat;
class tnCacheProcessorAudioMatrix;
class tnEPICapabilities;
class tnEPICopyReader;
class tnEPIPluginCache;
class tnEPIReader;
struct CodecRun;

// The engine's reader of one transfer's source. It parses the source through
// the source plug-in on its own "Parser and Reader" thread, decides between a
// straight transfer and a transcode, reads every frame, audio block and data
// entry into its frame caches (through decoder and encoder threads while
// video is transcoded, and through the audio decoder and encoder when the
// audio must be), serves the destination writer from them (IReaderClip), and
// turns the writer's reports into callbacks to the control server.
//
// Flattened: initReadPlugin (or setSourceReader), reportParsing, parse (the
// thread parses, then waits for the writer), addClip, prepForTransfer (the
// decision), the writer's transfer: configureOutput starts the reading,
// getVideoFrame and kin take the frames, writerFinished; release (exactly
// once) ends the threads.
// Copy: setCopyReader, reportParsing, startCopyParse (the "Copy Parser and
// Reader" thread lists the files, then streams copy packets), the copy
// writer's configureDefaultOutput (or configureFileRangeOutput) and
// getCopyData, release.
//
// Threads and what they share: the reading thread fills the caches; the
// writer (transfer control's thread) takes from them and reports; codec
// threads sit between caches and own what they touch (their codec, caches
// and events are shared with them), so a codec thread that outlives teardown
// is left running safely. The reading thread is abandoned at teardown only
// while it is inside a call of the source plug-in, and ends quietly when the
// call returns.
class CReader : public IReaderClip {
public:
    using FileBuffers = std::vector<std::shared_ptr<IEssenceBuffer>>;
    using Event = halvex::platform::Event;

    static constexpr tnResult kMissingParser = TN_E_MISSING_PARSER;
    static constexpr tnResult kReaderCacheStart = TN_E_READER_CACHE_START;
    static constexpr tnResult kCopyNoFiles = TN_E_OMNEON_SOURCE_PARSE;
    static constexpr tnResult kReadPluginMissing = TN_E_READ_PLUGIN_LOAD;
    static constexpr tnResult kAudioOnlyNotAllowed = TN_E_AUDIO_ONLY;
    static constexpr tnResult kMixedSampling = TN_E_MIXED_SAMPLING;
    static constexpr tnResult kVideoTypeMismatch = TN_E_VIDEO_TYPE_MISMATCH;
    static constexpr tnResult kUnsupportedSampleRate = TN_E_AUDIO_SAMPLE_RATE_UNSUPPORTED;
    static constexpr tnResult kAudioSetUp = TN_E_AUDIO_MATRIX_UNSUPPORTED;
    static constexpr tnResult kDecoderSwitch = TN_E_DECODER_SWITCH;
    static constexpr tnResult kNoEncoder = TN_E_CODEC_START;
    static constexpr tnResult kTranscodeSync = TN_E_CACHE_SYNCHRONISE;
    static constexpr tnResult kCacheTimeout = TN_E_READ_CACHE_EMPTY;
    static constexpr tnResult kCancelled = TN_S_CANCELLED;
    static constexpr tnResult kEndOfData = TN_S_RECORDING_FINISHED;
    static constexpr std::uint32_t kCopyEntryBytes = 200000;
    static constexpr std::uint32_t kCopyEntries = 20;
    static constexpr std::uint32_t kCopyRangeEntryBytes = 2048;
    static constexpr std::uint32_t kAuxEntryBytes = 10240;
    // Frames read past the end of a long-GOP source for its last GOP.
    static constexpr std::uint32_t kLongGopTail = 6;

    // The codecs of a transcode, made where the transfer needs them; tests
    // give stand-ins. A maker answers null when it has none for the sampling.
    struct CodecMakers {
        // A video decoder for frames of the sampling, writing to the cache.
        std::function<std::unique_ptr<IDecoderEncoder>(const tnVS& source, EFrameRate rate, IOutputFrameCache* output,
                                                       Event* stop, Event* quit, bool destinationIsDV)>
            decoder;
        // A video encoder to the output sampling from frames of the source
        // sampling; throws tnException TN_E_CODEC_START for a family it lacks.
        std::function<std::unique_ptr<IDecoderEncoder>(const tnVS& output, const tnVS& source, EFrameRate rate,
                                                       IOutputFrameCache* cache, Event* stop, Event* quit)>
            encoder;
    };

    // movieId: the destination movie every callback names.
    CReader(tnEPIPluginCache& pluginCache, std::shared_ptr<CCallback> callback, std::int32_t sourceMovieId,
            std::int32_t movieId);
    // Stops the threads as a failed transfer would.
    ~CReader() override;
    CReader(const CReader&) = delete;
    CReader& operator=(const CReader&) = delete;

    void setSourceReader(std::shared_ptr<tnEPIReader> reader) { m_sourceReader = std::move(reader); }
    void setCopyReader(std::shared_ptr<tnEPICopyReader> copyReader) { m_copyReader = std::move(copyReader); }
    void setCapabilities(std::shared_ptr<tnEPICapabilities> capabilities) { m_capabilities = std::move(capabilities); }
    void setCodecMakers(CodecMakers makers) { m_codecMakers = std::move(makers); }
    // Where the source's external programs come from (the "plugins" folder
    // beside the program unless set).
    void setPluginFolder(std::filesystem::path folder) { m_pluginFolder = std::move(folder); }
    bool hasCopyReader() const { return m_copyReader != nullptr; }
    // The catalogue's start timecode of the source, passed with a new clip.
    void setStartTimecode(std::int32_t startTimecode) { m_startTimecode = static_cast<std::uint32_t>(startTimecode); }
    const std::shared_ptr<tnEPIReader>& sourceReader() const { return m_sourceReader; }

    // Transfer control's operations.
    // Movie progress phase 2 (clip progress state 2 once a clip exists); the
    // answer is kept as a cancellation poll answer.
    tnResult reportParsing();
    // The same for another phase (4: the composition is being written).
    tnResult reportPhase(std::int32_t phase);
    // Starts the "Copy Parser and Reader" thread and waits for its parse
    // (polling cancellation): TN_S_CANCELLED when cancelled, else the parse's result.
    tnResult startCopyParse(const SrvrParam& source, FileBuffers& fileBuffers);
    // The flattened transfer's source: factory interface 1 (the reader) and 0
    // (capabilities) of the server type's plug-in; kReadPluginMissing without
    // a reader.
    tnResult initReadPlugin(const std::wstring& serverType);
    // Starts the "Parser and Reader" thread over the source into info (which
    // must outlive the reader's release) and waits for its parse, polling
    // cancellation: kMissingParser without a source reader, TN_S_CANCELLED when
    // cancelled, else the parse's result, then, with a destination file
    // name, that of the clip's metadata sidecar. The destination's attribute
    // text is kept for the decision and the output set-up.
    tnResult parse(const SrvrParam& source, compositionInfo& info, FileBuffers& fileBuffers,
                   const std::wstring& destFile, const std::wstring& destAttributes);
    // The decision between a straight transfer and a transcode, after the
    // parse: the source checks (tnException for a source that is no fully
    // formed preset, and for an audio-only source the destination refuses),
    // the audio matrix, the length and start, the output sampling. 0, the
    // parse's failure, kMixedSampling, kVideoTypeMismatch (no output type
    // for the source), kUnsupportedSampleRate or the matrix file's failure.
    tnResult prepForTransfer(bool allowMixed);
    // The clip's metadata sidecar ("<name>_TNMD.xml") into info, then
    // deleted when the source says so; 0 when there is none.
    tnResult loadMetadataSidecar(const SrvrParam& source, compositionInfo& info, const std::wstring& name);

    // Callback 422 with the movie, the clip, the flag and the code.
    tnResult reportTransferError(std::int32_t flag, tnResult code);
    // The progress messenger's clip completion for the reader's clip.
    tnResult reportClipComplete(std::int32_t flag, std::int32_t silent);
    // Ends the threads (exactly once, before deletion).
    virtual void release(bool success);
    bool isCancelled();
    // The writer is done with the reader: its reading thread may clear the
    // caches.
    void writerFinished();
    // The source plug-in's host hook (a restore request), with the reader as
    // host; 0 without one.
    tnResult hostHook(const SrvrParam& source, const SrvrParam& restore, EFrameRate rate);

    // IReaderProgress.
    tnResult progressMessage(std::int32_t type, const std::wstring& text, std::uint32_t value, bool flag) override;
    bool isSubClipReader() const override { return false; }

    // IReaderClip. configureOutput throws tnException TN_E_AUDIO_MATRIX_UNSUPPORTED for an
    // audio set-up it cannot serve.
    void configureOutput(std::int32_t minAudioEntryBytes, std::uint32_t audioFramesPerRead, std::int32_t writeAuxData,
                         std::int32_t cacheEntries, std::int32_t audioByteOrder, std::int32_t audioLayout) override;
    void configureDefaultOutput() override;
    void configureFileRangeOutput() override;
    void acceptFrameRanges(std::uint32_t headBytes) override {
        m_frameRangeHeadBytes = headBytes;
        m_frameRangesAccepted = true;
    }
    tnResult copyFileRange(std::uint32_t file, std::uint64_t offset, std::uint32_t length,
                           tnEssence& destination) override;
    tnResult copyVideoFrame(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t length, std::uint32_t& lengthOut,
                            std::uint32_t& frameCount) override;
    tnResult readVideoFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer,
                            std::uint32_t& frameCount) override;
    std::shared_ptr<TransferBuffer> getVideoFrame(std::uint32_t frame, std::uint32_t& frameCount) override;
    tnResult copyAudio(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length) override;
    std::shared_ptr<TransferBuffer> getAuxData(std::uint32_t frame) override;
    tnResult getCopyData(std::shared_ptr<TransferBuffer>& buffer) override;
    // The data packets a copy packet stands for in the copy's progress.
    static std::uint32_t copyPacketBlocks(const TransferBuffer& packet);

    // tnIMarkers: the source reader's; none without one.
    std::uint32_t getMarkerCount() const override;
    tnResult getMarker(std::uint32_t index, tnMarker& marker) const override;
    std::uint32_t getSpannedMarkerCount() const override;
    tnResult getSpannedMarker(std::uint32_t index, tnMarker& marker) const override;
    std::uint32_t getDRMEventCount() const override;
    tnResult getDRMEvent(std::uint32_t index, tnMarker& marker) const override;

    std::int32_t movieId() const { return m_movieId; }
    std::int32_t sourceMovieId() const { return m_sourceMovieId; }
    std::uint32_t clipId() const { return m_clipId; }
    const std::shared_ptr<CCallback>& callbackHolder() const { return m_callback; }
    tnEPIPluginCache& pluginCache() const { return m_pluginCache; }

    // Callback 426 for the reader's clip, with the search for earlier
    // transfers of the same material: the clip's name, the source path,
    // bytes per frame, start and duration (both also given back), the media
    // objects of earlier transfers and the internal name the server gives
    // back. On success the reader takes the clip id and, with a duration, the
    // progress messenger the clip.
    tnResult addClip(const std::wstring& clipName, const std::wstring& sourcePath, std::uint32_t bytesPerFrame,
                     std::uint32_t& startTimecode, std::uint32_t& duration, std::deque<MediaObjectEntry>& mediaObjects,
                     std::wstring& internalName);
    // A clip found in the destination movie already.
    void setClipId(std::uint32_t clipId) { m_clipId = clipId; }
    bool isStopped() const { return m_stopped; }
    std::int32_t videoType() const { return m_videoType; }
    std::uint32_t length() const { return m_length; }
    bool durationGiven() const { return m_durationGiven; }
    bool transcoding() const { return m_transcoding; }
    const tnVS& outputSampling() const { return m_outputSampling; }
    const tnTimecode& startTimecode() const { return m_timecode; }
    std::int32_t outputAspect() const { return m_outAspect; }
    // The kilobytes the reader moved (the EDL's reader: all its sub-clips').
    std::uint64_t runningKilobytes() const { return m_runningKilobytes; }
    void setRunningKilobytes(std::uint64_t kilobytes) { m_runningKilobytes = kilobytes; }
    // The source's parse result so far (0 until it ends, also set by thread
    // failures).
    tnResult parseResult() const { return m_parseResult; }
    // The seven frame caches in their order: input, transfer and output
    // video, the same of audio, then data.
    const CReaderFrameCache& frameCache(std::size_t index) const;

protected:
    // The thread steps the EDL reader replaces.
    virtual void parseAndReadThread(ReaderThread::PluginCalls& calls);
    virtual void parseSource(ReaderThread::PluginCalls& calls);
    virtual void endParseAndRead(ReaderThread::PluginCalls& calls);
    // Runs the source's external metadata pre-processor, when it has one.
    tnResult runMetadataPreProcessor();
    // Starts the "Parser and Reader" thread; TN_E_READER_CACHE_START when it cannot.
    tnResult startParseAndRead(const SrvrParam& source, compositionInfo& info, FileBuffers& fileBuffers);
    // Waits for the parse-done event in steps, polling cancellation.
    tnResult waitForParse();
    // Ends every thread; keeps the success flag for the source's release.
    void stopThreads(bool success);
    bool releaseSuccess() const { return m_releaseSuccess; }

    SrvrParam m_source;
    compositionInfo* m_info = nullptr;
    std::wstring m_destFile;
    std::wstring m_destAttributes;
    std::atomic<tnResult> m_parseResult{0};
    std::shared_ptr<Event> m_stopEvent;
    std::unique_ptr<Event> m_parseDoneEvent;
    ReaderThread m_readThread;

private:
    tnTransferCB* callback() const;
    // Keeps a server's answer to a progress or cancellation callback.
    void recordPollAnswer(tnResult answer);
    tnResult movieProgress(std::int32_t phase);

    // Reading.
    tnResult connectAndParse(ReaderThread::PluginCalls& calls);
    void setFirstFrameReady();
    void readLoop(ReaderThread::PluginCalls& calls);
    // The frame's video read into a new buffer; the read's status.
    tnResult readVideo(ReaderThread::PluginCalls& calls, std::uint32_t frame,
                       std::shared_ptr<VideoTransferBuffer>& buffer, std::uint32_t& reportedLength);
    std::uint32_t inputFrameCapacity() const;
    // Bytes one audio read of the source may give.
    std::uint32_t audioReadCapacity() const;
    // The common body of the writer's video reads.
    tnResult nextVideoFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer, std::uint32_t& frameCount);
    void reportReadProgress(std::uint32_t frame, std::uint32_t& frameCount);
    // Waits for the cache's data event in one-second steps until the read-cache
    // time-out has passed without anything moving through the caches; 0 when
    // data came (or the parse failed).
    tnResult waitForFrame(CReaderFrameCache& cache, std::int32_t frame);
    // Entries written into and taken out of all seven caches so far.
    std::uint64_t cacheMoves() const;

    // Deciding.
    tnResult chooseOutputSampling(const tnVS& sampling);
    tnResult chooseTranscodeSampling(const tnVS& sampling);
    tnResult applyAudioMatrix();
    std::int32_t forcedSdAspect(const tnVS& sampling);

    // Output set-up.
    void setUpAudioCodecs(bool encodeLayer2, bool encodeAac, std::int32_t depth);
    std::unique_ptr<IDecoderEncoder> makeAudioEncoder(bool encodeLayer2, bool encodeAac);

    // Transcoding (the reading thread only).
    void switchTranscoding(std::uint32_t frame, const std::shared_ptr<const tnVS>& sampling);
    bool needsTranscode(const tnVS& sampling) const;
    // needsTranscode, asked once for frames that share a sampling.
    bool needsTranscodeOnce(const std::shared_ptr<const tnVS>& sampling);
    void startVideoTranscode(std::uint32_t frame, const tnVS& sampling);
    void stopVideoTranscode();
    void switchVideoDecoder(std::uint32_t frame, const tnVS& sampling);
    void stopVideoDecoder();
    void createVideoEncoder(std::uint32_t frame, const tnVS& sampling);
    void synchroniseTranscodeInput();
    void passEndOfStream(tnResult status, std::uint32_t frame);
    // A codec with its caches and events, shared by the reader and the
    // codec's thread.
    std::shared_ptr<CodecRun> makeCodecRun(std::unique_ptr<IDecoderEncoder> codec,
                                           std::shared_ptr<CReaderFrameCache> input,
                                           std::shared_ptr<CReaderFrameCache> output, std::shared_ptr<Event> stop,
                                           std::shared_ptr<Event> quit) const;
    // Starts the codec's thread from the frame; false when it cannot start.
    bool startCodecThread(ReaderThread& thread, const std::wstring& name, const std::shared_ptr<CodecRun>& run,
                          std::uint32_t firstFrame);
    // Stops a video codec's thread, waiting for it as long as the wait
    // allows; a thread that does not end is left to finish on its own.
    void retire(std::unique_ptr<ReaderThread>& thread, std::shared_ptr<CodecRun>& run);

    // Copy.
    void copyParseAndRead(ReaderThread::PluginCalls& calls);
    // Ends the copy thread's work with the code, so that nobody waits for it.
    void failCopyThread(tnResult code);
    void addCopyClip();
    void sendProgressOncePerSecond();

    tnEPIPluginCache& m_pluginCache;
    std::shared_ptr<CCallback> m_callback;
    const std::int32_t m_sourceMovieId;
    const std::int32_t m_movieId;
    std::atomic<std::uint32_t> m_clipId{0};

    std::shared_ptr<tnEPIReader> m_sourceReader;
    std::shared_ptr<tnEPICopyReader> m_copyReader;
    std::shared_ptr<tnEPICapabilities> m_capabilities;
    FileBuffers m_fileBuffers;
    CodecMakers m_codecMakers;
    std::filesystem::path m_pluginFolder;

    // Frame numbers and lengths.
    std::atomic<std::uint32_t> m_length{0};
    std::uint32_t m_lastLength = 0;
    std::uint32_t m_startTimecode = 0;
    std::uint32_t m_bytesPerFrame = 1;
    std::int32_t m_videoType = 0;
    std::int32_t m_srcAspect = 0;
    std::int32_t m_outAspect = 0;

    // Flags.
    std::atomic<bool> m_growing{false};
    std::atomic<bool> m_recordingStopped{false};
    bool m_durationGiven = false;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_stopped{false};
    bool m_hasVideo = false;
    bool m_transcoding = false;
    bool m_forceTranscode = false;
    bool m_imxStraight = false;
    // The writer copies straight frames by their source ranges.
    std::atomic<bool> m_frameRangesAccepted{false};
    std::atomic<std::uint32_t> m_frameRangeHeadBytes{0};
    // The files the reader named frames' ranges in (the read loop's).
    tnFrameSourceFiles m_frameSources;
    bool m_audioNeedsDecode = false;
    std::atomic<bool> m_firstFrameReady{false};
    std::atomic<bool> m_releaseSuccess{false};
    bool m_released = false;
    bool m_readThreadStarted = false;
    bool m_threadsStopped = false;

    // The source's audio and data.
    std::uint32_t m_audioTracks = 0;
    std::uint32_t m_audioChannels = 0;
    std::uint32_t m_audioBitDepth = 0;
    std::uint32_t m_audioBytesPerRead = 0;
    std::uint32_t m_samplesPerBlock = 0;
    EFrameRate m_frameRate = TN_FR_UNDEF;
    bool m_hasAuxData = false;
    std::uint32_t m_auxBytes = 0;

    std::vector<tnVS> m_inputSamplings;
    tnVS m_outputSampling;
    // The reading thread's: the frame buffers' size, the sampling the last
    // frames shared, and the transcode answer for the last sampling asked.
    std::uint32_t m_readCapacity = 0;
    std::shared_ptr<const tnVS> m_frameSampling;
    std::shared_ptr<const tnVS> m_checkedSampling;
    bool m_checkedNeedsTranscode = false;
    std::shared_ptr<tnCacheProcessorAudioMatrix> m_audioMatrix;
    std::shared_ptr<tnCacheProcessorAudioFormat> m_audioFormat;
    tnTimecode m_timecode;
    std::uint32_t m_readCacheTimeoutMs = 0;

    // Counters of statistics and progress (the writer's thread).
    std::uint64_t m_runningKilobytes = 0;
    std::uint32_t m_framesRead = 0;
    std::uint32_t m_copyBlocks = 0;
    std::int64_t m_lastCancelPoll = 0;
    std::int64_t m_lastProgressSecond = 0;
    std::uint32_t m_videoReads = 0;

    // The writer's output set-up.
    std::uint32_t m_minAudioEntryBytes = 0;
    std::uint32_t m_audioFramesPerRead = 0;
    bool m_writeAuxData = false;
    std::uint32_t m_cacheEntries = 0;
    std::int32_t m_audioByteOrder = 0;
    std::int32_t m_audioLayout = 0;

    // The seven caches, in their order, shared with the codec threads.
    std::shared_ptr<CReaderFrameCache> m_inputVideoCache;
    std::shared_ptr<CReaderFrameCache> m_transferVideoCache;
    std::shared_ptr<CReaderFrameCache> m_outputVideoCache;
    std::shared_ptr<CReaderFrameCache> m_inputAudioCache;
    std::shared_ptr<CReaderFrameCache> m_transferAudioCache;
    std::shared_ptr<CReaderFrameCache> m_outputAudioCache;
    std::shared_ptr<CReaderFrameCache> m_auxDataCache;
    // Where the reading thread puts video and audio.
    std::shared_ptr<CReaderFrameCache> m_videoCache;
    std::shared_ptr<CReaderFrameCache> m_audioCache;

    std::shared_ptr<Event> m_audioCodecStopEvent;
    std::shared_ptr<Event> m_videoDecoderStopEvent;
    std::shared_ptr<Event> m_videoEncoderStopEvent;
    std::shared_ptr<Event> m_abortEvent;
    std::unique_ptr<Event> m_writerConfiguredEvent;
    std::unique_ptr<Event> m_writerFinishedEvent;
    // Set with m_firstFrameReady: the writer's first read waits on it.
    std::unique_ptr<Event> m_firstFrameEvent;

    // Transcoding: video is transcoded while both codecs are set. Each
    // codec travels with what its thread touches.
    std::shared_ptr<CodecRun> m_videoDecoder;
    std::shared_ptr<CodecRun> m_videoEncoder;
    tnVS m_decodeSampling;
    bool m_transcodeCachesReady = false;
    std::shared_ptr<CodecRun> m_audioDecoder;
    std::shared_ptr<CodecRun> m_audioEncoder;
    std::unique_ptr<ReaderThread> m_videoDecoderThread = std::make_unique<ReaderThread>();
    std::unique_ptr<ReaderThread> m_videoEncoderThread = std::make_unique<ReaderThread>();
    std::unique_ptr<ReaderThread> m_audioDecoderThread = std::make_unique<ReaderThread>();
    std::unique_ptr<ReaderThread> m_audioEncoderThread = std::make_unique<ReaderThread>();
    // Guards what teardown reads of the codecs while the reading thread may
    // replace them: the video codecs, their stop events, the codec threads.
    std::mutex m_codecLock;
    // The threads of codecs that were stopped but did not end in time:
    // teardown waits for them with the others.
    std::vector<std::unique_ptr<ReaderThread>> m_retiredThreads;

    // The writer takes ranges of the source files (set before the writer's
    // configuration is signalled to the copy thread).
    std::atomic<bool> m_copyRanges{false};
    // Held from the copy thread's first open of a file still being recorded:
    // its copy grows with it, and is used while it grows, under its own name.
    std::optional<tnOutputPlacement::InPlace> m_copyInPlace;
};
