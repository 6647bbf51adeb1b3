#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tnClip.h"
#include "tnVS.h"

// A clip without a file that yields one uncompressed black frame for every
// frame asked: black fill for sources that have no black essence file, and a
// black gap on a track. The frame is built once, when the clip is made, and
// shared by its copies.
class tnBlackYUVClip : public tnDumbClip {
public:
    // The head-transcode count that asks for every frame of the clip to be
    // transcoded; prepare turns it into the clip's span.
    static constexpr std::uint32_t kTranscodeWholeClip = 0xFFFFFFFF;
    static constexpr tnResult kInvalidParameters = TN_E_INVALID_PARAMETERS;
    static constexpr tnResult kBufferTooSmall = TN_E_READ;

    // Builds black for the sampling's "uncompressed bytes per row", "stored
    // height", "bit depth" and "yuv type": 8-bit and 16-bit "uyvy" and 10-bit
    // "v210". Any other depth and packing, or a size that is not positive or
    // does not fit 32 bits, throws tnException TN_E_INVALID_PARAMETERS.
    explicit tnBlackYUVClip(const tnVS& sampling);
    tnBlackYUVClip(const tnBlackYUVClip&) = default;

    // The black frame, whatever frame is asked; clipLength goes out as 1. A
    // buffer smaller than the frame is refused with kBufferTooSmall.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t clipFrame, std::uint64_t startOffset,
                       std::uint32_t frameSizeHint, std::uint32_t bufferSize, std::uint32_t trackFrameBytes,
                       std::uint32_t framesPerUnit, void* buffer, std::uint32_t* clipLength,
                       std::uint32_t* bytesRead) override;
    std::shared_ptr<tnClip> clone() const override;
    bool getVideoSampling(tnAttributes& sampling) override;
    // The clip's frame rate and sampling; the other fields are left as given.
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    void prepare() override;

    const std::vector<std::uint8_t>& frame() const { return *m_frame; }

    // The smallest run of bytes that repeats across a black row of the packing
    // (8-bit and 16-bit "uyvy", 10-bit "v210"); null for any other.
    static const std::vector<std::uint8_t>* blackUnit(std::int32_t bitDepth, const std::wstring& yuvType);

private:
    tnVS m_sampling;
    std::shared_ptr<const std::vector<std::uint8_t>> m_frame;
};
