/*
 * Pairs codec outputs with the inputs they came from and writes them to the output cache under
 * consecutive frame numbers. PassData queues an entry for every input and _sendToOutputCache takes
 * the oldest for every output, so outputs have to be handed over in input order. The entry's
 * status decides whether the output is dropped or goes on to wait for room and be written.
 * m_sampleLock guards just the queue and is released before that wait. Initialise makes the black
 * template picture when one is asked for.
 */
#include "CDecoderEncoder.h"

#include <chrono>
#include <thread>
#include <vector>

#include "TolvernLog.h"
#include "Waitable.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnVideoSampling2Search.h"
#include "tnVideoSampling2YUV.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;

const tnUtils::Delays::Delay CDecoderEncoder::kOutputWaitSlice{L"DecoderEncoder.OutputWaitSlice",
                                                               std::chrono::milliseconds(10000)};

namespace {

// The lines an SD source codes above its picture, by family and rate: those
// of a 512-line MPEG-2 or a 486-line DV frame over a 480-line picture.
std::int32_t topCrop(const tnVS& sampling, EFrameRate rate, std::int32_t height) {
    if (tnVideoSamplingHelper::videoFormat(sampling) != 1) return 0;
    const std::wstring family = sampling.getString(keys::kFamily, L"");
    const bool pal = rate == TN_FR_25;
    std::int32_t crop = 0;
    if (family == L"dv" || (family == L"mpeg2" && !sampling.isEqual(keys::kBrand, L"imx"))) {
        // A 512-line mpeg2 frame away from 25 frames a second gives 512 - 480 = 32 lines, a
        // 486-line dv frame 6.
        crop = height - (pal ? 576 : 480);
    } else if (family == L"uncompressed" || family == L"prores" || family == L"j2k") {
        // These families count 486 lines as picture away from 25 frames a second, so a 486-line
        // raster is used whole and a 512-line one loses 26.
        crop = height - (pal ? 576 : 486);
    }
    // A picture shorter than its raster has nothing above it to leave out.
    return crop > 0 ? crop : 0;
}

}  // namespace

CDecoderEncoder::CDecoderEncoder(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                                 Event* stopEvent, Event* quitEvent, std::wstring name, bool makePicture)
    : m_vs(sampling),
      m_frameRate(frameRate),
      m_outputCache(outputCache),
      m_stopEvent(stopEvent),
      m_quitEvent(quitEvent),
      m_makePicture(makePicture),
      m_name(std::move(name)) {}

