/*
 * Delays a stream by one buffer so that the audio on both sides of a join can be changed before
 * either side is given out. process holds the newest buffer in m_held, with its status in
 * m_heldStatus, and releases the one held before. A buffer with joins first goes through
 * perChannel; smoothJoins then works in place on it and on the tail of the held one, so it must
 * run before the held one is moved out. An empty input fades the end of the last buffer with the
 * same window arithmetic.
 */
#include "tnCacheProcessorAudioBlend.h"

#include <algorithm>
#include <utility>

#include "AudioSamples.h"
#include "TolvernLog.h"
#include "tnCacheProcessorAudioFormat.h"
#include "tnCacheProcessorAudioMatrix.h"
#include "tnLogModule.h"

namespace samples = audio_samples;

namespace {

// The 16 samples around one join, each null where its side has none (the
// start or end of the stream, or past the edge of the channel's block).
using Window = std::array<std::uint8_t*, 16>;

void smoothWindow(const Window& window, unsigned d) {
    // All samples are read before the first is written, so j comes from the levels as they were. A
    // null place counts as 0 and is skipped when writing.
    std::array<std::int64_t, 16> x{};
    for (std::size_t k = 0; k < 16; ++k) {
        if (window[k] != nullptr) x[k] = samples::read(window[k], d, false);
    }
    std::int64_t j = 0;
    const bool around = window[6] && window[7] && window[8] && window[9];
    // j is four times the estimate: each side is carried half a sample on toward the cut, 1.5 *
    // x[7] - 0.5 * x[6] and 1.5 * x[8] - 0.5 * x[9], and the two are averaged. With 90, 100 before
    // the cut and 20, 10 after it, j is 260, an estimate of 65.
    if (around && x[7] != x[6] && x[9] != x[8]) j = 3 * x[7] + 3 * x[8] - x[6] - x[9];
    for (std::size_t k = 0; k < 16; ++k) {
        if (window[k] == nullptr) continue;
        // The shift by 18 takes off the 16 bits of the weight and the factor 4. With j = 260 and w
        // = 49152, a sample of 100 becomes 73 and one of 20 becomes 53.
        const std::int64_t w = tnCacheProcessorAudioBlend::kWeights[k];
        // An estimate past full scale (steep sides at the cut) stops at it,
        // never wrapping round.
        samples::write(window[k], samples::clampToDepth((j * w + 4 * x[k] * (65536 - w)) >> 18, d), d, false);
    }
}

// The window of a join at sample `at` of a block of `count` samples; before
// and after are the blocks of each side (the same one for a join inside).
Window windowAt(std::uint8_t* before, std::size_t beforeCount, std::size_t beforeEnd, std::uint8_t* after,
                std::size_t afterCount, std::size_t afterStart, unsigned d) {
    Window window{};
    for (std::size_t k = 0; k < 8; ++k) {
        // The first test keeps the unsigned subtraction from wrapping. For a join at sample 3,
        // places 0 to 4 stay null and place 5 is sample 0.
        if (before != nullptr && beforeEnd >= 8 - k && beforeEnd - (8 - k) < beforeCount) {
            window[k] = before + (beforeEnd - (8 - k)) * d;
        }
        if (after != nullptr && afterStart + k < afterCount) window[8 + k] = after + (afterStart + k) * d;
    }
    return window;
}

bool isPerChannel(const AudioTransferBuffer& buffer) {
    const auto& entries = buffer.chunkInformation().entries();
    // An empty list must be refused separately, because all_of accepts it. One interleaved channel
    // has the same bytes as one channel per entry, so both codings pass.
    return !entries.empty() && std::all_of(entries.begin(), entries.end(), [](const tnAudioTimeline& entry) {
        return entry.format().channels == 1 && entry.format().byteOrder == kAudioLittleEndian &&
               (entry.format().audioCoding == TN_AUDIO_CHANNEL_PER_ENTRY ||
                entry.format().audioCoding == TN_AUDIO_INTERLEAVED);
    });
}

void fadeOut(AudioTransferBuffer& buffer) {
    const auto& entries = buffer.chunkInformation().entries();
    const unsigned d = samples::bytesPerSample(entries.front().format().bitsPerSample);
    const std::size_t blockBytes = buffer.length() / entries.size();
    const std::size_t count = blockBytes / d;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* block = buffer.data() + i * blockBytes;
        // With no side after the end, j is 0 and the last sample keeps 16384 / 65536 of its level:
        // 1000 becomes 250.
        smoothWindow(windowAt(block, count, count, nullptr, 0, 0, d), d);
    }
}

}  // namespace

tnResult tnCacheProcessorAudioBlend::process(std::shared_ptr<TransferBuffer> input,
                                             std::shared_ptr<TransferBuffer>& output, tnResult& status) {
    output.reset();
    if (!input) {
        // The end of the stream: the last buffer goes with its end faded out.
        if (auto held = std::dynamic_pointer_cast<AudioTransferBuffer>(m_held)) {
            // Without a per-channel form, m_held still has the buffer and it goes out with no
            // fade.
            if (auto form = perChannel(std::move(held))) {
                TL_WriteLog(7, tnLogModule().c_str(), L"About to blend audio samples for final audio frame...");
                fadeOut(*form);
                m_held = std::move(form);
            }
        }
        output = std::move(m_held);
        m_held.reset();
        std::swap(status, m_heldStatus);
        return TN_S_OK;
    }
    // The cache's second pass of the same write: what was due went out.
    if (m_held && input->frameNumber() == m_held->frameNumber()) return TN_S_OK;
    std::shared_ptr<TransferBuffer> next = input;
    auto audio = std::dynamic_pointer_cast<AudioTransferBuffer>(std::move(input));
    if (audio && !audio->chunkInformation().entries().empty() &&
        !audio->chunkInformation().entries().front().joins().points().empty()) {
        if (auto form = perChannel(std::move(audio))) {
            smoothJoins(*form);
            next = std::move(form);
        }
    }
    output = std::move(m_held);
    // The exchange hands out the status stored with the buffer now leaving and keeps the one that
    // came with this input.
    std::swap(status, m_heldStatus);
    m_held = std::move(next);
    return TN_S_OK;
}

