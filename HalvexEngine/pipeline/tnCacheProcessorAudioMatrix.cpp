/*
 * Parses a routing text into a table with one code per output and input, then sums input samples
 * into output channels by that table. The text is cut into lines, conditions are tracked line by
 * line, and routing lines fill m_routing, m_attenuation and m_outputDepth. For each buffer,
 * process brings the input to little-endian with one channel per entry, zeroes the destination and
 * lets mix add one routed input at a time. Routing and output form have to be set before the first
 * buffer.
 */
#include "tnCacheProcessorAudioMatrix.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>

#include "AudioSamples.h"
#include "NativePath.h"
#include "TolvernLog.h"
#include "tnByteCursor.h"
#include "tnLogModule.h"
#include "tnPath.h"

namespace samples = audio_samples;

namespace {

constexpr double kMinus3dB = 0.70703125;
// A line is read in pieces of at most this many characters.
constexpr std::size_t kLinePiece = 511;
constexpr char kConditionKeyword[] = "if_num_input_channels_is_";

// The number a text starts with, as the C library reads it: blanks, a sign,
// digits. Past the range of an int it stays at the range's end, so no number
// of the file wraps round to a channel.
int leadingNumber(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // Text without digits leaves 0, which is no valid channel or depth; that is how the token
    // "silence" is told from a channel number.
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // The cap at INT_MAX + 1 keeps the product within a long long however many digits follow,
        // and still lets -2147483648 through.
        value = std::min<long long>(value * 10 + (text[at] - '0'), 1LL + INT_MAX);
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Changes ASCII letters only and keeps the length, so an offset found in the lowered copy also
// fits the original line.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The file's bytes; nothing when it cannot be opened.
std::optional<std::vector<std::uint8_t>> readMatrixFile(const std::wstring& path) {
    std::filesystem::path native;
    try {
        std::error_code error;
        native = halvex::platform::nativePath(tn::Path::file(path), error);
        if (error) return std::nullopt;
    } catch (const tnException&) {
        return std::nullopt;
    }
    std::error_code error;
    // On Linux an ifstream can open a directory without failing; it would then read as an empty
    // file and end in kNoOutputs instead of the milder "not found".
    if (std::filesystem::is_directory(native, error)) return std::nullopt;
    std::ifstream file(native, std::ios::binary);
    if (!file) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The pieces a text-mode read gives: CR LF read as LF, a line ends after its
// LF or after 511 characters, whichever comes first.
std::vector<std::string> linePieces(std::span<const std::uint8_t> bytes) {
    tn::ByteCursor cursor(bytes, tnCacheProcessorAudioMatrix::kInvalidChannel);
    // A byte-order mark some editors put before UTF-8 text is no part of the
    // first line.
    if (cursor.has(3) && cursor.byteAt(0) == 0xEF && cursor.byteAt(1) == 0xBB && cursor.byteAt(2) == 0xBF) {
        // Left in place, the mark would stop leadingNumber at its first byte, and a first line
        // "1L" would be refused as channel 0.
        cursor.skip(3);
    }
    std::vector<std::string> pieces;
    std::string piece;
    while (!cursor.atEnd()) {
        char c = static_cast<char>(cursor.u8());
        // A CR is dropped only when an LF follows, so CR LF counts as one character towards the
        // limit; a lone CR stays, and applyRouting takes it as a separator.
        if (c == '\r' && !cursor.atEnd() && cursor.byteAt(cursor.position()) == '\n')
            c = static_cast<char>(cursor.u8());
        piece += c;
        if (c == '\n' || piece.size() == kLinePiece) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

}  // namespace

// State carried over the lines of one text: whether the current condition holds, whether a routing
// line was reached under such a condition, the next free output index, and the largest 1-based
// input routed, 0 while there is none.
struct tnCacheProcessorAudioMatrix::Parse {
    bool active = true;
    bool taken = false;
    std::uint32_t output = 0;
    std::uint32_t highestInput = 0;
};

tnCacheProcessorAudioMatrix::tnCacheProcessorAudioMatrix(std::int32_t channels, std::int32_t samplesPerChannel,
                                                         std::int32_t depth)
    : m_format(kAudioLittleEndian, TN_AUDIO_CHANNEL_PER_ENTRY, depth),
      m_inputChannels(channels),
      m_samplesPerChannel(samplesPerChannel),
      m_inputDepth(depth),
      m_outputDepth(depth) {
    // The array has no initial value of its own, and a blank is the code for an input that is not
    // routed.
    for (auto& row : m_routing) row.fill(' ');
}

tnResult tnCacheProcessorAudioMatrix::loadFile(const std::wstring& path) {
    const auto bytes = readMatrixFile(path);
    if (!bytes) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Audio Matrix \"%s\" not found", path);
        return 1;
    }
    TL_WriteLog(6, tnLogModule().c_str(), L"Using Audio Matrix \"%s\"", path);
    return loadText(*bytes);
}

tnResult tnCacheProcessorAudioMatrix::loadText(std::span<const std::uint8_t> bytes) {
    if (m_inputChannels <= 0 || m_inputChannels > static_cast<std::int32_t>(kMaxChannels)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Audio Matrix error - Invalid Audio Channels IN (%d)", m_inputChannels);
        return kInvalidChannelsIn;
    }
    Parse parse;
    for (const std::string& line : linePieces(bytes)) {
        const tnResult result = applyLine(line, parse);
        // Stopping here leaves m_inputsUsed and m_outputCount untouched, 0 on a new object,
        // although the table may already hold the lines before the bad one.
        if (result != TN_S_OK) return result;
    }
    // A line may name an input the source lacks, up to 99; this cap leaves it out of the mix. With
    // 4 source channels and a highest input of 6, process looks at inputs 1 to 4.
    m_inputsUsed = std::min(parse.highestInput, static_cast<std::uint32_t>(m_inputChannels));
    m_outputCount = parse.output;
    if (parse.highestInput == 0) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"Audio Matrix error - No Output Audio Channels found when processing %d Audio Input Channels",
                    m_inputChannels);
        return kNoOutputs;
    }
    return TN_S_OK;
}

