#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CReaderFrameCache.h"
#include "CatalogueRecords.h"
#include "Event.h"
#include "IReaderClip.h"
#include "SrvrParam.h"
#include "tnMarkers.h"
#include "tnTransferCB.h"
#include "tnTransferRunner.h"

class IEssenceBuffer;
class compositionInfo;
class tnEPICapabilities;
class tnEPICopyReader;
class tnEPIPluginCache;
class tnEPIReader;

// The engine's reader of one transfer's source: it parses the source through
// the source plug-in on its own thread, fills the frame caches the
// destination writer pulls from (IReaderClip), and turns the writer's reports
// into callbacks to the control server and into the progress messenger's
// figures.
//
// The copy path: transfer control puts the source's copy reader in,
// reportParsing, startCopyParse (the "Copy Parser and Reader" thread lists the
// source files and, once the writer called configureDefaultOutput, streams
// them as copy packets through the Output Video Cache), the copy writer takes
// the packets with getCopyData, and release ends the thread. A writer that
// called configureFileRangeOutput instead is sent ranges of the source files,
// which it has copied with copyFileRange: the bytes then never pass through
// the engine's memory.
//
// The flattened path, built as far as the decision: initReadPlugin,
// reportParsing, parse (the "Parser and Reader" thread runs the source
// plug-in's parse), addClip (the clip, or the earlier transfers it links to),
// prepForTransfer (the source checks, the length and the straight choice),
// release. The frame reads that feed the writer (configureOutput,
// copyVideoFrame, readVideoFrame, getVideoFrame, copyAudio, getAuxData) and
// transcoding are not built: the reads answer 0x80004001 (getVideoFrame and
// configureOutput throw it), a source that would need a transcode is refused.
class CReader : public IReaderClip {
public:
    using FileBuffers = std::vector<std::shared_ptr<IEssenceBuffer>>;

    static constexpr tnResult kMissingParser = tnCode(0x80E0600A);
    static constexpr tnResult kReaderCacheStart = tnCode(0x80C0600A);
    static constexpr tnResult kCopyNoFiles = tnCode(0x81006001);
    static constexpr tnResult kReadPluginMissing = tnCode(0x80C06004);
    static constexpr tnResult kAudioOnlyNotAllowed = tnCode(0x80E0609C);
    static constexpr tnResult kMixedSampling = tnCode(0x80E06028);
    static constexpr tnResult kVideoTypeMismatch = tnCode(0x80C06016);
    static constexpr tnResult kUnsupportedSampleRate = tnCode(0x80E060A2);
    static constexpr std::uint32_t kCopyEntryBytes = 200000;
    static constexpr std::uint32_t kCopyEntries = 20;
    static constexpr std::uint32_t kCopyRangeEntryBytes = 2048;

    // movieId: the destination movie every callback names.
    CReader(tnEPIPluginCache& pluginCache, std::shared_ptr<CCallback> callback, std::int32_t sourceMovieId,
            std::int32_t movieId);
    // Stops the threads as a failed transfer would.
    ~CReader() override;
    CReader(const CReader&) = delete;
    CReader& operator=(const CReader&) = delete;

    void setCopyReader(std::shared_ptr<tnEPICopyReader> copyReader) { m_copyReader = std::move(copyReader); }
    void setCapabilities(std::shared_ptr<tnEPICapabilities> capabilities) { m_capabilities = std::move(capabilities); }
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
    // (polling cancellation): 0x00E08005 when cancelled, else the parse's result.
    tnResult startCopyParse(const SrvrParam& source, FileBuffers& fileBuffers);
    // The flattened transfer's source: factory interface 1 (the reader) and 0
    // (capabilities) of the server type's plug-in; kReadPluginMissing without
    // a reader.
    tnResult initReadPlugin(const std::wstring& serverType);
    // Runs the source plug-in's parse on the "Parser and Reader" thread into
    // info (which must outlive the reader's release) and waits for it,
    // polling cancellation: kMissingParser without a source reader,
    // 0x00E08005 when cancelled, else the parse's result. The destination's
    // attribute text is kept for the decision; its file name would name the
    // clip's metadata sidecar, which this engine does not read yet.
    tnResult parse(const SrvrParam& source, compositionInfo& info, FileBuffers& fileBuffers,
                   const std::wstring& destFile, const std::wstring& destAttributes);
    // The decision between a straight transfer and a transcode, after the
    // parse. Throws tnException for a source that is no fully formed preset
    // and for an audio-only source the destination refuses; returns the
    // parse's failure, kMixedSampling, kVideoTypeMismatch (no straight
    // output: transcoding is not built) or kUnsupportedSampleRate.
    tnResult prepForTransfer(bool allowMixed);

    // Callback 422 with the movie, the clip, the flag and the code.
    tnResult reportTransferError(std::int32_t flag, tnResult code);
    // The progress messenger's clip completion for the reader's clip.
    tnResult reportClipComplete(std::int32_t flag, std::int32_t silent);
    // Ends the threads (exactly once, before deletion).
    void release(bool success);
    bool isCancelled();

