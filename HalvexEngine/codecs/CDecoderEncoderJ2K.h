#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CDecoderEncoder.h"
#include "J2KCodeStream.h"

// JPEG 2000 over libopenjp2: one code-stream per field (two for an
// interlaced sampling, one after the other in the frame), three components
// (Y, Cb and Cr of half width) of 10-bit precision. The library's workers
// run inside each decode and encode.
class CDecoderEncoderJ2K : public CDecoderEncoder {
public:
    tnResult Flush(int) override { return TN_S_OK; }
    // The worker threads: one per processor, 8 when none is reported.
    void Start() override;
    void Stop() override;

    int threads() const { return m_threads; }

protected:
    CDecoderEncoderJ2K(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                       halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent, std::wstring name,
                       bool makePicture);

    int fields() const;

    int m_threads = 0;
};

class CDecoderJ2K : public CDecoderEncoderJ2K {
public:
    CDecoderJ2K(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);

    tnResult Initialise() override;
    // A frame whose read status is not 0 is passed over: nothing is decoded
    // or sent, and it leaves no sample entry, so the frames after it keep
    // their own numbers and statuses.
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
};

class CEncoderJ2K : public CDecoderEncoderJ2K {
public:
    // Profiles of "j2k profile": 0 and 2 lossless, 1 the standard irreversible one.
    static constexpr std::int32_t kStandardProfile = 1;
    static constexpr std::int32_t kLosslessProfile = 2;
    // The standard profile's code-stream length of a progressive frame whose
    // raster and rate have no row in the JPEG 2000 table.
    static constexpr std::uint32_t kDefaultFrameBytes = 1367296;
    static constexpr std::uint32_t kInterlacedFieldBytes = 521354;

    CEncoderJ2K(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);

    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;

    // The standard profile's length of a progressive frame: the JPEG 2000
    // table's row for the destination and rate, else kDefaultFrameBytes.
    std::uint32_t frameBytes() const { return m_frameBytes; }
    // The profile coded: another value than 0, 1 or 2 codes losslessly.
    std::int32_t profile() const { return m_profile; }

private:
    // The standard profile's length of one field's code-stream.
    std::uint32_t fieldBytes(int fieldCount) const;
    // A field's code-stream after those before it; the standard profile's
    // within its length.
    bool encodeWithinLength(const UncompressedVideoFrame& picture, int field, int fieldCount);
    // bytes: the code-stream's length in the standard profile.
    bool encodeField(const UncompressedVideoFrame& picture, int field, int fieldCount, std::uint32_t bytes);
    void logSettings(const UncompressedVideoFrame& picture, int fieldCount, bool verbose);

    std::mutex m_outputLock;
    std::int32_t m_profile;
    std::int32_t m_verboseFrames = 2;
    bool m_configured = false;
    std::uint32_t m_frameBytes;
    j2k::j2c_output m_output;
    std::vector<std::int32_t> m_planes;
};
