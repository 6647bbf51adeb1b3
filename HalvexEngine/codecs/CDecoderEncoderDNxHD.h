#pragma once

#include <cstdint>
#include <memory>

#include "CDecoderEncoder.h"
#include "CodecWorkers.h"
#include "Counter.h"
#include "DnxCodec.h"

// DNxHD and DNxHR through the VC-3 codec library (platform/dnx/codec): one
// compressed frame per transfer buffer on the coded side, 8-bit "uyvy" or
// 10-bit "v210" pictures on the other. Every live wrapper is counted process
// wide, so the library is finalised only when the last one goes.
class CDecoderEncoderDNxHD : public CDecoderEncoder {
public:
    static constexpr tnResult kInitialiseFailed = TN_E_DNXHD_INITIALISE;
    static constexpr tnResult kDecodeFailed = TN_E_DNXHD_DECODE;
    static constexpr tnResult kEncodeFailed = TN_E_DNXHD_ENCODE;

    ~CDecoderEncoderDNxHD() override;

    // Every frame is complete in itself.
    tnResult Flush(int) override { return TN_S_OK; }

    // The pixel-layout record given to the library, filled by Initialise.
    const DnxUncompressedParams& uncompressedParams() const { return m_uncompressedParams; }
    std::uint32_t maxFrameBytes() const { return m_maxFrameBytes; }

protected:
    CDecoderEncoderDNxHD(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                         halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent, std::wstring name,
                         bool makePicture);

    // The steps both wrappers take before making their instance: the frame
    // size and the pixel-layout record. TN_E_DNXHD_INITIALISE (logged) for a sampling
    // the library cannot take; the record is filled all the same.
    tnResult initialiseShared();
    // The compression record of the sampling.
    DnxCompressionParams compressionParams() const;
    // The library's text of one of its codes.
    static std::string errorText(int code);

    std::uint32_t m_maxFrameBytes = 0;
    DnxUncompressedParams m_uncompressedParams;

private:
    tnUtils::counter m_counter;
};

// DNxHD and DNxHR frames into pictures of the source's depth.
class CDecoderDNxHD : public CDecoderEncoderDNxHD {
public:
    CDecoderDNxHD(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                  halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);
    ~CDecoderDNxHD() override;

    tnResult Initialise() override;
    tnResult Uninitialise() override;
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;

private:
    DNX_Decoder m_dnx = nullptr;
};

// Pictures into frames of the destination's compression id; a 1440-wide
// picture for a 1920-wide destination is resampled first. The library codes
// slices on as many threads as the transfer's share of the processors.
// Started (as the codec thread starts it), a picture of another depth than
// the destination's is converted in bands of rows at once, on workers of the
// encoder's own, kept for its life; not started, on the calling thread.
class CEncoderDNxHD : public CDecoderEncoderDNxHD {
public:
    CEncoderDNxHD(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                  halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);
    ~CEncoderDNxHD() override;

    tnResult Initialise() override;
    tnResult Uninitialise() override;
    // The conversion workers, for the transfer's share of the processors
    // (codecProcessors); one processor converts on the calling thread.
    void Start() override;
    void startWorkers(std::uint32_t processors);
    void Stop() override;
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;

    std::size_t workers() const { return m_workers ? m_workers->workers() : 0; }

private:
    class Band;
    using Workers = CodecWorkers<NoCodecTool>;
    // The picture at the destination's depth, its bands of rows converted on
    // the workers.
    std::shared_ptr<TransferBuffer> toDepth(std::int32_t depth, const std::shared_ptr<TransferBuffer>& frame);

    DNX_Encoder m_dnx = nullptr;
    std::unique_ptr<Workers> m_workers;
};