tnResult tnCacheProcessorAudioMatrix::applyLine(const std::string& line, Parse& parse) {
    const std::string lower = lowerCase(line);
    // Checked first, so that a comment mentioning a keyword cannot change the condition.
    if (contains(lower, "//")) return TN_S_OK;
    if (const auto condition = lower.find(kConditionKeyword); condition != std::string::npos) {
        const std::string_view number = std::string_view(line).substr(condition + sizeof kConditionKeyword - 1);
        // Each condition replaces the one before; there is no nesting.
        parse.active = leadingNumber(number) == m_inputChannels;
        return TN_S_OK;
    }
    if (contains(lower, "else")) {
        // Lines applied ahead of any condition count as taken too, and so switch the else lines
        // off.
        parse.active = !parse.taken;
        return TN_S_OK;
    }
    if (!parse.active) return TN_S_OK;
    if (line.empty() || line == "\n") return TN_S_OK;
    parse.taken = true;
    return applyRouting(line, lower, parse);
}

tnResult tnCacheProcessorAudioMatrix::applyRouting(const std::string& line, const std::string& lower, Parse& parse) {
    const bool cut = contains(lower, "-3db");
    const bool silenceLine = contains(lower, "silence");
    std::string_view routes = line;
    if (const auto colon = routes.find(':'); colon != std::string_view::npos) {
        const int depth = leadingNumber(routes.substr(colon + 1));
        if (depth != 16 && depth != 24) {
            TL_WriteLog(3, tnLogModule().c_str(),
                        L"Audio Matrix error - Invalid bit depth (%d) configured for output channel (%d)", depth,
                        parse.output + 1);
            return kInvalidDepth;
        }
        // One depth serves the whole mix: the last one given wins, also for outputs already
        // routed. For "1,2:24 -3db" leadingNumber stops at the blank and gives 24, and the routes
        // shrink to "1,2".
        m_outputDepth = depth;
        routes = routes.substr(0, colon);
    }
    const std::wstring form = std::to_wstring(m_outputDepth) + L" bits" + (cut ? L", -3db" : L"");
    const std::uint32_t u = parse.output;
    // The table has room for 99 outputs: a hundredth is refused, not cut off.
    auto roomForOutput = [&] {
        if (u < kMaxChannels) return true;
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"Audio Matrix error - Invalid output channel (%d) configured, at most %d output channels", u + 1,
                    static_cast<std::int32_t>(kMaxChannels));
        return false;
    };
    bool routed = false;
    bool silent = false;
    std::size_t at = 0;
    while (at < routes.size() && !silent) {
        const std::size_t end = routes.find_first_of(",\r\n", at);
        const std::string_view token =
            routes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? routes.size() : end + 1;
        if (token.empty()) continue;
        const int input = leadingNumber(token);
        if (input < 1 || input > static_cast<int>(kMaxChannels)) {
            // The word silence anywhere in the line turns a token without a usable number into
            // silence instead of an error.
            if (!silenceLine) {
                TL_WriteLog(3, tnLogModule().c_str(),
                            L"Audio Matrix error - Invalid input channel (%d) configured for output channel (%d)",
                            input, u + 1);
                return kInvalidChannel;
            }
            if (!roomForOutput()) return kInvalidChannel;
            TL_WriteLog(6, tnLogModule().c_str(), L"  Audio Matrix: silence -> out %d (%s)", u + 1, form);
            silent = true;
            continue;
        }
        if (!roomForOutput()) return kInvalidChannel;
        const auto i = static_cast<std::uint32_t>(input - 1);
        if (m_routing[u][i] != ' ') {
            TL_WriteLog(3, tnLogModule().c_str(),
                        L"Audio Matrix error - Duplicate input channel (%d) configured for output channel (%d)", input,
                        u + 1);
            return kDuplicateInput;
        }
        std::uint32_t code = 'M';
        // The first letter of this list found anywhere in the token decides, so upper case wins
        // over lower case.
        for (const char letter : {'L', 'R', 'l', 'r'}) {
            if (token.find(letter) != std::string_view::npos) {
                code = static_cast<std::uint32_t>(letter);
                break;
            }
        }
        // One input bare on both outputs of a pair: each side at -3 dB.
        if (code == 'M' && u % 2 == 1 && m_routing[u - 1][i] == 'M') {
            // Outputs 1 and 2 are u = 0 and 1, so an odd u has its partner just before it. The
            // partner was stored as M by its own line and is changed only now.
            m_routing[u - 1][i] = 'm';
            code = 'm';
        }
        m_routing[u][i] = code;
        parse.highestInput = std::max(parse.highestInput, i + 1);
        TL_WriteLog(6, tnLogModule().c_str(), L"  Audio Matrix: in %d -> out %d (%s)", input, u + 1, form);
        routed = true;
    }
    if (routed || silent) {
        // One entry for each counted output keeps m_attenuation in step with u, the index mix
        // reads it by. A line of separators alone adds neither.
        m_attenuation.push_back(cut ? -3 : 0);
        ++parse.output;
    }
    return TN_S_OK;
}

