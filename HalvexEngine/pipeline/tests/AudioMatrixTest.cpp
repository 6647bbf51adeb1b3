/*
 * Checks the audio matrix, from the text that configures it to the samples it mixes. Routing lines
 * of the text become outputs in their order, and codes() reads back how each input is routed to
 * one of them. A matrix needs its routing first, from text, a file or setIdentity(), before
 * mixed() sends a buffer through it. The text can also change the output depth, while
 * setOutputForm() sets byte order and layout, so the same routing can be tried in several forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AudioBuffers.h"
#include "CapturedLog.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnCacheProcessorAudioMatrix.h"
#include "tnException.h"

using test_audio::audio;
using test_audio::buffer;
using test_audio::channels;
using test_audio::entry;
using test_audio::LE;
using test_audio::samplesOf;

namespace {

tnResult load(tnCacheProcessorAudioMatrix& matrix, const std::string& text) {
    return matrix.loadText({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// One character per input: a blank where the input is not routed, M for a bare input number, and
// L, R, l or r as the text has it.
std::string codes(const tnCacheProcessorAudioMatrix& matrix, std::uint32_t output, std::uint32_t inputs) {
    std::string out;
    for (std::uint32_t i = 0; i < inputs; ++i) out += static_cast<char>(matrix.routing(output, i));
    return out;
}

std::wstring widePath(const std::filesystem::path& path) { return tnUtils::Strings::ToWide(path.string()); }

std::shared_ptr<TransferBuffer> mixed(tnCacheProcessorAudioMatrix& matrix, std::shared_ptr<TransferBuffer> input) {
    std::shared_ptr<TransferBuffer> output;
    tnResult status = 0;
    EXPECT_EQ(matrix.process(std::move(input), output, status), 0);
    return output;
}

// 0.70703125 is 181/256, which a double holds exactly, so the product has no rounding of its own
// and trunc() alone decides: 1000 gives 707, and -7 gives -4 and not -5.
std::int32_t at707(std::int32_t x) { return static_cast<std::int32_t>(std::trunc(x * 0.70703125)); }

// With four input channels the two lines before else make the outputs, with another count the two
// after it. Either way there are two outputs, because a silence line takes up an output too.
const char kNewsMix[] =
    "// news mix\n"
    "if_num_input_channels_is_4\n"
    "1L,3l\n"
    "2R,3r\n"
    "else\n"
    "1,2:24 -3db\n"
    "silence\n";

}  // namespace

// The same file read with its lines ended by LF and by CR LF (after a
// byte-order mark), for four and for eight input channels.
TEST(AudioMatrix, TheNewsMixRoutesByTheInputChannelCount) {
    for (const bool crlf : {false, true}) {
        std::string text = kNewsMix;
        if (crlf) {
            text.clear();
            for (const char c : std::string(kNewsMix)) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
            text = "\xEF\xBB\xBF" + text;
        }
        const auto file = halvex::test::freshDir("am") / "news.am";
        halvex::test::writeFile(file, text);
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        {
            // The block ends the first capture, so that the second one counts the lines of the
            // eight-channel matrix alone.
            halvex::test::CapturedLog log;
            tnCacheProcessorAudioMatrix four(4, 1920, 16);
            ASSERT_EQ(four.loadFile(widePath(file)), 0);
            EXPECT_EQ(four.outputCount(), 2u);
            EXPECT_EQ(four.inputsUsed(), 3u);
            // Output 1 takes input 1 as L and input 3 as l; the blanks stand for inputs 2 and 4.
            EXPECT_EQ(codes(four, 0, 4), "L l ");
            EXPECT_EQ(codes(four, 1, 4), " Rr ");
            EXPECT_EQ(four.outputDepth(), 16);
            EXPECT_EQ(four.attenuation(), (std::vector<std::int32_t>{0, 0}));
            EXPECT_EQ(log.linesWith("Using Audio Matrix \"" + file.string() + "\"").size(), 1u) << log.text();
            EXPECT_EQ(log.linesWith("  Audio Matrix: in 3 -> out 2 (16 bits)").size(), 1u) << log.text();
        }
        halvex::test::CapturedLog log;
        tnCacheProcessorAudioMatrix eight(8, 1920, 16);
        ASSERT_EQ(eight.loadFile(widePath(file)), 0);
        EXPECT_EQ(eight.outputCount(), 2u);
        EXPECT_EQ(eight.inputsUsed(), 2u);
        // Eight inputs take the part after else. The depth given on the line of output 1 counts
        // for the silent output 2 as well, while the -3 dB stays with its own output.
        EXPECT_EQ(codes(eight, 0, 8), "MM      ");
        EXPECT_EQ(codes(eight, 1, 8), "        ");
        EXPECT_EQ(eight.outputDepth(), 24);
        EXPECT_EQ(eight.attenuation(), (std::vector<std::int32_t>{-3, 0}));
        EXPECT_EQ(log.linesWith("  Audio Matrix: in 2 -> out 1 (24 bits, -3db)").size(), 1u) << log.text();
        EXPECT_EQ(log.linesWith("  Audio Matrix: silence -> out 2 (24 bits)").size(), 1u) << log.text();
    }
}

TEST(AudioMatrix, FaultyFilesAreRefusedWithTheirCodeAndMessage) {
    std::string hundred;
    for (int line = 0; line < 100; ++line) hundred += "1\n";
    // The limit of 99 does not depend on the channels in use: input 100 is refused with two
    // channels, while input 7 is accepted in the next test. A line of blanks reads as input 0,
    // though an empty line routes nothing. 4294967297 would wrap to the valid input 1 in 32 bits;
    // it is held at 2147483647 instead and refused. The hundredth output shares its code with a
    // bad input, and the message tells them apart.
    const struct {
        const char* what;
        std::string text;
        std::int32_t channels;
        tnResult code;
        std::string message;
    } cases[] = {
        {"an input twice", "1,1\n", 2, TN_E_AUDIO_MATRIX_DUPLICATE_INPUT,
         "Audio Matrix error - Duplicate input channel (1) configured for output channel (1)"},
        {"input 0", "2\n0\n", 2, TN_E_AUDIO_MATRIX_INPUT_CHANNEL,
         "Audio Matrix error - Invalid input channel (0) configured for output channel (2)"},
        {"blanks only", "   \n", 2, TN_E_AUDIO_MATRIX_INPUT_CHANNEL,
         "Audio Matrix error - Invalid input channel (0) configured for output channel (1)"},
        {"a depth of 20", "1:20\n", 2, TN_E_AUDIO_MATRIX_BIT_DEPTH,
         "Audio Matrix error - Invalid bit depth (20) configured for output channel (1)"},
        {"only silence", "silence\nsilence\n", 2, TN_E_AUDIO_MATRIX_NO_OUTPUTS,
         "Audio Matrix error - No Output Audio Channels found when processing 2 Audio Input Channels"},
        {"no input channels", "1\n", 0, TN_E_AUDIO_MATRIX_INPUT_COUNT,
         "Audio Matrix error - Invalid Audio Channels IN (0)"},
        {"100 input channels", "1\n", 100, TN_E_AUDIO_MATRIX_INPUT_COUNT,
         "Audio Matrix error - Invalid Audio Channels IN (100)"},
        {"input 100", "100\n", 2, TN_E_AUDIO_MATRIX_INPUT_CHANNEL,
         "Audio Matrix error - Invalid input channel (100) configured for output channel (1)"},
        {"an input past 32 bits", "4294967297\n", 2, TN_E_AUDIO_MATRIX_INPUT_CHANNEL,
         "Audio Matrix error - Invalid input channel (2147483647) configured for output channel (1)"},
        {"a hundredth output", hundred, 2, TN_E_AUDIO_MATRIX_INPUT_CHANNEL,
         "Audio Matrix error - Invalid output channel (100) configured, at most 99 output channels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        halvex::test::CapturedLog log;
        // The constructor takes an unusable channel count without complaint; loading the text is
        // what reports it.
        tnCacheProcessorAudioMatrix matrix(c.channels, 1920, 16);
        EXPECT_EQ(load(matrix, c.text), c.code);
        const auto lines = log.linesWith(c.message);
        ASSERT_EQ(lines.size(), 1u) << log.text();
        EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
    }
    // The counterpart of the refused hundredth output: 99 outputs still load.
    tnCacheProcessorAudioMatrix full(2, 1920, 16);
    std::string ninetyNine;
    for (int line = 0; line < 99; ++line) ninetyNine += line % 2 == 0 ? "1\n" : "2\n";
    EXPECT_EQ(load(full, ninetyNine), 0);
    EXPECT_EQ(full.outputCount(), 99u);
}

// A line with a comment in it is dropped whole, so 1,2 makes no output and the 2 further down
// becomes output 1. The line :24 sets the depth without making an output. That leaves three: 2,
// silence and 7.
TEST(AudioMatrix, CommentsBlankLinesAndDepthLinesRouteNothing) {
    tnCacheProcessorAudioMatrix matrix(2, 1920, 16);
    ASSERT_EQ(load(matrix, "1,2 // not this\n\n:24\n2\nsilence\n7\n"), 0);
    EXPECT_EQ(matrix.outputCount(), 3u);
    EXPECT_EQ(matrix.outputDepth(), 24);
    EXPECT_EQ(codes(matrix, 0, 2), " M");
    EXPECT_EQ(codes(matrix, 1, 2), "  ");
    EXPECT_EQ(matrix.inputsUsed(), 2u) << "input 7 is accepted but never mixed";

    halvex::test::CapturedLog log;
    tnCacheProcessorAudioMatrix missing(2, 1920, 16);
    const auto path = halvex::test::freshDir("am") / "none.am";
    // A file that is not there gives 1 and not 0, so a caller can tell it from a loaded one.
    EXPECT_EQ(missing.loadFile(widePath(path)), 1);
    EXPECT_EQ(log.linesWith("Audio Matrix \"" + path.string() + "\" not found").size(), 1u) << log.text();
}

// The small samples of b show the truncation, 3 becoming 2 and -7 becoming -4, and the full-scale
// ones the clamp. An input bare on both outputs of a pair goes to each at 0.707, while in 1,2 on a
// single output it keeps its level: 1000 + 3 = 1003. With -3db that is 707 + 2 = 709.
TEST(AudioMatrix, OutputsAreSumsOfTheirInputsAtTheirGains) {
    const std::vector<std::int32_t> a{1000, -1000, 32767, -32768};
    const std::vector<std::int32_t> b{3, -7, 32767, -32768};
    const std::vector<std::int32_t> none(4, 0);
    auto scaled = [](const std::vector<std::int32_t>& x, auto f) {
        std::vector<std::int32_t> out;
        for (const std::int32_t v : x) out.push_back(f(v));
        return out;
    };
    const struct {
        const char* what;
        std::string file;
        std::vector<std::vector<std::int32_t>> outputs;
    } cases[] = {
        {"an input bare on both outputs of a pair", "1\n1\n", {scaled(a, at707), scaled(a, at707)}},
        {"l and L on the even input", "2l\n2L\n", {scaled(b, at707), none}},
        {"L and R on their own sides", "1L\n2R\n", {a, b}},
        {"sums clamp at full scale", "1,2\n", {{1003, -1007, 32767, -32768}}},
        {"a 3 dB cut on each input", "1,2 -3db\n", {{at707(1000) + at707(3), at707(-1000) + at707(-7), 32767, -32768}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tnCacheProcessorAudioMatrix matrix(2, 4, 16);
        ASSERT_EQ(load(matrix, c.file), 0);
        const auto output = mixed(matrix, channels({a, b}, 9));
        ASSERT_NE(output, nullptr);
        std::vector<std::int32_t> expected;
        for (const auto& block : c.outputs) expected.insert(expected.end(), block.begin(), block.end());
        EXPECT_EQ(samplesOf(*output, 16), expected);
        EXPECT_EQ(output->frameNumber(), 9u);
        EXPECT_EQ(audio(output).chunkInformation().entries().size(), c.outputs.size());
    }
}

// The depth on the first line widens the second output too. Interleaving puts the outputs side by
// side, so the first sample frame is 1 x 256 and 5 x 256.
TEST(AudioMatrix, A24BitOutputLineScales16BitInputBy256InTheDestinationsForm) {
    tnCacheProcessorAudioMatrix matrix(2, 4, 16);
    ASSERT_EQ(load(matrix, "1:24\n2\n"), 0);
    matrix.setOutputForm(kAudioBigEndian, TN_AUDIO_INTERLEAVED);
    const auto output = mixed(matrix, channels({{1, -1, 32767, -32768}, {5, 6, 7, 8}}));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(samplesOf(*output, 24, kAudioBigEndian),
              (std::vector<std::int32_t>{256, 1280, -256, 1536, 8388352, 1792, -8388608, 2048}));
    const auto& entries = audio(output).chunkInformation().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].format().channels, 2u);
    EXPECT_EQ(entries[0].format().audioCoding, static_cast<std::uint32_t>(TN_AUDIO_INTERLEAVED));
    EXPECT_EQ(entries[0].format().bitsPerSample, 24u);

    // The same in AES3 words: two slots with samples, six silent ones.
    matrix.setOutputForm(LE, TN_AUDIO_AES3);
    const auto words = mixed(matrix, channels({{1, -1}, {5, 6}}));
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(words->length(), 64u);
    const auto word = [&](std::size_t i) {
        const std::uint8_t* p = words->data() + 4 * i;
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    };
    // The low four bits hold the slot's number and the 24-bit sample lies above them, so a silent
    // slot is its number alone, as in word 7. Word 8 opens the second sample frame at slot 0. The
    // mask keeps the sign bits of -256 out of the top four bits.
    EXPECT_EQ(word(0), 256u << 4);
    EXPECT_EQ(word(1), (1280u << 4) | 1);
    EXPECT_EQ(word(7), 7u);
    EXPECT_EQ(word(8), ((static_cast<std::uint32_t>(-256) & 0xFFFFFF) << 4) | 0);
}

// Pan automation steers the sides of a pair: 0 is fully left, 1 fully
// right, and a level moving within the buffer's frame ramps over its samples.
TEST(AudioMatrix, PanAutomationSteersThePairsSides) {
    tnCacheProcessorAudioMatrix matrix(1, 4, 16);
    ASSERT_EQ(load(matrix, "1L\n1R\n"), 0);
    auto input = channels({{10000, 10000, 10000, 10000}});
    // A frame of 4 samples: a rate of 100 at 25 frames a second.
    input->chunkInformation().entries()[0].format().sampleRate = 100;
    tnAudioPanTimeline& pan = input->chunkInformation().entries()[0].pan();
    pan.add(tnPanControlPoint(0, 0, 0, 1));
    pan.add(tnPanControlPoint(1, 4, 1, 1));
    const auto output = mixed(matrix, input);
    ASSERT_NE(output, nullptr);
    std::vector<std::int32_t> expected;
    for (const bool left : {true, false}) {
        for (int k = 0; k < 4; ++k) {
            // The sine gives each side's gain at the two pan points, and between them the gain
            // runs in a straight line. The left falls by quarters, 10000, 7500, 5000, 2500, and
            // the right rises from 0 to 7500; halfway both stand at 0.5, not at the sine of 45
            // degrees.
            const double g = std::sin((left ? 1.0 : 0.0) * std::acos(-1.0) / 2);
            const double g2 = std::sin((left ? 0.0 : 1.0) * std::acos(-1.0) / 2);
            expected.push_back(static_cast<std::int32_t>(std::trunc(10000 * (g + (g2 - g) / 4 * k))));
        }
    }
    EXPECT_EQ(samplesOf(*output, 16), expected);
}

TEST(AudioMatrix, ABufferWithoutAFrameCountThrowsAndAnIdentityPassesChannels) {
    tnCacheProcessorAudioMatrix matrix(2, 4, 16);
    matrix.setIdentity(2, 2);
    auto input = channels({{1, 2}, {3, 4}});
    EXPECT_EQ(samplesOf(*mixed(matrix, input), 16), (std::vector<std::int32_t>{1, 2, 3, 4}));
    // The frame count lives in the joins' length, so a fresh join timeline takes it away. The same
    // input was mixed just before, which leaves the missing count as the cause of the exception.
    for (tnAudioTimeline& e : input->chunkInformation().entries()) e.joins() = tnAudioJoinTimeline();
    std::shared_ptr<TransferBuffer> output;
    tnResult status = 0;
    EXPECT_THROW(matrix.process(input, output, status), tnUnsetValueException);
}
