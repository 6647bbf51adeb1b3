/*
 * Decodes H.264 buffers through an FFmpeg session and sends the pictures to the output cache.
 * PassData takes a buffer under the codec lock, restarts the library after a join, and gives the
 * first buffer of a session to start and later ones to feed, whose callback passes each picture to
 * deliver. Flushing drains the session and closes it, and the next buffer opens another.
 * Initialise has to come before the first buffer, since it prepares the picture template that
 * deliver writes into.
 */
#include "CDecoderH264.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnH264rbsp.h"
#include "tnLogModule.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;

namespace {

ffmpeg::LogRoute h264DecoderRoute() { return {L"H.264 Decode", L"%S"}; }

bool isPostChargeVideo(tnResult status) { return status == TN_S_POSTCHARGE || status == TN_S_POSTCHARGE_NOT_READ; }

}  // namespace

CDecoderH264::CDecoderH264(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache, Event* stopEvent,
                           Event* quitEvent)
    : CDecoderEncoderH264(source, frameRate, outputCache, stopEvent, quitEvent, L"Decode Video H264", true) {}

void CDecoderH264::openSession() {
    // A stream far larger than the source's raster is not this source's: the
    // library refuses its pictures rather than allocate for them.
    const std::int64_t pixels = std::int64_t{m_vs.getInt(keys::kStoredWidth, 0)} * m_vs.getInt(keys::kStoredHeight, 0);
    m_decoder = std::make_unique<ffmpeg::DecoderSession>("h264", h264DecoderRoute(),
                                                         [pixels, threads = m_threads](AVCodecContext& c) {
                                                             // For 1920 by 1080 the limit is 4147200 pixels, so
                                                             // 1920 by 1088 passes and 3840 by 2160 is refused.
                                                             // Without a stored size the product is 0 and the
                                                             // library's own limit stays.
                                                             if (pixels > 0) c.max_pixels = 2 * pixels;
                                                             c.thread_count = threads;
                                                             c.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
                                                             // Every input gives one output, so the pictures keep their
                                                             // frames: a picture whose references the stream lacks (an
                                                             // open GOP's first B pictures) still goes out, logged as
                                                             // damaged.
                                                             c.flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
                                                             // Without this flag the library drops pictures ahead
                                                             // of the first key frame, and their inputs would
                                                             // have no output.
                                                             c.flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
                                                         });
    m_started = false;
}

tnResult CDecoderH264::Initialise() {
    if (m_decoder) return TN_S_OK;
    const tnResult common = CDecoderEncoderH264::Initialise();
    if (tnFailed(common)) return common;
    try {
        openSession();
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s", e.message());
        return kCodecRefused;
    }
    m_usedHeight = m_picture->usedRect().height;
    m_decodedHeight = static_cast<std::int32_t>(m_usedHeight);
    return TN_S_OK;
}

// The kept parameter sets are left alone, because PassData's restart goes through here and start
// may need them afterwards.
tnResult CDecoderH264::Uninitialise() {
    m_decoder.reset();
    m_started = false;
    return CDecoderEncoderH264::Uninitialise();
}

std::string CDecoderH264::parameterSets(std::span<const std::uint8_t> bytes) {
    std::string sets;
    tnH264rbsp::NalScanner units(bytes);
    for (const auto* unit = &units.next(); unit->type != tnH264rbsp::kNalNone; unit = &units.next()) {
        if (unit->type != tnH264rbsp::kNalSps && unit->type != tnH264rbsp::kNalPps) continue;
        const auto body = unit->withHeader(bytes);
        // The length is given because the literal begins with a zero byte: read as a C string it
        // would be empty and the start code would be lost.
        sets.append("\0\0\0\1", 4);
        sets.append(reinterpret_cast<const char*>(body.data()), body.size());
    }
    return sets;
}

bool CDecoderH264::holdsParameterSets(std::span<const std::uint8_t> bytes) {
    bool sequence = false;
    bool picture = false;
    tnH264rbsp::NalScanner units(bytes);
    for (const auto* unit = &units.next(); unit->type != tnH264rbsp::kNalNone; unit = &units.next()) {
        sequence = sequence || unit->type == tnH264rbsp::kNalSps;
        picture = picture || unit->type == tnH264rbsp::kNalPps;
    }
    return sequence && picture;
}

