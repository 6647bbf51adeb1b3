#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CDecoderEncoder.h"
#include "ProResBridge.h"
#include "ProResEncodeWorkers.h"

// ProRes through the bridge library, which the wrappers load by name at
// their first Initialise: the engine runs without ProRes where the library is
// absent. Failures of a frame throw tnException TN_E_PARSE_INTERPRET and send nothing.
class CDecoderEncoderProRes : public CDecoderEncoder {
public:
    static constexpr tnResult kProResFailed = TN_E_PARSE_INTERPRET;

    // The bridge in the wrapper's mode; E_FAIL (logged) without it.
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    tnResult Flush(int) override { return TN_S_OK; }

protected:
    CDecoderEncoderProRes(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                          halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent, std::wstring name,
                          std::int32_t mode);

    std::shared_ptr<ProResBridge> m_bridge;

private:
    std::int32_t m_mode;
};

// ProRes frames into pictures of the source's depth: "v210" at 10 bits,
// else "uyvy" (8 or 16 bits).
class CDecoderProRes : public CDecoderEncoderProRes {
public:
    CDecoderProRes(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                   halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
};

// Pictures into ProRes 422 of the destination's "prores quality" (proxy,
// lt, normal, hq); the used rectangle of each picture is coded.
//
// Started (as the codec thread starts it), the encoder codes several
// pictures at once on workers of its own (ProResEncodeWorkers, shaped by the
// processor count) and each picture leaves, as one buffer and in input
// order, from a later PassData or from Flush: at most a few pictures are held
// in flight. Not started, each picture leaves before PassData returns. A
// picture that fails to code throws where it would have left, and the
// pictures after it are dropped.
class CEncoderProRes : public CDecoderEncoderProRes {
public:
    // Pictures held beyond one per worker, so a slow picture at the head does
    // not leave the workers idle.
    static constexpr std::size_t kSparePictures = 2;

    CEncoderProRes(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                   halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);
    ~CEncoderProRes() override;

    // The workers, for the transfer's share of the processors (codecProcessors); a machine
    // of one processor, or encoders that cannot be made, code one picture
    // at a time.
    void Start() override;
    void startWorkers(std::uint32_t processors);
    // Ends the workers (pictures still in flight are dropped).
    void Stop() override;
    tnResult Uninitialise() override;
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    // Hands over every picture in flight, in order; with the quit event set
    // they are dropped. A picture that failed leaves its failure as its
    // frame's status in the output cache, and is thrown.
    tnResult Flush(int atEnd) override;

    std::size_t workers() const;

private:
    class Picture;
    std::shared_ptr<Picture> prepare(std::shared_ptr<TransferBuffer> frame);
    tnResult handOver(Picture& picture);
    // Hands over the pictures done, waiting for the oldest while more than
    // the limit are in flight (all of them when draining).
    tnResult handOverDone(bool draining);
    void dropInFlight();

    std::unique_ptr<ProResEncodeWorkers> m_workers;
};