// Outputs beyond the inputs stay silent, since process stops at m_inputsUsed: 2 inputs and 4
// outputs leave outputs 3 and 4 at zero. Attenuations are appended and the table is not blanked,
// so call it once, on an object without a loaded matrix.
void tnCacheProcessorAudioMatrix::setIdentity(std::uint32_t inputs, std::uint32_t outputs) {
    m_inputsUsed = std::min(inputs, kMaxChannels);
    m_outputCount = std::min(outputs, kMaxChannels);
    for (std::uint32_t k = 0; k < m_outputCount; ++k) {
        m_routing[k][k] = 'M';
        m_attenuation.push_back(0);
    }
}

void tnCacheProcessorAudioMatrix::setOutputForm(std::int32_t byteOrder, std::int32_t layout) {
    if (layout == TN_AUDIO_COMPRESSED_INTERLEAVED) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"Audio Matrixing invalid - Compressed Interleaved Audio currently not supported.");
    }
    m_outputByteOrder = byteOrder;
    m_outputLayout = layout;
}

tnResult tnCacheProcessorAudioMatrix::process(std::shared_ptr<TransferBuffer> input,
                                              std::shared_ptr<TransferBuffer>& output, tnResult& status) {
    output.reset();
    if (!input) {
        output = std::move(input);
        return TN_S_OK;
    }
    std::shared_ptr<TransferBuffer> formatted;
    const tnResult result = m_format.process(std::move(input), formatted, status);
    if (result != TN_S_OK) return result;
    const auto& w = static_cast<const AudioTransferBuffer&>(*formatted);
    const auto& entries = w.chunkInformation().entries();
    const unsigned bi = samples::bytesPerSample(static_cast<std::uint32_t>(m_inputDepth));
    const unsigned bo = samples::bytesPerSample(static_cast<std::uint32_t>(m_outputDepth));
    const std::size_t channels = entries.size();
    // The channels now lie one after another, each n samples long: 7680 bytes of 16-bit stereo
    // give n = 1920.
    const std::size_t n = channels == 0 ? 0 : w.length() / (bi * channels);
    m_samplesPerChannel = static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX));
    // The video frames the buffer holds: throws when its description has no count.
    const std::uint32_t frames = entries.empty() ? 0 : entries.front().joins().length().get();

    const bool aes3 = m_outputLayout == TN_AUDIO_AES3;
    const bool interleaved = m_outputLayout == TN_AUDIO_INTERLEAVED;
    const auto order = static_cast<std::uint32_t>(m_outputByteOrder);
    const auto depth = static_cast<std::uint32_t>(m_outputDepth);
    tnAudioChunkInformation description =
        aes3          ? tnAudioChunkInformation::aes3(w.chunkInformation(), m_outputCount)
        : interleaved ? tnAudioChunkInformation::interleaved(w.chunkInformation(), m_outputCount, depth, order)
                      : tnAudioChunkInformation(w.chunkInformation(), m_outputCount, depth, order);
    const std::size_t mixBytes = n * m_outputCount * bo;
    // An AES3 sample frame takes 8 words of 4 bytes whatever the output count, hence 32 * n.
    auto made = samples::madeFrom(w, static_cast<std::uint32_t>(aes3 ? 32 * n : mixBytes), std::move(description));
    output = made;

    // The AES3 mix is made one channel after another, then packed; a scratch
    // too small for this buffer grows (outputs past the eighth have no slot,
    // but are mixed like the others).
    if (aes3 && m_aes3Scratch.size() < mixBytes) m_aes3Scratch.resize(mixBytes);
    std::uint8_t* dst = aes3 ? m_aes3Scratch.data() : made->data();
    // The zeroes are the starting sum: mix adds to what it finds, and the scratch may still hold
    // the previous buffer's mix. Outputs without a route stay silent this way.
    if (mixBytes != 0) std::memset(dst, 0, mixBytes);
    for (std::uint32_t u = 0; u < m_outputCount; ++u) {
        for (std::uint32_t i = 0; i < m_inputsUsed && i < channels; ++i) {
            if (m_routing[u][i] == ' ') continue;
            // Interleaved, an output steps over whole sample frames; otherwise it has a run of n
            // samples to itself. With 2 outputs, 16 bits and n = 1920, output 2 starts at byte 2
            // with step 4, or at byte 3840 with step 2.
            mix(w, n, frames, u, i, dst, interleaved ? u * bo : u * n * bo, interleaved ? m_outputCount * bo : bo);
        }
    }
    if (aes3) {
        const bool big = samples::isBigEndian(order);
        std::uint8_t* out = made->data();
        for (std::size_t f = 0; f < n; ++f) {
            for (std::uint32_t slot = 0; slot < 8; ++slot, out += 4) {
                // The scratch is read back in the byte order mix wrote it in. Slots without an
                // output carry a zero sample, still wrapped by aes3Word.
                const std::int32_t sample =
                    slot < m_outputCount ? samples::read(dst + (slot * n + f) * bo, bo, big) : 0;
                samples::writeLe32(out, samples::aes3Word(sample, bo, slot));
            }
        }
    }
    return TN_S_OK;
}

