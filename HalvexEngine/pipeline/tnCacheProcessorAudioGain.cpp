#include "tnCacheProcessorAudioGain.h"

#include <algorithm>
#include <utility>

#include "AudioSamples.h"

namespace samples = audio_samples;

namespace {

bool anyGain(const AudioTransferBuffer& buffer) {
    const auto& entries = buffer.chunkInformation().entries();
    return std::any_of(entries.begin(), entries.end(),
                       [](const tnAudioTimeline& entry) { return entry.gain().isActive(); });
}

// Applies one entry's gain to its block of samples (frames and entries are
// counted in 32 bits: a buffer may hold any number of either).
void applyGain(const tnAudioGainTimeline& gain, std::uint8_t* block, std::size_t blockBytes, unsigned d) {
    const std::uint32_t frames = gain.length().get();
    if (frames == 0) return;
    const std::size_t total = blockBytes / d;
    const std::size_t perFrame = blockBytes / frames / d;
    // With less than a sample a frame, only the last frame covers any.
    for (std::uint32_t j = perFrame == 0 ? frames - 1 : 0; j < frames; ++j) {
        const auto value = gain.valueAt(j);
        if (!value) continue;
        const std::size_t first = std::size_t{j} * perFrame;
        const std::size_t count = j + 1 == frames ? total - first : perFrame;
        const double slope =
            value->next && perFrame != 0 ? (*value->next - value->value) / static_cast<double>(perFrame) : 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            std::uint8_t* p = block + (first + k) * d;
            const double level = value->value + slope * static_cast<double>(k);
            samples::write(p, samples::clampToDepth(samples::read(p, d, false) * level, d), d, false);
        }
    }
}

}  // namespace

tnResult tnCacheProcessorAudioGain::process(std::shared_ptr<TransferBuffer> input,
                                            std::shared_ptr<TransferBuffer>& output, tnResult& status) {
    output = input;
    auto audio = std::dynamic_pointer_cast<AudioTransferBuffer>(std::move(input));
    if (!audio || !anyGain(*audio)) return TN_S_OK;
    m_format.setTargets(kAudioLittleEndian, TN_AUDIO_CHANNEL_PER_ENTRY,
                        static_cast<std::int32_t>(audio->chunkInformation().entries().front().format().bitsPerSample));
    std::shared_ptr<TransferBuffer> formatted;
    // Audio the format processor cannot bring to channels (it logs why) goes
    // on as it came.
    if (m_format.process(audio, formatted, status) != TN_S_OK) return TN_S_OK;
    auto& w = static_cast<AudioTransferBuffer&>(*formatted);
    auto& entries = w.chunkInformation().entries();
    const unsigned d = samples::bytesPerSample(entries.front().format().bitsPerSample);
    const std::size_t e = w.length() / entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].gain().isActive()) applyGain(entries[i].gain(), w.data() + i * e, e, d);
    }
    for (tnAudioTimeline& entry : entries) entry.gain().clear();
    output = std::move(formatted);
    return TN_S_OK;
}
