#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "Delays.h"
#include "Event.h"
#include "IDecoderEncoder.h"
#include "UncompressedVideoFrame.h"
#include "tnException.h"
#include "tnFrameRateHelper.h"
#include "tnResult.h"

// A wrapper's answer when the codec library has no such codec or refuses to
// make a session of the settings.
inline constexpr tnResult kCodecRefused = TN_E_ENGINE_CONFIGURATION;

// The base of the codec wrappers: the bookkeeping that keeps every output
// frame aligned with the input frame it came from, the hand-over to the
// output cache, and the black picture template decoders build their output
// pictures from.
//
// Every input frame leaves an entry (its number and read status) in the
// sample list; every output takes the oldest. So a pre-charge frame's output
// is dropped without using a frame number, and a post-charge frame's output
// is dropped with TN_S_DECODER_OUTPUT_COMPLETE, which tells the codec thread the wanted range
// is out.
class CDecoderEncoder : public IDecoderEncoder {
public:
    static constexpr tnResult kStopped = TN_E_TRANSFER;

    // How long one wait for room in the output cache lasts before the stop
    // event is looked at.
    static const tnUtils::Delays::Delay kOutputWaitSlice;

    // sampling: a decoder's source, an encoder's destination (empty for audio).
    // The cache and the events are the caller's and outlive the wrapper; a
    // null event never signals. makePicture: Initialise builds the template.
    CDecoderEncoder(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                    halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent, std::wstring name,
                    bool makePicture);
    ~CDecoderEncoder() override = default;
    CDecoderEncoder(const CDecoderEncoder&) = delete;
    CDecoderEncoder& operator=(const CDecoderEncoder&) = delete;

    IOutputFrameCache* getOutputCache() override { return m_outputCache; }
    // The picture template, when asked for: a black uncompressed picture of
    // the sampling's stored size whose used rectangle leaves out the top lines
    // an SD source codes above the picture. Throws tnException TN_E_FAIL for a
    // sampling that is not a complete preset.
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    void Start() override {}
    void Stop() override {}
    // Records the frame's number and status; wrappers call it first.
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    void setFrameNumber(std::int32_t frame) override { m_frameNumber = frame; }
    tnVS getVideoSampling() override { return m_vs; }

    const std::wstring& name() const { return m_name; }

protected:
    // Hands one output over for the oldest input (see above): waits, in
    // slices, for room in the output cache or the quit event, and writes the
    // frame with result as its status under the next frame number. A quit, or
    // a stop seen at the end of a slice, drops the frame with TN_E_TRANSFER. A
    // write the cache refuses is returned.
    tnResult _sendToOutputCache(tnResult result, std::shared_ptr<TransferBuffer> frame);
    // The same for codec output in bytes: a plain buffer of capacity rounded
    // up to whole MiB without a sampling, a picture with an uncompressed one,
    // a video buffer with any other.
    tnResult _sendDataToOutputCache(tnResult result, const std::uint8_t* bytes, std::uint32_t capacity,
                                    std::uint32_t length, const tnVS* sampling);
    // Inputs whose output has not been handed over yet.
    std::size_t pendingOutputs();
    // Whether the oldest input still waiting for its output is post-charge.
    bool oldestIsPostCharge();
    // Forgets the inputs still waiting for their output (a codec restarted
    // without them).
    void clearSamples();
    // The flush of a wrapper with pictures in flight on workers of its own
    // (the codec lock held): with the quit event set they are dropped
    // (kStopped), else drain hands them over in order. Its failure also goes
    // to the output cache as the status of the frame it stopped at, for the
    // reader of the output: the codec thread only logs a failed flush.
    template <class Workers, class Drain>
    tnResult flushInFlight(Workers& workers, Drain&& drain) {
        if (m_quitEvent != nullptr && m_quitEvent->isSignalled()) {
            workers.discard();
            return kStopped;
        }
        try {
            const tnResult drained = drain();
            if (tnFailed(drained)) _sendToOutputCache(drained, nullptr);
            return drained;
        } catch (const tnException& e) {
            _sendToOutputCache(e.code(), nullptr);
            throw;
        }
    }
    static bool isPostCharge(tnResult status) {
        return status == TN_S_POSTCHARGE || status == TN_S_POSTCHARGE_NOT_READ || status == TN_S_POSTCHARGE_AUDIO;
    }

    tnVS m_vs;
    EFrameRate m_frameRate;
    std::uint32_t m_framesIn = 0;
    std::int32_t m_frameNumber = 0;
    IOutputFrameCache* m_outputCache;
    halvex::platform::Event* m_stopEvent;
    halvex::platform::Event* m_quitEvent;
    bool m_makePicture;
    std::shared_ptr<UncompressedVideoFrame> m_picture;
    std::wstring m_name;
    // Serialises PassData against Flush in wrappers that keep codec state.
    std::mutex m_codecLock;
    // While set, a slice that ends without room drops the frame (an encoder
    // flushing at the end of a stream).
    bool m_finishing = false;

private:
    struct Sample {
        std::uint32_t frame;
        tnResult status;
    };
    // Waits for room in the output cache (room set) or for a reason to drop
    // the frame, whose result it answers.
    tnResult waitForRoom(bool& room);

    std::mutex m_sampleLock;
    std::deque<Sample> m_samples;
};
