#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tnCacheProcessor.h"
#include "tnCacheProcessorAudioFormat.h"

// Maps a transfer's source audio channels onto the destination's: each output
// channel the sum of chosen inputs (at unity, cut by 3 dB, as one side of a
// stereo pair or a share of a centred mono input, panned by the input's pan
// automation) or silence, at an output depth of 16 or 24 bits, in the layout
// and byte order the destination takes.
//
// The routing comes from an audio matrix file (".am": UTF-8 text, LF or CR LF
// lines), or is an identity. One line per output channel:
//   // news mix                  a comment (anywhere on the line)
//   if_num_input_channels_is_4   the lines below apply with 4 input channels
//   1L,3l                        input 1 as left of a pair, 3 as a centred mono
//   2R,3r
//   else                         applies when no routing line was applied yet
//   1,2:24 -3db                  inputs 1 and 2 summed, cut by 3 dB; 24 bits
//   silence                      an output that stays silent
// An input routed bare to both outputs of a pair (1 then 1) goes to each at
// 0.70703125.
//
//   tnCacheProcessorAudioMatrix matrix(channels, samplesPerBuffer, 16);
//   matrix.loadFile(path);                 // 0 applied, 1 no such file, or an error
//   matrix.setOutputForm(kAudioLittleEndian, TN_AUDIO_INTERLEAVED);
//   cache.addProcessor(matrix)             // process() on every buffer
class tnCacheProcessorAudioMatrix : public tnCacheProcessor {
public:
    // The routing table's size, in outputs and in inputs.
    static constexpr std::uint32_t kMaxChannels = 99;

    static constexpr tnResult kInvalidDepth = TN_E_AUDIO_MATRIX_BIT_DEPTH;
    static constexpr tnResult kInvalidChannelsIn = TN_E_AUDIO_MATRIX_INPUT_COUNT;
    static constexpr tnResult kInvalidChannel = TN_E_AUDIO_MATRIX_INPUT_CHANNEL;
    static constexpr tnResult kNoOutputs = TN_E_AUDIO_MATRIX_NO_OUTPUTS;
    static constexpr tnResult kDuplicateInput = TN_E_AUDIO_MATRIX_DUPLICATE_INPUT;

    // channels: the source's audio channels; depth: their bits per sample.
    tnCacheProcessorAudioMatrix(std::int32_t channels, std::int32_t samplesPerChannel, std::int32_t depth);

    // Reads an audio matrix file into the routing: 0 when applied, 1 when the
    // file cannot be opened (logged; the transfer goes on without a matrix), or
    // one of the codes above, logged, with the routing as far as it got.
    tnResult loadFile(const std::wstring& path);
    // The same for a file's bytes.
    tnResult loadText(std::span<const std::uint8_t> bytes);
    // Output k takes input k, for k below the output count (at most 99 each).
    void setIdentity(std::uint32_t inputs, std::uint32_t outputs);
    // The destination's byte order and layout (1, 2 or 3). The compressed
    // layout 4 is logged as not supported, and any other but 2 and 3 gives one
    // channel per entry.
    void setOutputForm(std::int32_t byteOrder, std::int32_t layout);
    // Room for the AES3 mix, 32 bytes a sample frame (grown by process when a
    // buffer needs more).
    void setAes3Scratch(std::size_t bytes) { m_aes3Scratch.resize(bytes); }

    // Mixes one buffer into a new one of the destination's form (an empty
    // input passes on). An unset frame count in the buffer's description
    // throws tnUnsetValueException; a failure of the input's normalisation is
    // returned.
    tnResult process(std::shared_ptr<TransferBuffer> input, std::shared_ptr<TransferBuffer>& output,
                     tnResult& status) override;

    // The routing code of an output and an input (0-based): ' ' not routed,
    // 'M' unity, 'm' 0.70703125, 'L' 'R' a side of a pair, 'l' 'r' a share of
    // a centred mono input.
    std::uint32_t routing(std::uint32_t output, std::uint32_t input) const { return m_routing[output][input]; }
    std::uint32_t inputsUsed() const { return m_inputsUsed; }
    std::uint32_t outputCount() const { return m_outputCount; }
    const std::vector<std::int32_t>& attenuation() const { return m_attenuation; }
    std::int32_t inputChannels() const { return m_inputChannels; }
    std::int32_t samplesPerChannel() const { return m_samplesPerChannel; }
    std::int32_t inputDepth() const { return m_inputDepth; }
    std::int32_t outputDepth() const { return m_outputDepth; }
    std::int32_t outputByteOrder() const { return m_outputByteOrder; }
    std::int32_t outputLayout() const { return m_outputLayout; }

private:
    struct Parse;
    tnResult applyLine(const std::string& line, Parse& parse);
    tnResult applyRouting(const std::string& line, const std::string& lower, Parse& parse);
    // Adds input i (0-based) into output u of the mix at dst, frame by frame.
    void mix(const AudioTransferBuffer& source, std::size_t n, std::uint32_t frames, std::uint32_t u, std::uint32_t i,
             std::uint8_t* dst, std::size_t dstStart, std::size_t dstStep);

    tnCacheProcessorAudioFormat m_format;
    std::array<std::array<std::uint32_t, kMaxChannels>, kMaxChannels> m_routing;
    std::uint32_t m_inputsUsed = 0;
    std::uint32_t m_outputCount = 0;
    std::vector<std::int32_t> m_attenuation;
    std::int32_t m_inputChannels;
    std::int32_t m_samplesPerChannel;
    std::int32_t m_inputDepth;
    std::int32_t m_outputByteOrder = kAudioLittleEndian;
    std::int32_t m_outputLayout = TN_AUDIO_CHANNEL_PER_ENTRY;
    std::int32_t m_outputDepth;
    std::vector<std::uint8_t> m_aes3Scratch;
};
