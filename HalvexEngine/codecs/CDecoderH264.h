#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "CDecoderEncoderH264.h"
#include "FFmpegCodec.h"

// H.264 access units (one a buffer, Annex B start codes) into pictures of the
// source's depth, "v210" at 10 bits, else 8-bit "uyvy", over FFmpeg's h264
// decoder. Each picture is written into the template and leaves as a copy.
//
// The sequence and picture parameter sets at the start of a stream are kept:
// after a run of post-charge frames or an empty frame (the join of two clips)
// the next normal frame restarts the decoder, and goes in with the kept sets
// in front when it carries none. The decoder never writes into a frame it is
// given: the sets and the frame are joined in a buffer of its own.
class CDecoderH264 : public CDecoderEncoderH264 {
public:
    static constexpr tnResult kStreamRefused = TN_E_TRANSFER;
    static constexpr tnResult kDecodeFailed = TN_E_MPEG_DECODE;

    CDecoderH264(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                 halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);

    // Threads of the library's decoder from the next session on: 0 (the
    // default) its own choice by the machine's cores, 1 the caller's thread.
    void setThreads(int threads) { m_threads = threads; }

    // The template and the library's session (once); TN_E_ENGINE_CONFIGURATION when the
    // session cannot be had.
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    // TN_E_TRANSFER when a stream starts without a sequence and a picture
    // parameter set; TN_S_DECODER_OUTPUT_COMPLETE once a post-charge frame's picture is out.
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    // The pictures the library holds back go out; a later frame starts the
    // library again with the kept sets.
    tnResult Flush(int atEnd) override;

    // The sequence and picture parameter sets of coded bytes, each with a
    // four-byte start code, in stream order; empty when there are none.
    static std::string parameterSets(std::span<const std::uint8_t> bytes);
    // Whether coded bytes hold both a sequence and a picture parameter set.
    static bool holdsParameterSets(std::span<const std::uint8_t> bytes);
    const std::string& keptParameterSets() const { return m_paramSets; }

private:
    tnResult start(std::span<const std::uint8_t> bytes);
    tnResult feed(std::span<const std::uint8_t> bytes);
    tnResult deliver(const AVFrame& picture);
    tnResult flushLocked();
    void openSession();

    std::unique_ptr<ffmpeg::DecoderSession> m_decoder;
    bool m_started = false;
    int m_threads = 0;
    std::string m_paramSets;
    bool m_restartPending = false;
    // The template's used rows and the tallest picture seen, for the log.
    std::uint32_t m_usedHeight = 0;
    std::int32_t m_decodedHeight = 0;
    tnResult m_pollResult = TN_S_OK;
    std::vector<std::uint8_t> m_joined;
};
