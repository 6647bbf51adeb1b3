#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tnException.h"
#include "tnPath.h"
#include "tnResult.h"

class IReaderClip;
class SrvrParam;
class TransferBuffer;
class compositionInfo;

// The small write plug-ins of the file server (program and transport
// streams, OP-Atom files, raw essence, WAV) and the one loop that drives any
// of them through a transfer: it pulls video, ancillary data and audio from
// the engine's reader, hands them over, then finishes or discards the output.
// The overwrite guard is shared with the writer's other outputs.
class tnWritePlugin {
public:
    static constexpr tnResult kCannotOverwrite = TN_E_FILE_OVERWRITE;
    static constexpr tnResult kAudioOnlyNotAllowed = TN_E_AUDIO_ONLY;
    static constexpr tnResult kTransferError = TN_E_TRANSFER;
    static constexpr tnResult kUnsupportedOutput = TN_E_OUTPUT_TYPE_UNSUPPORTED;
    static constexpr tnResult kBadChannelCount = TN_E_DEST_AUDIO_CHANNELS;
    static constexpr tnResult kAudioProblem = TN_E_AUDIO_PROCESSING;
    static constexpr tnResult kUnsupportedVideo = TN_E_VIDEO_TYPE_UNSUPPORTED;
    static constexpr std::uint32_t kDefaultWriteBufferKB = 256;

    // What the plug-in asks of the engine's reader.
    struct BufferSizes {
        std::uint32_t maxVideoFrameBytes = 0;
        // The loop's audio buffer: one chunk of audioChunkFrames frames.
        std::uint32_t audioChunkBytes = 0;
        std::uint32_t audioChunkFrames = 1;
        std::uint32_t cacheDepth = 0;
        // 1 big-endian, 2 little-endian samples.
        std::int32_t byteOrder = 2;
        // IReaderClip's layouts: 1 a block per channel, 2 interleaved, 4 MPEG Layer II.
        std::int32_t audioLayout = 1;
    };

    tnWritePlugin() = default;
    virtual ~tnWritePlugin();
    tnWritePlugin(const tnWritePlugin&) = delete;
    tnWritePlugin& operator=(const tnWritePlugin&) = delete;

    // The main output file, or the base name of a file set.
    virtual std::wstring name() const { return m_name; }
    // Checks the source, makes the write composition, creates the files.
    virtual tnResult initialise(compositionInfo& source, SrvrParam& destination) = 0;
    virtual void bufferSizes(BufferSizes& sizes) = 0;
    virtual tnResult writeVideo(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length) = 0;
    // consumed: the bytes taken; the rest is offered again on later frames.
    virtual tnResult writeAudio(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length,
                                std::uint32_t& consumed) = 0;
    virtual tnResult writeAnc(std::uint32_t frame, std::shared_ptr<TransferBuffer> buffer);
    // False for a plug-in that writes sound alone: the loop then takes no
    // video, and the transfer's description it shares with the host says no
    // video track, so the host neither reads nor transcodes any.
    virtual bool writesVideo() const { return true; }
    // Writes any trailer when success is true and closes the files; deletes
    // them when success is false, or when the trailer cannot be written (its
    // code is then returned). Called once, also after a failed initialise.
    virtual tnResult finish(bool success) = 0;

    // The write loop: the plug-in's files for one transfer from the host's
    // frames. 0, TN_S_CANCELLED when the user cancelled, else a failure code;
    // after a failure or cancel nothing of the output is left.
    static tnResult transfer(tnWritePlugin& plugin, compositionInfo& source, SrvrParam& destination, IReaderClip* host,
                             std::int32_t mobFlag);

    // With PREVENT_OVERWRITE true at the destination and the file present,
    // throws tnException kCannotOverwrite ("Cannot overwrite file " and the path).
    static void checkOverwrite(const SrvrParam& destination, const tn::Path& folder, const std::wstring& fileName);

    // WRITE_BUFFER_SIZE of the destination, 256 when absent or not positive.
    static std::uint32_t writeBufferKB(const SrvrParam& destination);

    // Logs "Throwing an exception (%s) Error 0x%08x" at warning level and
    // throws from the caller's line.
    [[noreturn]] static void throwStep(const wchar_t* text, tnResult code,
                                       const tn::ThrowSite& site = tn::ThrowSite::here());

protected:
    std::wstring m_name;
    std::int32_t m_mobFlag = 0;
    IReaderClip* m_host = nullptr;

private:
    class Loop;
};
