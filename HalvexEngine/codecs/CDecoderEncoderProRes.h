#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
// else "uyvy" (8 or 16 bits); or of a lower depth the transfer's encoder
// takes (setDepthLimit).
//
// Started (as the codec thread starts it), the decoder decodes several frames
// at once on workers of its own (a bridge decoder each, shaped as the
// encoder's workers) and each picture leaves, in input order, as soon as it
// is decoded, from a thread of the decoder's own: a decoder holds no picture
// back until its next frame comes, for the stages after it may need many
// pictures before they give one back, and the reader's caches are only so
// deep. At most workers + 2 frames are in flight. A picture that fails leaves
// its failure as its frame's status in the output cache, nothing after it
// leaves, and the next PassData or Flush throws it. Not started, each
// picture leaves before PassData returns.
class CDecoderProRes : public CDecoderEncoderProRes {
public:
    static constexpr std::size_t kSparePictures = 2;

    CDecoderProRes(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                   halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);
    ~CDecoderProRes() override;

    void Start() override;
    void startWorkers(std::uint32_t processors);
    // Ends the workers and the hand-over (pictures still in flight are dropped).
    void Stop() override;
    tnResult Uninitialise() override;
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    // Waits until every picture in flight has left; with the quit event set
    // they are dropped.
    tnResult Flush(int atEnd) override;

    std::size_t workers() const { return m_workers ? m_workers->workers() : 0; }

    // Pictures no deeper than this (0, the default: the source's depth). An
    // encoder that rounds every picture to a lower depth before anything
    // else gets them rounded alike straight from the codec's planes, on the
    // decoding workers, instead of packed deep and read back on its own
    // threads. Set before the first frame.
    void setDepthLimit(std::int32_t depth) { m_depthLimit = depth; }

private:
    class Picture;
    using Workers = CodecWorkers<ProResBridge>;
    std::shared_ptr<Picture> prepare(std::shared_ptr<TransferBuffer> frame);
    tnResult handOver(Picture& picture);
    // The hand-over thread's body: the pictures, in order, as they finish.
    void handOverInOrder();
    void endWorkers();
    // Throws the first failure handed over, or answers its code.
    tnResult failureSoFar();

    std::optional<tnVS> m_pictureSampling;
    std::int32_t m_depthLimit = 0;
    std::unique_ptr<Workers> m_workers;
    std::thread m_handOver;
    std::mutex m_pendingLock;
    std::condition_variable m_pendingChanged;
    std::size_t m_pending = 0;  // given to the workers and not yet left
    std::exception_ptr m_failure;
    tnResult m_failed = TN_S_OK;
};

// Pictures into ProRes 422 of the destination's "prores quality" (proxy,
// lt, normal, hq); the used rectangle of each picture is coded.
//
// Started (as the codec thread starts it), the encoder codes several
// pictures at once on workers of its own (ProResEncodeWorkers, a picture
// for each of the transfer's share of the processors, one slice thread each:
// coded on half of them with two slice threads each, the slices' waits for
// each other left processors idle, 1.2 times ffmpeg's time on 8 of them)
// and each picture leaves, as one buffer and in input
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

    // The workers, for the transfer's share of the processors (codecProcessors); fewer
    // than four processors, or encoders that cannot be made, code one
    // picture at a time.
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

    std::unique_ptr<ProResEncodeWorkers> m_workers;
};
