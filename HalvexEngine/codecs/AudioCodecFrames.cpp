/*
 * Converts between video frames and 48 kHz codec frames in whole-number arithmetic, and holds the
 * non-template half of the PCM gatherer. The rate is used as a fraction, so 29.97 does not drift:
 * codecFramesOf subtracts two running totals instead of rounding each buffer. In FrameGatherer,
 * append fills the planes, drain sends from m_start on, and compact drops what was sent.
 */
#include "AudioCodecFrames.h"

#include "AudioTransferBuffer.h"

namespace audio_codec {

const tnAudioChunkInformation* descriptionOf(const std::shared_ptr<TransferBuffer>& frame) {
    const auto* audio = dynamic_cast<const AudioTransferBuffer*>(frame.get());
    return audio != nullptr ? &audio->chunkInformation() : nullptr;
}

std::uint32_t samplesPerEntry(EFrameRate rate, std::uint32_t framesPerEntry) {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    if (numerator == 0) return 0;
    const std::uint64_t scaled = std::uint64_t{framesPerEntry} * kSampleRate * denominator;
    if (scaled % numerator != 0 || scaled / numerator > UINT32_MAX) return 0;
    return static_cast<std::uint32_t>(scaled / numerator);
}

std::uint64_t codecFramesBefore(std::uint64_t k, EFrameRate rate, std::uint32_t length) {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    if (numerator == 0 || length == 0) return 0;
    const unsigned __int128 samples = static_cast<unsigned __int128>(k) * kSampleRate * denominator;
    const unsigned __int128 per = static_cast<unsigned __int128>(numerator) * length;
    // Rounds up. At 25 frames a second and 1152 samples, k = 1 gives 1920 / 1152, so 2; k = 2
    // gives 4 and k = 3 exactly 5, hence the pattern 2, 2, 1.
    return static_cast<std::uint64_t>((samples + per - 1) / per);
}

std::uint32_t codecFramesOf(std::uint64_t k, std::uint32_t framesPerEntry, EFrameRate rate, std::uint32_t length) {
    return static_cast<std::uint32_t>(codecFramesBefore(k + framesPerEntry, rate, length) -
                                      codecFramesBefore(k, rate, length));
}

tnAudioTimeline entryFor(const tnAudioChunkInformation& reference, std::uint32_t channels, std::uint32_t layout,
                         std::uint32_t bitDepth, EFrameRate rate, std::uint32_t framesPerEntry) {
    tnAudioTimeline entry =
        tnAudioChunkInformation::interleaved(reference, channels, bitDepth, kAudioLittleEndian).entries().front();
    auto& format = entry.format();
    format.audioCoding = layout;
    format.sampleRate = kSampleRate;
    format.frameRate = rate;
    format.leadingSkip = 0;
    if (!entry.joins().length().isSet()) entry.joins().length().set(framesPerEntry);
    return entry;
}

void FrameGatherer::append(std::size_t plane, const std::uint8_t* bytes, std::size_t length) {
    m_planes[plane].insert(m_planes[plane].end(), bytes, bytes + length);
}

std::vector<const std::uint8_t*> FrameGatherer::pointers() const {
    std::vector<const std::uint8_t*> out;
    // These pointers hold until the next append, resize or compact, which may move the plane's
    // bytes.
    for (const auto& plane : m_planes) out.push_back(plane.data() + m_start);
    return out;
}

void FrameGatherer::compact() {
    for (auto& plane : m_planes) plane.erase(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(m_start));
    // Goes with the erase: filled() and pointers() both count from m_start.
    m_start = 0;
}

}  // namespace audio_codec
