#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tnAudioTimeline.h"
#include "tnFrameRateHelper.h"
#include "tnResult.h"

// What the Layer II and AAC wrappers share: the 48 kHz audio of video frames
// counted in codec frames, and PCM gathered into the whole codec frames the
// library codes.
class TransferBuffer;

namespace audio_codec {

constexpr std::uint32_t kSampleRate = 48000;
// Input the library does not take (a stream that is not what it says).
constexpr tnResult kRefusedInput = TN_E_TRANSFER;

// The description an audio buffer carries; null for another kind of buffer.
const tnAudioChunkInformation* descriptionOf(const std::shared_ptr<TransferBuffer>& frame);

inline void putLe16(std::uint8_t* to, std::int16_t sample) {
    const auto bits = static_cast<std::uint16_t>(sample);
    to[0] = static_cast<std::uint8_t>(bits);
    to[1] = static_cast<std::uint8_t>(bits >> 8);
}

// The samples of framesPerEntry video frames (one buffer) at 48 kHz: 1920 for
// one frame at 25, 8008 for five at 29.97; 0 when they are not a whole
// number (one frame at 29.97) or the rate is not known.
std::uint32_t samplesPerEntry(EFrameRate rate, std::uint32_t framesPerEntry);

// Codec frames of `length` samples that the audio before video frame k needs,
// the last one only begun.
std::uint64_t codecFramesBefore(std::uint64_t k, EFrameRate rate, std::uint32_t length);

// The codec frames that belong to video frames k to k + framesPerEntry - 1:
// at 25 frames a second 2, 2, 1, 2, 2, 1 ... Layer II frames, seven 2s and
// a 1 of AAC's.
std::uint32_t codecFramesOf(std::uint64_t k, std::uint32_t framesPerEntry, EFrameRate rate, std::uint32_t length);

// The description of audio a codec made for the input described by
// `reference`: its automation (a frame count of framesPerEntry where it
// has none), with this format at 48 kHz and the transfer's rate, and no
// leading skip (that was the decoder's to drop).
tnAudioTimeline entryFor(const tnAudioChunkInformation& reference, std::uint32_t channels, std::uint32_t layout,
                         std::uint32_t bitDepth, EFrameRate rate, std::uint32_t framesPerEntry);

// Planes of samples gathered into whole frames of frameBytes per plane.
class FrameGatherer {
public:
    FrameGatherer(std::size_t planes, std::size_t frameBytes) : m_planes(planes), m_frameBytes(frameBytes) {}

    // The same number of bytes for every plane.
    void append(std::size_t plane, const std::uint8_t* bytes, std::size_t length);
    // Sends every whole frame (send takes the planes' pointers and answers 0
    // or a refusal); at the end, a last part frame goes out filled with zero
    // bytes. Answers the first refusal.
    template <class Send>
    int drain(Send send, bool atEnd) {
        int refused = 0;
        while (!m_planes.empty() && filled() >= m_frameBytes) {
            refused = keep(refused, send(pointers()));
            m_start += m_frameBytes;
        }
        if (atEnd && filled() > 0) {
            for (auto& plane : m_planes) plane.resize(m_start + m_frameBytes, 0);
            refused = keep(refused, send(pointers()));
            m_start += m_frameBytes;
        }
        compact();
        return refused;
    }

private:
    static int keep(int first, int next) { return first != 0 ? first : next; }
    std::size_t filled() const { return m_planes.empty() ? 0 : m_planes[0].size() - m_start; }
    std::vector<const std::uint8_t*> pointers() const;
    void compact();

    std::vector<std::vector<std::uint8_t>> m_planes;
    std::size_t m_frameBytes;
    std::size_t m_start = 0;
};

}  // namespace audio_codec