// Works one video frame at a time, since pan automation is looked up per frame. Two positions run
// along: done counts over the whole buffer, k restarts in each frame to drive the ramp. An empty g
// means unity, added in integers.
void tnCacheProcessorAudioMatrix::mix(const AudioTransferBuffer& source, std::size_t n, std::uint32_t frames,
                                      std::uint32_t u, std::uint32_t i, std::uint8_t* dst, std::size_t dstStart,
                                      std::size_t dstStep) {
    const tnAudioTimeline& entry = source.chunkInformation().entries()[i];
    const unsigned bi = samples::bytesPerSample(static_cast<std::uint32_t>(m_inputDepth));
    const unsigned bo = samples::bytesPerSample(static_cast<std::uint32_t>(m_outputDepth));
    const bool big = samples::isBigEndian(static_cast<std::uint32_t>(m_outputByteOrder));
    const std::uint32_t code = m_routing[u][i];
    // Both reasons share one flag, so an input coded m on a -3db line is cut once, not twice.
    const bool fixedCut = m_attenuation[u] == -3 || code == 'm';

    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(entry.format().frameRate, numerator, denominator);
    const std::uint64_t rate = entry.format().sampleRate;
    // Samples from the start to frame k, rounded to the nearest. A rate that
    // gives a frame no whole sample (or none known) runs as one frame.
    const bool timed = numerator != 0 && rate != 0 && rate * denominator >= numerator;
    auto startOf = [&](std::uint64_t k) -> unsigned __int128 {
        if (!timed) return k == 0 ? 0 : n;
        // Rounding each start, not a frame's length, keeps errors from adding up. At 48000 Hz and
        // 30000/1001 a frame is 1601.6 samples, and the starts are 0, 1602, 3203, 4805, 6406,
        // 8008.
        return (static_cast<unsigned __int128>(2) * k * rate * denominator / numerator + 1) / 2;
    };

    const std::uint8_t* src = source.data() + std::size_t{i} * n * bi;
    std::size_t done = 0;
    for (std::uint32_t j = 0; j < frames && done < n; ++j) {
        // The frame's samples; the last frames may lie past the buffer's end.
        const unsigned __int128 frameSamples = startOf(j + 1) - startOf(j);
        const auto count = static_cast<std::size_t>(std::min<unsigned __int128>(frameSamples, n));
        std::optional<double> g;
        std::optional<double> g2;
        if (code == 'L' || code == 'l' || code == 'R' || code == 'r') {
            const bool left = code == 'L' || code == 'l';
            // The sine law keeps the summed power of both sides constant: position 0 is all left,
            // 1 all right, and 0.5 gives about 0.7071 to each.
            auto side = [left](double p) { return std::sin((left ? 1.0 - p : p) * std::numbers::pi / 2); };
            if (const auto pan = entry.pan().valueAt(j)) {
                g = side(pan->value);
                if (pan->next) g2 = side(*pan->next);
            } else if (code == 'l' || code == 'r') {
                g = kMinus3dB;
            } else if ((code == 'L' && i % 2 == 1) || (code == 'R' && i % 2 == 0)) {
                g = 0.0;
            }
        }
        if (fixedCut) {
            // The cut multiplies with the side's level: an l without automation on a -3db line
            // ends at 0.70703125 squared, about 0.49989.
            g = g ? *g * kMinus3dB : kMinus3dB;
            if (g2) g2 = *g2 * kMinus3dB;
        }
        // Divided by the whole frame even when the buffer ends inside it, so a cut-off ramp keeps
        // its slope. The next value is reached at the following frame's first sample.
        const double slope = g2 && frameSamples != 0 ? (*g2 - *g) / static_cast<double>(frameSamples) : 0.0;
        for (std::size_t k = 0; k < count && done < n; ++k, ++done) {
            std::int32_t in = samples::read(src + done * bi, bi, false);
            // Samples are brought to the output's scale before summing: 16-bit 1 becomes 256,
            // 24-bit 0x123456 becomes 0x1234. The shift rounds down, so -1 stays -1.
            if (bi == 2 && bo == 3) in *= 256;
            if (bi == 3 && bo == 2) in >>= 8;
            std::uint8_t* out = dst + dstStart + done * dstStep;
            const std::int32_t current = samples::read(out, bo, big);
            std::int32_t value = 0;
            if (g) {
                // Clamped after each input, not once at the end, so for sums past full scale the
                // order of the inputs counts.
                value = samples::clampToDepth(std::trunc(in * (*g + slope * static_cast<double>(k))) + current, bo);
            } else {
                value = samples::clampToDepth(std::int64_t{in} + current, bo);
            }
            samples::write(out, value, bo, big);
        }
    }
}
