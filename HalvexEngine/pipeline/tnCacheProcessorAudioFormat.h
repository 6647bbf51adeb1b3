#pragma once

#include <cstdint>
#include <memory>

#include "AudioTransferBuffer.h"
#include "tnCacheProcessor.h"

// Rewrites every audio buffer into one layout, byte order and sample depth:
// entries split into one channel each, interleaved into one entry, or packed
// into AES3 words, and back; 24-bit samples cut to 16 bits (never the other
// way: TN_E_INVALID_PARAMETERS). Its owner sets the targets before the first buffer.
//   tnCacheProcessorAudioFormat format(kAudioLittleEndian, TN_AUDIO_CHANNEL_PER_ENTRY, 16);
//   format.process(buffer, out, status);   // out: buffer itself, or a new one
// A step that has nothing to change hands on the very buffer; a depth cut
// rewrites the buffer it is given in place; every other step makes a new
// buffer from the pool and leaves its input as it was.
class tnCacheProcessorAudioFormat : public tnCacheProcessor {
public:
    static constexpr tnResult kUnsupported = TN_E_INVALID_PARAMETERS;

    tnCacheProcessorAudioFormat() = default;
    tnCacheProcessorAudioFormat(std::int32_t byteOrder, std::int32_t layout, std::int32_t bitDepth)
        : m_byteOrder(byteOrder), m_layout(layout), m_bitDepth(bitDepth) {}

    void setTargets(std::int32_t byteOrder, std::int32_t layout, std::int32_t bitDepth) {
        m_byteOrder = byteOrder;
        m_layout = layout;
        m_bitDepth = bitDepth;
    }
    std::int32_t byteOrder() const { return m_byteOrder; }
    std::int32_t layout() const { return m_layout; }
    std::int32_t bitDepth() const { return m_bitDepth; }

    // An empty input passes on. Result 0, or TN_E_INVALID_PARAMETERS (logged) for a layout
    // it cannot convert, a buffer without a description or channels, or a
    // depth it would have to raise; then the output is empty.
    tnResult process(std::shared_ptr<TransferBuffer> input, std::shared_ptr<TransferBuffer>& output,
                     tnResult& status) override;

private:
    tnResult depthStep(std::shared_ptr<AudioTransferBuffer> buffer, std::shared_ptr<TransferBuffer>& output) const;
    tnResult byteOrderStep(std::shared_ptr<AudioTransferBuffer> buffer, std::shared_ptr<TransferBuffer>& output) const;
    std::shared_ptr<AudioTransferBuffer> interleave(const AudioTransferBuffer& input) const;
    std::shared_ptr<AudioTransferBuffer> split(const AudioTransferBuffer& input) const;
    std::shared_ptr<AudioTransferBuffer> packAes3(const AudioTransferBuffer& input) const;
    std::shared_ptr<AudioTransferBuffer> unpackAes3(const AudioTransferBuffer& input, bool interleaved) const;

    std::int32_t m_byteOrder = 0;
    std::int32_t m_layout = 0;
    std::int32_t m_bitDepth = 0;
};
