/*
 * Tests the WAV and AIFF header parsers on files made by ffmpeg and on headers put together by
 * hand. For the real files, ffprobe supplies the expected format and a raw export the expected
 * samples, and two small subclasses walk the same header with the parsers' own chunk search to
 * find where the audio starts. The handmade headers cover cut, short, oversized and misnamed
 * chunks, each tied to its error text. Two more tests check the ownership of a chunk's bytes and
 * the names of track types.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <type_traits>

#include "AIFParser.h"
#include "AudioChunks.h"
#include "TestSupport.h"
#include "TrackTypes.h"
#include "WavParser.h"

using namespace tnUtils::Parsing;
namespace test = halvex::test;

namespace {

using namespace audio_chunks;

// Points into the string's own buffer, so the string has to outlive each use of the pointer.
const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
std::uint32_t size32(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }

// Runs a parse step and returns the failure's code and text ("" when it passed).
template <typename F>
std::pair<tnResult, std::wstring> failureOf(F&& step) {
    // Only tnException becomes a result; an exception of another type escapes and fails the test.
    try {
        step();
    } catch (const tnException& e) {
        return {e.code(), e.message()};
    }
    return {0, L""};
}

// Walks a header to its audio the way a reader of the file would, using the
// parsers' own chunk walk: the channels and where the samples start.
struct Layout {
    std::uint32_t channels = 0;
    // Counted in bytes from the start of the header, so it can index the file's content directly.
    std::uint32_t dataOffset = 0;
    std::uint32_t dataLength = 0;
};

// Walk a fresh object once: the search moves the parser's position forward, so the format chunk
// has to be asked for before the data chunk.
class WavLayout : public WavParser {
public:
    using WavParser::WavParser;
    Layout walk() {
        Layout layout;
        const Tag fmt = FindTag(FourCC("fmt "));
        // The channel count is the 16-bit field at byte 2, after the format tag, so the chunk
        // needs at least 4 bytes.
        layout.channels = Fields(fmt, 4, L"fmt").at(2).le16();
        const Tag data = FindTag(FourCC("data"));
        layout.dataLength = data.Length();
        // The position is now just past the chunk's content. With a 44-byte header and 100 bytes
        // of samples it is 144, and 144 - 100 gives 44.
        layout.dataOffset = Position() - data.Length();
        return layout;
    }
};

class AIFLayout : public AIFParser {
public:
    using AIFParser::AIFParser;
    Layout walk() {
        Layout layout;
        const Tag comm = FindTag(FourCC("COMM"));
        // In AIFF the channel count comes first in the chunk and is big-endian, so 2 bytes are
        // enough.
        layout.channels = Fields(comm, 2, L"COMM").be16();
        const Tag ssnd = FindTag(FourCC("SSND"));
        // The sound chunk starts with an offset and a block size before its samples.
        const std::uint32_t skip = 8 + Fields(ssnd, 4, L"SSND").be32();
        // The skipped bytes count as part of the chunk, so they come off the length and go onto
        // the offset. With an offset field of 0 the skip is 8, and a chunk of 4418 bytes holds
        // 4410 bytes of samples.
        layout.dataLength = ssnd.Length() - skip;
        layout.dataOffset = Position() - ssnd.Length() + skip;
        return layout;
    }
};

struct MediaCase {
    const char* container;  // ffmpeg muxer
    const char* codec;
    const char* raw;  // ffmpeg raw format of the same samples
    int rate;
    int channels;
    bool oddChunk;  // an odd-sized chunk inserted before the format chunk
};

// Maps each "name=value" line that ffprobe prints for the first audio stream, such as
// sample_rate=48000. If ffprobe prints nothing the map is empty, and the comparisons with it then
// fail against empty text.
std::map<std::string, std::string> probe(const std::filesystem::path& file) {
    const auto r = test::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=sample_rate,channels,bits_per_sample", "-of", "default=nw=1", file.string()});
    std::map<std::string, std::string> fields;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (const auto eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

}  // namespace

TEST(AudioParsers, FilesMadeByFfmpegParseToTheirFormatAndSamples) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const MediaCase cases[] = {
        {"wav", "pcm_s16le", "s16le", 44100, 1, false},
        {"wav", "pcm_s24le", "s24le", 48000, 2, false},  // extensible format chunk
        {"wav", "pcm_s16le", "s16le", 48000, 2, true},
        {"aiff", "pcm_s16be", "s16be", 44100, 1, false},
        {"aiff", "pcm_s24be", "s24be", 48000, 2, true},
    };
    const auto dir = test::freshDir("audio");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + (c.oddChunk ? " with an odd-sized chunk" : ""));
        const auto file = dir / ("a" + std::to_string(++n) + "." + c.container);
        const auto raw = dir / ("a" + std::to_string(n) + ".raw");
        // The title makes ffmpeg write a metadata chunk (LIST or NAME).
        ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=" + std::to_string(c.rate) + ":duration=0.05", "-ac",
                             std::to_string(c.channels), "-c:a", c.codec, "-metadata", "title=x", "-f", c.container,
                             file.string()})
                      .exitCode,
                  0);
        // Copying the codec writes the stored sample bytes without encoding them again, so they
        // can be compared byte for byte with the file's content.
        ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-c:a", "copy", "-f", c.raw, raw.string()})
                      .exitCode,
                  0);
        // Probed from the file on disk, which stays as ffmpeg wrote it; the odd chunk goes only
        // into the copy in memory.
        auto facts = probe(file);
        std::string header = test::readFile(file);
        const std::string samples = test::readFile(raw);
        const bool aiff = std::string(c.container) == "aiff";
        // Byte 12 is just past the form header (name, size and form type, 4 bytes each), so this
        // becomes the first chunk. Its content ends at 12 + 8 + 3 = 23, and the next chunk starts
        // at the even byte 24; a walk that ignores the padding would lose its place there.
        if (c.oddChunk) header.insert(12, chunk("junk", "odd", aiff));

        std::unique_ptr<AudioFormatParser> parser;
        Layout layout;
        if (aiff) {
            parser = std::make_unique<AIFParser>(bytes(header), size32(header));
            // The walk uses an object of its own, so it cannot move the position of the parser
            // under test.
            layout = AIFLayout(bytes(header), size32(header)).walk();
        } else {
            parser = std::make_unique<WavParser>(bytes(header), size32(header));
            layout = WavLayout(bytes(header), size32(header)).walk();
        }
        parser->Parse();
        EXPECT_EQ(std::to_string(parser->GetSamplesPerSecond()), facts["sample_rate"]);
        EXPECT_EQ(std::to_string(parser->GetBitsPerSample()), facts["bits_per_sample"]);
        EXPECT_EQ(std::to_string(layout.channels), facts["channels"]);
        EXPECT_EQ(layout.dataLength, samples.size());
        // Matching bytes prove the offset itself; equal lengths alone would not.
        EXPECT_TRUE(header.compare(layout.dataOffset, samples.size(), samples) == 0) << "samples start elsewhere";
    }
}

TEST(AudioParsers, CanonicalHeaderEndingAtTheDataChunk) {
    // The form header takes 12 bytes, the format chunk 8 + 16 and the data chunk's header 8, which
    // makes 44. The data chunk announces 1 MiB that is not there.
    const std::string header = riff(chunk("fmt ", fmtPayload(2, 48000, 24), false)) + "data" + le32(1 << 20);
    ASSERT_EQ(header.size(), 44u);
    // The length 36 stops right after the format chunk, which shows that parsing needs nothing of
    // the data chunk.
    for (const std::size_t length : {header.size(), std::size_t{36}}) {
        WavParser parser(bytes(header), static_cast<std::uint32_t>(length));
        // Before Parse has run there is no value to give, and the getter throws instead of
        // answering 0.
        EXPECT_THROW(parser.GetBitsPerSample(), tnUnsetValueException);
        parser.Parse();
        EXPECT_EQ(parser.GetSamplesPerSecond(), 48000u);
        EXPECT_EQ(parser.GetBitsPerSample(), 24u);
    }
    // Walking on to the samples reads the data chunk's header up to byte 44
    // exactly; only its samples are missing.
    WavLayout walker(bytes(header), size32(header));
    EXPECT_EQ(failureOf([&] { walker.walk(); }).second, L"Insufficient data for tag parse read");
}

TEST(AudioParsers, BadHeadersAndChunksFailWithTheParseCode) {
    // One channel, no frames, 16 bits, then the rate as an 80-bit float. The exponent 0x400E is
    // 16398, less the bias of 16383 gives 15, and the leading mantissa bits 0xAC44 scaled by it
    // give 44100. The lengths are passed because the texts contain zero bytes, which would end
    // them early.
    const std::string comm44100 =
        std::string("\0\1\0\0\0\0\0\x10", 8) + std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);
    // The highest exponent with an empty mantissa is infinity, which fits no integer rate.
    const std::string commInfinite = comm44100.substr(0, 8) + std::string("\x7F\xFF\0\0\0\0\0\0\0\0", 10);
    struct Case {
        const char* what;
        bool aiff;
        std::string data;
        const wchar_t* text;  // nullptr: parses
    };
    // In the wrapping case the chunk's content starts at byte 20, and 20 + 0xFFFFFFF8 comes to 12
    // in 32 bits, so a plain end-of-chunk sum would seem to fit. The odd chunk before fmt passes
    // only if its padding is skipped. The AIFC case carries "xxxx" as its outer size and still has
    // to parse, so that size must not be held against the bytes present.
    const Case cases[] = {
        {"not RIFF", false, "RIFX" + le32(4) + "WAVE", L"Missing RIFF tag"},
        {"not WAVE", false, "RIFF" + le32(4) + "AVI ", L"Missing WAVE tag"},
        {"cut in the form header", false, "RIFF" + le32(4) + "WA", L"Insufficient data for tag parse read"},
        {"no fmt chunk", false, riff(chunk("data", "abcd", false)), L"Insufficient data for tag parse read"},
        {"fmt chunk too short", false, riff(chunk("fmt ", fmtPayload(1, 8000, 8).substr(0, 12), false)),
         L"fmt chunk too short"},
        {"fmt chunk longer than the data", false, riff(chunk("fmt ", fmtPayload(1, 8000, 8), false, 1000)),
         L"Insufficient data for tag parse read"},
        {"fmt length that wraps 32 bits", false, riff(chunk("fmt ", fmtPayload(1, 8000, 8), false, 0xFFFFFFF8L)),
         L"Insufficient data for tag parse read"},
        {"odd chunk before fmt", false,
         riff(chunk("junk", "abc", false) + chunk("fmt ", fmtPayload(1, 8000, 8), false)), nullptr},
        {"not FORM", true, "RIFF" + be32(4) + "AIFF", L"Missing FORM tag"},
        {"not AIFF", true, "FORM" + be32(4) + "WAVE", L"Missing AIFF/AIFC tag"},
        {"AIFC with COMM", true, "FORMxxxxAIFC" + chunk("FVER", "abcd", true) + chunk("COMM", comm44100, true),
         nullptr},
        {"no COMM chunk", true, "FORMxxxxAIFF" + chunk("SSND", "12345678", true),
         L"Insufficient data for tag parse read"},
        {"COMM too short", true, "FORMxxxxAIFF" + chunk("COMM", comm44100.substr(0, 10), true),
         L"COMM chunk too short"},
        {"rate out of range", true, "FORMxxxxAIFF" + chunk("COMM", commInfinite, true),
         L"Invalid sample rate in COMM chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the step so that it can be looked at after a failure. It stays null
        // when the constructor itself throws, hence the test for null further down.
        std::unique_ptr<AudioFormatParser> parser;
        const auto failure = failureOf([&] {
            if (c.aiff) {
                parser = std::make_unique<AIFParser>(bytes(c.data), size32(c.data));
            } else {
                parser = std::make_unique<WavParser>(bytes(c.data), size32(c.data));
            }
            parser->Parse();
        });
        if (!c.text) {
            EXPECT_EQ(failure.first, 0) << std::string(failure.second.begin(), failure.second.end());
            // The cases that parse share one format per container: 44100 Hz with 16 bits for AIFF,
            // 8000 Hz with 8 bits for WAV.
            EXPECT_EQ(parser->GetSamplesPerSecond(), c.aiff ? 44100u : 8000u);
            EXPECT_EQ(parser->GetBitsPerSample(), c.aiff ? 16u : 8u);
            continue;
        }
        EXPECT_EQ(failure.first, kTagParseError);
        EXPECT_EQ(failure.second, c.text);
        if (parser) {
            EXPECT_THROW(parser->GetSamplesPerSecond(), tnUnsetValueException) << "nothing half-set";
        }
    }
}

TEST(AudioParsers, TagsOwnTheirBytesAndMoveThem) {
    static_assert(!std::is_copy_constructible_v<Tag> && !std::is_copy_assignable_v<Tag>);
    std::uint8_t source[] = {1, 2, 3};
    Tag first(FourCC("fmt "), 3, source);
    // Changing the source after construction tells a copy of the bytes from a kept pointer.
    source[0] = 9;
    // The first character sits in the highest byte: 'f' 66, 'm' 6D, 't' 74, blank 20.
    EXPECT_EQ(first.Name(), 0x666D7420u);
    ASSERT_NE(first.Value(), nullptr);
    EXPECT_EQ(first.Value()[0], 1) << "the tag holds a copy";
    Tag second = std::move(first);
    EXPECT_EQ(second.Length(), 3u);
    EXPECT_EQ(second.Value()[2], 3);
    EXPECT_EQ(first.Value(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    // The length is cleared together with the pointer, so a moved-from tag does not announce bytes
    // it no longer holds.
    EXPECT_EQ(first.Length(), 0u);
}

TEST(TrackTypes, NamesByValue) {
    const std::pair<int, const wchar_t*> cases[] = {
        {0, L"Undefined"}, {1, L"Master"},  {2, L"Timecode"}, {3, L"Video"},   {4, L"Audio"},    {5, L"Data"},
        {6, L"Segment"},   {7, L"Comment"}, {8, L"Unknown"},  {9, L"Unknown"}, {-1, L"Unknown"},
    };
    // Values outside 0 to 7 all read as "Unknown", negative ones included.
    for (const auto& [type, name] : cases) EXPECT_STREQ(tnUtils::Tracks::typeName(type), name) << type;
}
