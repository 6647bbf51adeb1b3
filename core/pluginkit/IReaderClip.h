#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TransferBuffer.h"
#include "tnFrameRateHelper.h"
#include "tnMarkers.h"
#include "tnResult.h"

class IEssenceBuffer;
class SrvrParam;
class compositionInfo;
class tnEPICapabilities;
class tnEPICopyReader;
class tnEPIReader;
class tnEssence;

// The engine's reader as a destination writer sees it: where the writer pulls
// a transfer's frames from and reports its progress to. The engine's reader
// implements both; writers inside plug-ins only call them.

// The writer's report channel.
class IReaderProgress : public tnIMarkers {
public:
    // Report kinds the writers send.
    static constexpr std::int32_t kClipName = 4;
    static constexpr std::int32_t kMovieInternalName = 5;
    static constexpr std::int32_t kEssenceFile = 6;
    static constexpr std::int32_t kMovieCancelled = 7;
    static constexpr std::int32_t kCancelPoll = 9;
    static constexpr std::int32_t kPercentDone = 12;
    static constexpr std::int32_t kPostProcessPhase = 17;
    static constexpr std::int32_t kPostProcessPercent = 19;
    static constexpr std::int32_t kReportError = 9999;

    ~IReaderProgress() override = default;

    // Kinds 9 and 12 answer TN_S_CANCELLED when the transfer was cancelled.
    virtual tnResult progressMessage(std::int32_t type, const std::wstring& text, std::uint32_t value, bool flag) = 0;
    virtual bool isSubClipReader() const = 0;
};

// The writer's frame source.
class IReaderClip : public IReaderProgress {
public:
    // Information codes of the frame reads.
    static constexpr tnResult kCancelled = TN_S_CANCELLED;
    static constexpr tnResult kRecordingFinished = TN_S_RECORDING_FINISHED;
    static constexpr tnResult kStopped = TN_S_STOPPED;
    // Audio ends after 1 to 4 frames of the cadence: TN_S_END_OF_AUDIO_1 to TN_S_END_OF_AUDIO_4.
    static constexpr tnResult kAudioEndsAfterOne = TN_S_END_OF_AUDIO_1;

    // Audio layouts a writer may ask for.
    static constexpr std::int32_t kLayoutPerChannel = 1;
    static constexpr std::int32_t kLayoutInterleaved = 2;
    static constexpr std::int32_t kLayoutMpegLayer2 = 4;
    static constexpr std::int32_t kLayoutAac = 6;

    ~IReaderClip() override = default;

    // Sizes the engine's output caches and audio form for the writer that pulls
    // its frames itself: the audio bytes of one read (all channels), the
    // frames per audio read, whether ancillary data is wanted, the cache depth
    // in frames, the byte order (1 big-endian, 2 little-endian) and the layout.
    virtual void configureOutput(std::int32_t minAudioEntryBytes, std::uint32_t audioFramesPerRead,
                                 std::int32_t writeAuxData, std::int32_t cacheEntries, std::int32_t audioByteOrder,
                                 std::int32_t audioLayout) = 0;
    // The set-up of a writer that only copies data blocks.
    virtual void configureDefaultOutput() = 0;
    // The same for a copy writer that can also take file ranges: where the
    // reader can, it names ranges of its source files instead of sending
    // their bytes, and the writer has them copied with copyFileRange (inside
    // the system, where the file systems allow). A reader that cannot sends
    // the bytes, as to any copy writer.
    virtual void configureFileRangeOutput() { configureDefaultOutput(); }
    // Writes length bytes of the copy's source file (its index in the copy
    // messages), from the offset, at the destination's position.
    virtual tnResult copyFileRange(std::uint32_t, std::uint64_t, std::uint32_t, tnEssence&) { return TN_E_NOTIMPL; }
    // Said before configureOutput by a writer that lays every video frame's
    // bytes into a local file, changing at most their first headBytes, and
    // writes each through tnEssence::writeFrameBytes: a straight frame of a
    // local source may then come as its first headBytes and the range of its
    // source file that holds the rest (TransferBuffer::sourceRange), unread,
    // to be copied file to file. Other frames come as always.
    virtual void acceptFrameRanges(std::uint32_t /*headBytes*/) {}
    // Frame n copied into the caller's memory of length bytes; its byte count
    // in lengthOut. frameCount may be raised while a recording grows.
    virtual tnResult copyVideoFrame(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t length,
                                    std::uint32_t& lengthOut, std::uint32_t& frameCount) = 0;
    // Frame n handed over in the caller's buffer.
    virtual tnResult readVideoFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer,
                                    std::uint32_t& frameCount) = 0;
    // Frame n as the engine's own buffer; every non-zero code, informational
    // ones included, is thrown as tnException with that code.
    virtual std::shared_ptr<TransferBuffer> getVideoFrame(std::uint32_t frame, std::uint32_t& frameCount) = 0;
    // The audio of the read starting at the frame, all channels, into the
    // caller's memory of length bytes; the bytes read in length.
    virtual tnResult copyAudio(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length) = 0;
    // The frame's ancillary packets; null when there are none.
    virtual std::shared_ptr<TransferBuffer> getAuxData(std::uint32_t frame) = 0;
    // The next copy message of a copy transfer.
    virtual tnResult getCopyData(std::shared_ptr<TransferBuffer>& buffer) = 0;
};

// The engine's reader of one EDL sub-clip as the EDL reader plug-in opens it
// while it parses the sub-clip, step by step: it installs the source's reader
// (loaded through its own plug-in library cache), restores the sub-clip's
// range from an archive where the source is one, parses the source on the
// engine's reading thread, cuts the parsed composition down (the plug-in's
// own work, on the reader's composition) and lets the engine decide how the
// frames go to the destination. The destination's writer then takes the
// sub-clip's frames from the same reader. A sub-clip moved whole installs
// the copy reader and prepares the copy instead.
class IReaderSubClip {
public:
    using Buffers = std::vector<std::shared_ptr<IEssenceBuffer>>;

    virtual ~IReaderSubClip() = default;
    // TN_E_READ_PLUGIN_LOAD without a reader, else 0.
    virtual tnResult installReader(std::shared_ptr<tnEPIReader> reader,
                                   std::shared_ptr<tnEPICapabilities> capabilities) = 0;
    virtual tnResult installCopyReader(std::shared_ptr<tnEPICopyReader> reader,
                                       std::shared_ptr<tnEPICapabilities> capabilities) = 0;
    // One step of the restore of restore's range (its in point and length)
    // of the source: the installed reader's hostHook, with this reader as
    // host; 0 without one. 0 restored, positive to be called again,
    // negative failed, 0x00E08005 stopped or cancelled.
    virtual tnResult restoreStep(const SrvrParam& source, const SrvrParam& restore, EFrameRate rate) = 0;
    // Whether the user cancelled the transfer the sub-clip belongs to.
    virtual bool transferCancelled() = 0;
    // The source's parse into info, with the destination's attribute text the
    // reader was given; TN_E_MISSING_PARSER without an installed reader,
    // 0x00E08005 when the transfer was cancelled meanwhile.
    virtual tnResult parseSubClip(SrvrParam& source, compositionInfo& info, Buffers& buffers) = 0;
    // The engine's decision for the parsed (and cut) sub-clip.
    virtual tnResult prepareSubClip(bool allowMixed) = 0;
    // The copy of a sub-clip moved whole through its copy reader.
    virtual tnResult prepareCopy(SrvrParam& source, std::int32_t subClipFlag) = 0;
};