    // IReaderProgress.
    tnResult progressMessage(std::int32_t type, const std::wstring& text, std::uint32_t value, bool flag) override;
    bool isSubClipReader() const override { return false; }

    // IReaderClip.
    void configureOutput(std::int32_t minAudioEntryBytes, std::uint32_t audioFramesPerRead, std::int32_t writeAuxData,
                         std::int32_t cacheEntries, std::int32_t audioByteOrder, std::int32_t audioLayout) override;
    void configureDefaultOutput() override;
    void configureFileRangeOutput() override;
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

    // tnIMarkers: a copy carries none.
    std::uint32_t getMarkerCount() const override { return m_markers.getMarkerCount(); }
    tnResult getMarker(std::uint32_t index, tnMarker& marker) const override {
        return m_markers.getMarker(index, marker);
    }
    std::uint32_t getSpannedMarkerCount() const override { return m_markers.getSpannedMarkerCount(); }
    tnResult getSpannedMarker(std::uint32_t index, tnMarker& marker) const override {
        return m_markers.getSpannedMarker(index, marker);
    }
    std::uint32_t getDRMEventCount() const override { return m_markers.getDRMEventCount(); }
    tnResult getDRMEvent(std::uint32_t index, tnMarker& marker) const override {
        return m_markers.getDRMEvent(index, marker);
    }

    std::int32_t movieId() const { return m_movieId; }
    std::int32_t sourceMovieId() const { return m_sourceMovieId; }
    std::uint32_t clipId() const { return m_clipId; }
    const std::shared_ptr<CCallback>& callbackHolder() const { return m_callback; }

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
    // The kilobytes the reader moved (the EDL's reader: all its sub-clips').
    std::uint64_t runningKilobytes() const { return m_runningKilobytes; }
    void setRunningKilobytes(std::uint64_t kilobytes) { m_runningKilobytes = kilobytes; }

private:
    tnTransferCB* callback() const;
    // Keeps a server's answer to a progress or cancellation callback.
    void recordPollAnswer(tnResult answer);
    tnResult movieProgress(std::int32_t phase);
    // Waits for the parse-done event in steps, polling cancellation.
    tnResult waitForParse();
    // Waits for the cache's data event in one-second steps up to the read-cache
    // time-out; 0 when data came (or the parse failed).
    tnResult waitForFrame(CReaderFrameCache& cache, std::int32_t frame);
    void copyThreadEntry();
    void copyParseAndRead();
    // Ends the copy thread's work with the code, so that nobody waits for it.
    void failCopyThread(tnResult code);
    void stopThreads(bool success);
    void parseThreadEntry();
    // Straight when the source's possible output types take the sampling.
    tnResult chooseOutputSampling(const tnVS& sampling);
    void addCopyClip();
    void sendProgressOncePerSecond();

    tnEPIPluginCache& m_pluginCache;
    std::shared_ptr<CCallback> m_callback;
    const std::int32_t m_sourceMovieId;
    const std::int32_t m_movieId;
    std::uint32_t m_clipId = 0;
    std::uint32_t m_length = 0;
    std::int32_t m_videoType = 0;
    std::uint32_t m_bytesPerFrame = 0;
    std::uint32_t m_startTimecode = 0;
    std::uint64_t m_runningKilobytes = 0;

    std::shared_ptr<tnEPIReader> m_sourceReader;
    std::shared_ptr<tnEPICopyReader> m_copyReader;
    std::shared_ptr<tnEPICapabilities> m_capabilities;
    SrvrParam m_source;
    // The flattened transfer's composition information (the transfer's own).
    compositionInfo* m_info = nullptr;
    std::wstring m_destAttributes;
    tnVS m_outputSampling;
    FileBuffers m_fileBuffers;
    tnMarkersImpl m_markers;

    std::atomic<tnResult> m_parseResult{0};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_firstFrameReady{false};
    std::uint32_t m_readCacheTimeoutMs = 0;

    halvex::platform::Event m_stopEvent{halvex::platform::ResetMode::Manual};
    std::unique_ptr<halvex::platform::Event> m_parseDoneEvent;
    std::unique_ptr<halvex::platform::Event> m_writerConfiguredEvent;
    CReaderFrameCache m_outputVideoCache;
    std::thread m_readThread;
    bool m_released = false;

    // The writer takes ranges of the source files (set before the writer's
    // configuration is signalled to the copy thread).
    std::atomic<bool> m_copyRanges{false};
    // The copy blocks taken, for the once-a-second progress report: a range
    // counts the data packets its bytes would have taken.
    std::uint32_t m_copyBlocks = 0;
    std::int64_t m_lastProgressSecond = 0;
    std::int64_t m_lastCancelPoll = 0;
    // Serialises the callbacks of the reader's threads.
    std::mutex m_reportLock;
};