std::shared_ptr<AudioTransferBuffer> tnCacheProcessorAudioBlend::perChannel(
    std::shared_ptr<AudioTransferBuffer> buffer) const {
    if (buffer->chunkInformation().entries().empty()) return nullptr;
    const auto depth = static_cast<std::int32_t>(buffer->chunkInformation().entries().front().format().bitsPerSample);
    tnCacheProcessorAudioFormat format(kAudioLittleEndian, TN_AUDIO_CHANNEL_PER_ENTRY, depth);
    std::shared_ptr<TransferBuffer> formatted;
    tnResult status = 0;
    if (format.process(std::move(buffer), formatted, status) != TN_S_OK) return nullptr;
    auto result = std::static_pointer_cast<AudioTransferBuffer>(std::move(formatted));
    const tnAudioTimeline::Format first = result->chunkInformation().entries().front().format();
    // The format step passes a lone entry already labelled channel-per-entry without looking at
    // its channel count, so an entry of several channels can still arrive here. The identity
    // matrix splits it.
    if (first.channels >= 2) {
        if (first.audioCoding == TN_AUDIO_COMPRESSED_INTERLEAVED) {
            TL_WriteLog(3, tnLogModule().c_str(),
                        L"Audio Matrixing invalid - Compressed Interleaved Audio currently not supported.");
            return nullptr;
        }
        tnCacheProcessorAudioMatrix matrix(static_cast<std::int32_t>(first.channels), m_samplesPerChannel, depth);
        matrix.setOutputForm(static_cast<std::int32_t>(first.byteOrder), static_cast<std::int32_t>(first.audioCoding));
        if (first.audioCoding == TN_AUDIO_AES3) {
            matrix.setAes3Scratch(32 * static_cast<std::size_t>(std::max(m_samplesPerChannel, 0)));
        }
        matrix.setIdentity(static_cast<std::uint32_t>(result->chunkInformation().entries().size()), first.channels);
        std::shared_ptr<TransferBuffer> split;
        try {
            if (matrix.process(result, split, status) != TN_S_OK) return nullptr;
        } catch (const tnException&) {
            return nullptr;
        }
        result = std::static_pointer_cast<AudioTransferBuffer>(std::move(split));
    }
    // Only one little-endian channel per entry is smoothed.
    return isPerChannel(*result) ? result : nullptr;
}

void tnCacheProcessorAudioBlend::smoothJoins(AudioTransferBuffer& next) {
    auto& entries = next.chunkInformation().entries();
    const unsigned d = samples::bytesPerSample(entries.front().format().bitsPerSample);
    const std::size_t c = next.length() / entries.size();
    const std::size_t count = c / d;
    // The buffer before the start, when a join at the start needs it: in the
    // same form, or it is no side of the join.
    std::shared_ptr<AudioTransferBuffer> previous;
    // A look is remembered even when it finds nothing usable, so the held buffer is converted at
    // most once per call, however many joins stand at the start.
    bool previousLooked = false;
    auto previousSide = [&]() -> AudioTransferBuffer* {
        if (!previousLooked) {
            previousLooked = true;
            if (auto held = std::dynamic_pointer_cast<AudioTransferBuffer>(m_held)) {
                previous = perChannel(std::move(held));
                if (previous && (previous->chunkInformation().entries().size() != entries.size() ||
                                 samples::bytesPerSample(
                                     previous->chunkInformation().entries().front().format().bitsPerSample) != d)) {
                    previous.reset();
                }
                // The per-channel form can be a new buffer. It has to replace the held one, or the
                // smoothing of its tail would be lost when process gives m_held out.
                if (previous) m_held = previous;
            }
        }
        return previous.get();
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* block = next.data() + i * c;
        for (const tnJoinControlPoint& join : entries[i].joins().points()) {
            if (join.position() != 0) {
                const std::uint64_t at = join.samplePosition();
                if (at >= count) continue;
                const auto place = static_cast<std::size_t>(at);
                // Samples change in place, so of two joins fewer than 16 samples apart the later
                // one works on what the earlier one left.
                smoothWindow(windowAt(block, count, place, block, count, place, d), d);
            } else if (AudioTransferBuffer* before = previousSide()) {
                // The held buffer may differ in length, so its block size is worked out anew;
                // previousSide has made sure that the entry counts agree.
                const std::size_t beforeBytes = before->length() / entries.size();
                const std::size_t beforeCount = beforeBytes / d;
                smoothWindow(windowAt(before->data() + i * beforeBytes, beforeCount, beforeCount, block, count, 0, d),
                             d);
            } else {
                smoothWindow(windowAt(nullptr, 0, 0, block, count, 0, d), d);
            }
        }
    }
    // The points go after the loop, which iterates over them; left in place, they would still mark
    // joins that are already smoothed.
    for (tnAudioTimeline& entry : entries) entry.joins().removePoints();
}