tnResult CDecoderH264::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::lock_guard hold(m_codecLock);
    const bool postCharge = frame && isPostChargeVideo(frame->frameStatus());
    const std::uint32_t length = frame ? frame->length() : 0;
    if (length == 0) {
        // The join of two clips: the next normal frame starts the library anew.
        m_restartPending = true;
        return TN_S_OK;
    }
    const std::span<const std::uint8_t> bytes(frame->data(), length);
    // The restart waits for the run of post-charge frames to end. With normal, post-charge,
    // post-charge, normal, the second frame sets the flag, the third leaves it set, and the fourth
    // restarts the library and clears it.
    if (m_restartPending && !postCharge) {
        // The flush comes first because Uninitialise destroys the session, and with it any
        // pictures the library still holds. It is the variant without a lock, as this method
        // already holds m_codecLock.
        flushLocked();
        if (pendingOutputs() > 0 && !oldestIsPostCharge()) {
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"Flushing the H.264 Decoder did not deliver all the expected frames");
        }
        Uninitialise();
        clearSamples();
        const tnResult restarted = Initialise();
        // The flag is still set on this return, so the next normal frame tries the restart again.
        if (tnFailed(restarted)) return restarted;
    }
    CDecoderEncoder::PassData(frame);
    m_restartPending = postCharge;
    // After a Flush only the session is gone and the template remains, so opening a session is
    // enough.
    if (!m_decoder) {
        try {
            openSession();
        } catch (const tnException& e) {
            TL_WriteLog(3, tnLogModule().c_str(), L"%s", e.message());
            return kCodecRefused;
        }
    }
    return m_started ? feed(bytes) : start(bytes);
}

tnResult CDecoderH264::start(std::span<const std::uint8_t> bytes) {
    std::span<const std::uint8_t> coded = bytes;
    std::string sets = parameterSets(bytes);
    if (!sets.empty()) {
        m_paramSets = std::move(sets);
    } else if (!m_paramSets.empty()) {
        // A stream taken up again after a join or a flush: the library starts
        // from nothing, so the kept sets go in front.
        m_joined.assign(m_paramSets.begin(), m_paramSets.end());
        m_joined.insert(m_joined.end(), bytes.begin(), bytes.end());
        // The span points into a member, so the joined bytes outlive this block and stay valid for
        // feed.
        coded = m_joined;
    }
    // On refusal m_started stays false, so each later buffer comes through start again until one
    // holds both sets, its own or the kept ones in front.
    if (!holdsParameterSets(coded)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"H.264 stream starts without its sequence and picture parameter sets");
        return kStreamRefused;
    }
    m_started = true;
    return feed(coded);
}

tnResult CDecoderH264::feed(std::span<const std::uint8_t> bytes) {
    m_pollResult = TN_S_OK;
    const int sent = m_decoder->send(bytes.data(), bytes.size(), [this](const AVFrame& picture) {
        // The callback has no way to return a result, so the first one other than TN_S_OK is kept
        // here, and further pictures of the same call are not delivered.
        if (m_pollResult == TN_S_OK) m_pollResult = deliver(picture);
    });
    if (sent < 0 && m_pollResult == TN_S_OK) {
        // The frame's output still goes out, so later frames keep their numbers.
        TL_WriteLog(4, tnLogModule().c_str(), L"H264 frame [%d] could not be decoded", m_frameNumber);
        return _sendDataToOutputCache(kDecodeFailed, nullptr, 0, 0, nullptr);
    }
    return m_pollResult;
}

tnResult CDecoderH264::deliver(const AVFrame& picture) {
    // Raising the mark logs each new height once: with 1080 expected, the first picture of 1088
    // lines is logged and the following ones are not.
    if (picture.height > m_decodedHeight) {
        TL_WriteLog(3, tnLogModule().c_str(), L"H.264 Actual decoded frame size (%d) greater than expected (%d)",
                    picture.height, m_decodedHeight);
        m_decodedHeight = picture.height;
    }
    // Damage is only logged. The picture still goes out, so its input keeps an output.
    if ((picture.flags & AV_FRAME_FLAG_CORRUPT) != 0 || picture.decode_error_flags != 0) {
        TL_WriteLog(4, tnLogModule().c_str(), L"H264 frame [%d] decoded with errors", m_frameNumber);
    }
    // A taller picture (1088 coded lines for 1080) fills the template's rows
    // and no more.
    if (!h264Planes::toPicture(picture, *m_picture, m_picture->usedRect().y, m_usedHeight)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"H264 frame [%d] decoded to an unknown pixel format %d", m_frameNumber,
                    picture.format);
        return _sendDataToOutputCache(kDecodeFailed, nullptr, 0, 0, nullptr);
    }
    // The next picture overwrites the template, so what leaves has to be a frame of its own.
    return _sendToOutputCache(TN_S_OK, std::make_shared<UncompressedVideoFrame>(*m_picture, true));
}

tnResult CDecoderH264::Flush(int /*atEnd*/) {
    std::lock_guard hold(m_codecLock);
    return flushLocked();
}

// The caller must hold m_codecLock. A session that was never started has taken no data, so it has
// nothing to drain and is left open.
tnResult CDecoderH264::flushLocked() {
    if (!m_decoder || !m_started) return TN_S_OK;
    m_pollResult = TN_S_OK;
    m_decoder->finish([this](const AVFrame& picture) {
        if (m_pollResult == TN_S_OK) m_pollResult = deliver(picture);
    });
    // The library takes nothing after its end: the next frame opens it again.
    m_decoder.reset();
    m_started = false;
    return TN_S_OK;
}
