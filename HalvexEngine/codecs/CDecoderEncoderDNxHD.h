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
// picture for a 1920-wide destination is resampled, and a picture of another
// depth than the destination's converted, first.
//
// Started (as the codec thread starts it), the encoder codes several
// pictures at once, conversions included, on workers of its own (one per two
// processors of the transfer's share up to 32, each with a session of the
// library coding its slices on the spare processors), kept for its life;
// each frame leaves, in input order, from a later PassData or from Flush, at
// most workers + 2 pictures held in flight. Not started, a picture is coded
// on the calling thread (the library's slices on the transfer's share of the
// processors) and leaves before PassData returns. A picture that fails fails
// where it would have left, and the pictures after it are dropped.
class CEncoderDNxHD : public CDecoderEncoderDNxHD {
public:
    // Pictures held beyond one per worker, so a slow picture at the head does
    // not leave the workers idle.
    static constexpr std::size_t kSparePictures = 2;

    CEncoderDNxHD(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                  halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);
    ~CEncoderDNxHD() override;

    tnResult Initialise() override;
    tnResult Uninitialise() override;
    // The workers, for the transfer's share of the processors
    // (codecProcessors); one processor, or sessions the library refuses,
    // code on the calling thread.
    void Start() override;
    void startWorkers(std::uint32_t processors);
    // Ends the workers (pictures still in flight are dropped).
    void Stop() override;
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    // Hands over every picture in flight, in order; with the quit event set
    // they are dropped. A picture that failed leaves its failure as its
    // frame's status in the output cache.
    tnResult Flush(int atEnd) override;

    std::size_t workers() const { return m_workers ? m_workers->workers() : 0; }

private:
    // A session of the library, a worker's own.
    struct Session {
        DNX_Encoder dnx = nullptr;
        Session() = default;
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        ~Session();
    };
    class Picture;
    using Workers = CodecWorkers<Session>;
    // A session coding its slices on threads; the library's code on failure.
    int createSession(std::uint32_t threads, DNX_Encoder* made) const;
    std::shared_ptr<Picture> prepare(std::shared_ptr<TransferBuffer> frame);
    tnResult handOver(Picture& picture);
    // Hands over the pictures done, waiting for the oldest while more than
    // the limit are in flight (all of them when draining).
    tnResult handOverDone(bool draining);

    DNX_Encoder m_dnx = nullptr;
    std::unique_ptr<Workers> m_workers;
};