tnResult CDecoderEncoder::Initialise() {
    // Audio wrappers pass an empty sampling and others may need no template; m_picture then stays
    // null.
    if (m_vs.empty() || !m_makePicture) return TN_S_OK;
    if (!tnVideoSampling2::hasPreset(m_vs)) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Creating CDecoderEncoder expected essence preset:\n%s",
                    m_vs.toXmlText());
        TN_THROW(tnException, L"Creating CDecoderEncoder expected essence preset", TN_E_FAIL);
    }
    if (m_vs.hasWildcards()) {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"Creating CDecoderEncoder expected fully formed preset (no wildcards):\n%s", m_vs.toXmlText());
        TN_THROW(tnException, L"Creating CDecoderEncoder expected fully formed preset (no wildcards)", TN_E_FAIL);
    }
    const std::int32_t width = m_vs.intValue(keys::kStoredWidth);
    const std::int32_t height = m_vs.yuvStoredHeight();
    const std::int32_t top = topCrop(m_vs, m_frameRate, height);
    tnVS picture =
        tnVideoSampling2::makeYUV(m_vs.intValue(keys::kBitDepth), m_vs.uncompressedYuvType(),
                                  m_vs.stringValue(keys::kScan), width, height, m_vs.intValue(keys::kDisplayWidth));
    picture.set(keys::kUsedX, 0);
    picture.set(keys::kUsedY, top);
    picture.set(keys::kUsedWidth, width);
    picture.set(keys::kUsedHeight, height - top);
    m_picture = std::make_shared<UncompressedVideoFrame>(picture);
    m_picture->fillRectBlack({0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
    return TN_S_OK;
}

tnResult CDecoderEncoder::Uninitialise() {
    m_picture.reset();
    return TN_S_OK;
}

tnResult CDecoderEncoder::PassData(std::shared_ptr<TransferBuffer> frame) {
    {
        std::lock_guard hold(m_sampleLock);
        // A null frame queues an entry too, with a normal status, so that later outputs do not
        // slip onto the wrong input.
        m_samples.push_back(frame ? Sample{frame->frameNumber(), frame->frameStatus()} : Sample{0, TN_S_OK});
    }
    // Counted in video frames, not in calls: with five frames to a cache entry, one buffer adds 5.
    m_framesIn += m_outputCache->framesPerEntry();
    return TN_S_OK;
}

std::size_t CDecoderEncoder::pendingOutputs() {
    std::lock_guard hold(m_sampleLock);
    return m_samples.size();
}

bool CDecoderEncoder::oldestIsPostCharge() {
    std::lock_guard hold(m_sampleLock);
    return !m_samples.empty() && isPostCharge(m_samples.front().status);
}

void CDecoderEncoder::clearSamples() {
    std::lock_guard hold(m_sampleLock);
    m_samples.clear();
}

// Ends with room set when the space event fires, or with kStopped on quit. Stop and m_finishing
// are looked at when a slice has run out, so reacting to them can take a whole slice. TN_S_OK with
// room still false is the finishing case: the caller returns it as it is, and the frame is dropped
// without an error.
tnResult CDecoderEncoder::waitForRoom(bool& room) {
    room = false;
    for (;;) {
        // Built anew for every slice, because the cache may answer with a different space event,
        // or none, the next time.
        std::vector<halvex::platform::Waitable*> waits;
        // Held for the wait: the cache's owner may clear it meanwhile.
        const std::shared_ptr<Event> held = m_outputCache->heldSpaceEvent();
        Event* space = held.get();
        if (space != nullptr) waits.push_back(space);
        if (m_quitEvent != nullptr) waits.push_back(m_quitEvent);
        bool timedOut = true;
        if (waits.empty()) {
            // With no event to wake on, the sleep keeps the same rhythm, so stop and m_finishing
            // still get their turn.
            std::this_thread::sleep_for(kOutputWaitSlice.get());
        } else {
            const auto woke = halvex::platform::waitForAny(waits, kOutputWaitSlice.get());
            if (woke.signalled()) {
                timedOut = false;
                // Compared by pointer, not by index: without a space event the quit event stands
                // first in the list.
                if (waits[woke.index] == space) {
                    room = true;
                    return TN_S_OK;
                }
                TL_WriteLog(7, tnLogModule().c_str(), L"Quit received in wait for write event in _sendToOutputCache");
                return kStopped;
            }
        }
        if (timedOut) {
            TL_WriteLog(7, tnLogModule().c_str(), L"Timeout in wait for write event in _sendToOutputCache(%s)",
                        m_outputCache->name());
            if (m_stopEvent != nullptr && m_stopEvent->isSignalled()) {
                TL_WriteLog(7, tnLogModule().c_str(), L"Stop received in wait for write event in _sendToOutputCache");
                return kStopped;
            }
            if (m_finishing) return TN_S_OK;
        }
    }
}

tnResult CDecoderEncoder::_sendToOutputCache(tnResult result, std::shared_ptr<TransferBuffer> frame) {
    Sample sample{0, TN_S_OK};
    {
        std::lock_guard hold(m_sampleLock);
        // An output with no input left to match goes on as a normal frame.
        if (!m_samples.empty()) {
            sample = m_samples.front();
            m_samples.pop_front();
        }
    }
    // An H.264 pre-charge frame only primes the decoder, as any other does.
    if (sample.status == TN_S_PRECHARGE || sample.status == TN_S_PRECHARGE_H264) return TN_S_OK;
    if (sample.status == TN_S_POSTCHARGE || sample.status == TN_S_POSTCHARGE_NOT_READ ||
        sample.status == TN_S_POSTCHARGE_AUDIO) {
        return TN_S_DECODER_OUTPUT_COMPLETE;
    }
    try {
        bool room = false;
        const tnResult waited = waitForRoom(room);
        if (!room) return waited;
        const tnResult written = m_outputCache->write(m_frameNumber, result, std::move(frame));
        // A frame the cache did not take is not reported as handed over.
        if (tnFailed(written)) return written;
        // Moves on after a write the cache took, so charge frames and refused writes leave no gap
        // in the numbering.
        m_frameNumber += static_cast<std::int32_t>(m_outputCache->framesPerEntry());
        return TN_S_OK;
    } catch (const tnException& e) {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"CDecoderEncoder::_sendToOutputCache failed because \"%s\" (error 0x%08x) at %s (%d)", e.message(),
                    static_cast<std::uint32_t>(e.code()), e.file(), e.line());
        // A frame the cache failed to take is lost: the transfer must not go
        // on as if it had been written.
        return tnFailed(e.code()) ? e.code() : TN_E_FAIL;
    }
}

// The buffer is made before the matching input is looked at, so the output of a charge frame is
// wrapped too and then dropped in _sendToOutputCache. The capacity is rounded up here for the
// plain buffer alone; the video kinds are given it unchanged.
tnResult CDecoderEncoder::_sendDataToOutputCache(tnResult result, const std::uint8_t* bytes, std::uint32_t capacity,
                                                 std::uint32_t length, const tnVS* sampling) {
    std::shared_ptr<TransferBuffer> buffer;
    if (sampling == nullptr) {
        buffer = std::make_shared<TransferBuffer>(bytes, VideoTransferBuffer::roundedCapacity(capacity), length);
    } else if (sampling->isEqual(keys::kFamily, L"uncompressed")) {
        buffer = std::make_shared<UncompressedVideoFrame>(bytes, capacity, length, *sampling);
    } else {
        buffer = std::make_shared<VideoTransferBuffer>(bytes, capacity, length, *sampling);
    }
    return _sendToOutputCache(result, std::move(buffer));
}
