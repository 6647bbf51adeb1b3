#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CDecoderEncoder.h"
#include "CodecWorkers.h"
#include "J2KCodeStream.h"

// JPEG 2000 over libopenjp2: one code-stream per field (two for an
// interlaced sampling, one after the other in the frame), three components
// (Y, Cb and Cr of half width) of 10-bit precision.
//
// Started (as the codec thread starts it), the wrapper codes whole pictures
// at once, each on a single-threaded codec of the library, on long-lived
// workers of its own (one per processor of the transfer's share, made once
// for the codec and kept across its frames: the library cannot take a second
// code-stream in a codec, and a thread pool of its own for every field cost
// more than the field). Each picture leaves, in input order, from a later
// PassData or from Flush; at most a few pictures are held in flight. Not
// started, each picture leaves before PassData returns. A picture that fails
// fails where it would have left, and the pictures after it are dropped.
class CDecoderEncoderJ2K : public CDecoderEncoder {
public:
    // Pictures held beyond one per worker, so a slow picture at the head does
    // not leave the workers idle.
    static constexpr std::size_t kSparePictures = 2;

    ~CDecoderEncoderJ2K() override;

    // Hands over every picture in flight, in order; with the quit event set
    // they are dropped. A picture that failed leaves its failure as its
    // frame's status in the output cache.
    tnResult Flush(int) override;
    // The workers, for the transfer's share of the processors
    // (codecProcessors); one processor codes one picture at a time.
    void Start() override;
    void startWorkers(std::uint32_t processors);
    // Ends the workers (pictures still in flight are dropped).
    void Stop() override;
    tnResult Uninitialise() override;

    std::size_t workers() const;
    // The pictures in flight of the workers Start makes.
    std::uint32_t framesHeld() const override;

protected:
    // Each picture makes its codecs: a worker has nothing of its own.
    using Worker = NoCodecTool;
    using Workers = CodecWorkers<Worker>;
    // One picture on its way through a worker: what it holds and, coded, how
    // it leaves (the wrapper's lock held).
    class Picture : public Workers::Job {
    public:
        virtual tnResult handOver(CDecoderEncoderJ2K& codec) = 0;
    };

    CDecoderEncoderJ2K(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                       halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent, std::wstring name,
                       bool makePicture);

    int fields() const;
    // Codes the picture, at once or on the workers, and hands over the
    // pictures done (the wrapper's lock held).
    tnResult code(std::shared_ptr<Picture> picture);

private:
    // Hands over the pictures done, waiting for the oldest while more than
    // the limit are in flight (all of them when draining).
    tnResult handOverDone(bool draining);

    std::unique_ptr<Workers> m_workers;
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

private:
    class Decoded;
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
    class Coded;
    void logSettings(const UncompressedVideoFrame& picture, int fieldCount, bool verbose);

    std::int32_t m_profile;
    std::int32_t m_verboseFrames = 2;
    bool m_configured = false;
    std::uint32_t m_frameBytes;
};
