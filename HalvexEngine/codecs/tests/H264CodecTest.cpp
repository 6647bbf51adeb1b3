/*
 * Tests the H.264 decoder and encoder against ffmpeg and ffprobe, along with the helpers that cut
 * streams into frames and fill the encoder's planes. Decoder tests let ffmpeg make a stream, cut
 * it into access units, pass these in one by one and compare the cached pictures with ffmpeg's
 * decoding. Encoder tests pass generated ramps, collect the written frames and probe the joined
 * file. Both codecs may hold frames back, so Flush comes before the results are read. Frame
 * numbers in the cache follow the output pictures, not the number of buffers passed in.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "CDecoderH264.h"
#include "CEncoderH264.h"
#include "CapturedLog.h"
#include "DecoderFactory.h"
#include "EncoderFactory.h"
#include "H264Video.h"
#include "PictureRows.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnH264Attr.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
namespace fs = std::filesystem;
using halvex::platform::Event;
using halvex::platform::ResetMode;

// A namespace of its own: the unity build puts other codecs' tests beside it.
namespace h264codec {

namespace {

using Bytes = std::vector<std::uint8_t>;

// An Annex B stream cut as the readers deliver it: one access unit a buffer,
// each opening with its delimiter.
std::vector<Bytes> accessUnits(const std::string& stream) {
    std::vector<Bytes> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    // The value npos means that no delimiter has been seen yet. Bytes before the first one are
    // dropped, and a stream without delimiters gives an empty list. Otherwise each unit runs up to
    // the next delimiter, the last one to the end.
    std::size_t begin = std::string::npos;
    for (std::size_t i = 0; i + 4 < stream.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 0 || bytes[i + 3] != 1 || bytes[i + 4] != 0x09) {
            continue;
        }
        if (begin != std::string::npos) out.emplace_back(bytes + begin, bytes + i);
        begin = i;
    }
    if (begin != std::string::npos) out.emplace_back(bytes + begin, bytes + stream.size());
    return out;
}

// An H.264 stream of the test pattern made by ffmpeg, and ffmpeg's own
// decode of it as 4:2:0 planes.
struct Fixture {
    std::vector<Bytes> units;
    std::string planes;
};

// The name gives both the file name and the hue, 40 degrees per letter. Streams called "a" and
// "bb" therefore differ in colour, which lets the join test tell their pictures apart, while names
// of equal length would look alike. The setting aud=1 is needed because accessUnits cuts at the
// delimiters.
Fixture makeStream(const fs::path& dir, const std::string& name, const std::string& size, int frames,
                   const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"-f",           "lavfi",
                                       "-i",           "testsrc2=size=" + size + ":rate=25",
                                       "-vf",          "hue=h=" + std::to_string(name.size() * 40),
                                       "-frames:v",    std::to_string(frames),
                                       "-pix_fmt",     "yuv420p",
                                       "-c:v",         "libx264",
                                       "-preset",      "ultrafast",
                                       "-x264-params", "aud=1"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"-f", "h264"});
    const fs::path stream = halvex::test::ffmpegMake(arguments, dir / (name + ".h264"));
    // There is no -y here, so the planes file must not exist yet: a name can be used once per
    // directory.
    const auto decoded = halvex::test::run({"ffmpeg", "-v", "error", "-i", stream.string(), "-f", "rawvideo",
                                            "-pix_fmt", "yuv420p", (dir / (name + ".yuv")).string()});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    return {accessUnits(halvex::test::readFile(stream)), halvex::test::readFile(dir / (name + ".yuv"))};
}

// Samples of an 8-bit progressive picture that differ from ffmpeg's 4:2:0
// planes of it, over the picture's rows.
std::size_t differences(const UncompressedVideoFrame& picture, const std::uint8_t* planes, std::uint32_t width,
                        std::uint32_t height, std::uint32_t rows) {
    // The height finds the chroma planes behind the luma, while rows limits what is compared, so a
    // picture may have fewer lines than ffmpeg's planes.
    const std::uint8_t* cbPlane = planes + width * height;
    const std::uint8_t* crPlane = cbPlane + width * height / 4;
    std::size_t differ = 0;
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = picture.pixelAddress(0, y);
        for (std::uint32_t p = 0; p < width; p += 2, row += 4) {
            const std::size_t c = (y / 2) * (width / 2) + p / 2;
            differ += row[0] != cbPlane[c];
            differ += row[1] != planes[y * width + p];
            differ += row[2] != crPlane[c];
            differ += row[3] != planes[y * width + p + 1];
        }
    }
    return differ;
}

// A decoder with the cache it writes to. The decoder is given pointers to output, stop and quit,
// and it is declared last so that it is destroyed first, while they still exist.
struct Decoding {
    Event stop{ResetMode::Manual};
    Event quit{ResetMode::Manual};
    CReaderFrameCache output{L"Transfer Video Cache", CReaderFrameCache::kVideo, stop};
    std::unique_ptr<CDecoderEncoder> decoder;

    Decoding(const tnVS& source, std::int32_t entryBytes) {
        output.initialise(entryBytes, 1, 24);
        decoder = createDecoder(source, TN_FR_25, &output, &stop, &quit, false);
    }
    // The cast throws if the factory made another class, so a wrong choice there cannot go
    // unnoticed.
    CDecoderH264& h264() { return dynamic_cast<CDecoderH264&>(*decoder); }
    // Wraps one access unit as a buffer the way a reader would. The status marks frames outside
    // the wanted range, before it or after it, and empty bytes make an empty frame.
    tnResult pass(const Bytes& bytes, std::uint32_t frame, tnResult status = TN_S_OK) {
        auto buffer = std::make_shared<TransferBuffer>(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                                       static_cast<std::uint32_t>(bytes.size()));
        buffer->setFrameNumber(frame);
        buffer->setFrameStatus(status);
        return decoder->PassData(buffer);
    }
    std::shared_ptr<UncompressedVideoFrame> take(std::int32_t frame) {
        tnResult status = -1;
        tnResult result = -1;
        const auto out = output.read(frame, status, result);
        EXPECT_EQ(result, 0) << frame;
        EXPECT_EQ(status, 0) << frame;
        return out ? UncompressedVideoFrame::fromTransferBuffer(out) : nullptr;
    }
    // Gives -1 as long as the cache reports no written frame.
    std::int32_t lastFrame() {
        std::int32_t last = -1;
        output.lastWrittenFrame(last);
        return last;
    }
};

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr std::size_t kPlanes = kWidth * kHeight * 3 / 2;

tnVS source720() { return tnVideoSampling2::makeH264Generic(L"progressive", 8000000, 720, 1280, 720, 1280); }

// The access unit without its parameter sets, as a clip cut from a stream
// that carries them only at its start.
Bytes withoutParameterSets(const Bytes& unit) {
    // The sets come back joined, each with a four-byte start code, and are cut apart and erased
    // from the unit one at a time. This works only where the unit itself has four-byte codes
    // before its sets, so a caller should check that none are left. A unit without sets is
    // returned unchanged.
    const std::string sets = CDecoderH264::parameterSets(unit);
    std::string text(unit.begin(), unit.end());
    std::size_t at = 0;
    while (at < sets.size()) {
        // The search starts behind the current set's own start code. The length of 4 has to be
        // given, as the literal would otherwise end at its first zero byte.
        std::size_t next = sets.find(std::string("\0\0\0\1", 4), at + 4);
        if (next == std::string::npos) next = sets.size();
        const std::string one = sets.substr(at, next - at);
        const std::size_t where = text.find(one);
        if (where != std::string::npos) text.erase(where, one.size());
        at = next;
    }
    return Bytes(text.begin(), text.end());
}

}  // namespace

// With two B-frames the units arrive in coding order while the pictures have to come out in
// display order. Cache entry n is therefore compared with ffmpeg's picture n and not with the
// picture of unit n.
TEST(H264Codec, TheDecoderGivesFfmpegsPicturesOfALongGopStreamInOrder) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("h264dec");
    const Fixture stream = makeStream(dir, "gop", "1280x720", 12, {"-g", "6", "-bf", "2"});
    ASSERT_EQ(stream.units.size(), 12u);
    ASSERT_EQ(stream.planes.size(), 12 * kPlanes);

    // An entry has room for one 8-bit 4:2:2 picture at two bytes a pixel.
    Decoding run(source720(), kWidth * kHeight * 2);
    ASSERT_NE(run.decoder, nullptr);
    ASSERT_EQ(run.decoder->Initialise(), 0);
    for (std::uint32_t n = 0; n < stream.units.size(); ++n) ASSERT_EQ(run.pass(stream.units[n], n), 0) << n;
    // The last pictures are still waiting for reordering, and without the flush they would not be
    // in the cache.
    ASSERT_EQ(run.decoder->Flush(1), 0);
    for (std::int32_t n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        const auto picture = run.take(n);
        ASSERT_NE(picture, nullptr);
        const auto* planes = reinterpret_cast<const std::uint8_t*>(stream.planes.data() + n * kPlanes);
        EXPECT_EQ(differences(*picture, planes, kWidth, kHeight, kHeight), 0u);
    }
    EXPECT_EQ(run.decoder->Uninitialise(), 0);
}

// Six units go in and the first two are marked as pre-charge. They are decoded, because the later
// frames of the same group refer to them, but they are not written out. The other four take the
// numbers 10 to 13, counted from the number set beforehand and not from the buffers' own numbers 0
// to 5.
TEST(H264Codec, PreChargeFramesPrimeTheDecoderWithoutTakingAFrameNumber) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("h264pre");
    const Fixture stream = makeStream(dir, "pre", "1280x720", 6, {"-g", "6", "-bf", "0"});
    ASSERT_EQ(stream.units.size(), 6u);
    Decoding run(source720(), kWidth * kHeight * 2);
    ASSERT_EQ(run.decoder->Initialise(), 0);
    run.decoder->setFrameNumber(10);
    for (std::uint32_t n = 0; n < 6; ++n) ASSERT_EQ(run.pass(stream.units[n], n, n < 2 ? TN_S_PRECHARGE_H264 : 0), 0);
    ASSERT_EQ(run.decoder->Flush(1), 0);
    EXPECT_EQ(run.lastFrame(), 13);
    for (std::int32_t n = 0; n < 4; ++n) {
        const auto picture = run.take(10 + n);
        ASSERT_NE(picture, nullptr);
        // Output 10 is the third picture of the stream, hence the offset of two.
        const auto* planes = reinterpret_cast<const std::uint8_t*>(stream.planes.data() + (n + 2) * kPlanes);
        EXPECT_EQ(differences(*picture, planes, kWidth, kHeight, kHeight), 0u) << n;
    }
}

// Joins a second clip whose first unit has lost its parameter sets. The decoder has to supply the
// sets it kept from the first clip, which fit because both streams are made with the same size and
// options. The join is tried after two post-charge frames and after one empty frame.
TEST(H264Codec, AClipWithoutParameterSetsAfterAJoinIsDecodedWithTheKeptOnes) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("h264join");
    const Fixture first = makeStream(dir, "a", "1280x720", 6, {"-g", "6", "-bf", "0"});
    const Fixture second = makeStream(dir, "bb", "1280x720", 4, {"-g", "6", "-bf", "0"});
    ASSERT_EQ(first.units.size(), 6u);
    ASSERT_EQ(second.units.size(), 4u);
    // The two checks below make sure that the sets are really gone. Otherwise the test would pass
    // without the kept ones being used.
    const Bytes bare = withoutParameterSets(second.units[0]);
    ASSERT_TRUE(CDecoderH264::parameterSets(bare).empty());
    ASSERT_LT(bare.size(), second.units[0].size());

    const struct {
        const char* what;
        bool emptyFrame;
    } joins[] = {{"post-charge run", false}, {"empty frame", true}};
    for (const auto& join : joins) {
        SCOPED_TRACE(join.what);
        Decoding run(source720(), kWidth * kHeight * 2);
        ASSERT_EQ(run.decoder->Initialise(), 0);
        for (std::uint32_t n = 0; n < 4; ++n) ASSERT_EQ(run.pass(first.units[n], n), 0);
        if (join.emptyFrame) {
            EXPECT_EQ(run.pass({}, 4), 0);
        } else {
            // Their pictures say the range is out once they leave the library.
            for (std::uint32_t n = 4; n < 6; ++n) {
                const tnResult result = run.pass(first.units[n], n, TN_S_POSTCHARGE);
                EXPECT_TRUE(result == 0 || result == TN_S_DECODER_OUTPUT_COMPLETE) << result;
            }
        }
        // The kept sets have to outlive the join itself, whichever way the first clip ended.
        EXPECT_EQ(run.h264().keptParameterSets(), CDecoderH264::parameterSets(first.units[0]));
        ASSERT_EQ(run.pass(bare, 6), 0);
        for (std::uint32_t n = 1; n < 4; ++n) ASSERT_EQ(run.pass(second.units[n], 6 + n), 0);
        ASSERT_EQ(run.decoder->Flush(1), 0);
        // Four pictures of each clip make eight, numbered 0 to 7. Neither the post-charge frames
        // nor the empty one take a number, although the second clip's buffers are numbered from 6.
        EXPECT_EQ(run.lastFrame(), 7);
        for (std::int32_t n = 0; n < 8; ++n) {
            const auto picture = run.take(n);
            ASSERT_NE(picture, nullptr) << n;
            const std::string& planes = n < 4 ? first.planes : second.planes;
            const auto* at = reinterpret_cast<const std::uint8_t*>(planes.data() + (n % 4) * kPlanes);
            EXPECT_EQ(differences(*picture, at, kWidth, kHeight, kHeight), 0u) << n;
        }
    }
}

// A new decoder has no kept sets to fall back on, so the first unit has to bring its own or
// PassData fails. The unit taken is a key frame, as -g 1 makes each frame one, so the missing sets
// are the reason and not a missing reference.
TEST(H264Codec, AStreamStartingWithoutParameterSetsIsRefused) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("h264bare");
    const Fixture stream = makeStream(dir, "bare", "1280x720", 2, {"-g", "1"});
    Decoding run(source720(), kWidth * kHeight * 2);
    ASSERT_EQ(run.decoder->Initialise(), 0);
    EXPECT_EQ(run.pass(withoutParameterSets(stream.units[1]), 0), TN_E_TRANSFER);
}

// The unit type is the low five bits of the byte after the start code: 0x67 gives 7, a sequence
// set, and 0x68 gives 8, a picture set. A slice such as 0x65 and the delimiter 0x09 are left out.
// Three-byte start codes come back widened to four, and bytes without any start code yield nothing
// even if they look like a set.
TEST(H264Codec, ParameterSetsAreTakenInStreamOrderWithFourByteStartCodes) {
    const struct {
        const char* what;
        Bytes bytes;
        Bytes sets;
    } cases[] = {
        {"none", {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 0x88}, {}},
        {"sequence and picture",
         {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x65, 0x88},
         {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE}},
        {"three-byte codes",
         {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE},
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}},
        {"picture set alone at the end", {0, 0, 0, 1, 0x68}, {0, 0, 0, 1, 0x68}},
        {"no start code", {0x67, 0x64, 0x68}, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        const std::string sets = CDecoderH264::parameterSets(c.bytes);
        EXPECT_EQ(Bytes(sets.begin(), sets.end()), c.sets) << c.what;
    }
    EXPECT_TRUE(CDecoderH264::holdsParameterSets(cases[1].bytes));
    // A picture set alone does not count as holding the sets, although parameterSets returns it.
    // Both checks pick their rows by index, so the order of the table matters.
    EXPECT_FALSE(CDecoderH264::holdsParameterSets(cases[3].bytes));
}

// The decoded picture has 8 more lines than the sampling allows for. They have to be cut off and
// not written behind the picture, and the mismatch is to be logged once and not for each frame.
TEST(H264Codec, APictureTallerThanTheTemplateFillsOnlyTheTemplatesRows) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = halvex::test::freshDir("h2641088");
    // Coded without cropping: the decoder gives 1088 lines for a 1080 source.
    const Fixture stream = makeStream(dir, "tall", "1920x1088", 2, {"-g", "1"});
    ASSERT_EQ(stream.units.size(), 2u);
    constexpr std::size_t kTallPlanes = 1920 * 1088 * 3 / 2;
    Decoding run(tnVideoSampling2::makeH264Generic(L"progressive", 20000000, 1080, 1920, 1080, 1920), 1920 * 1088 * 2);
    ASSERT_EQ(run.decoder->Initialise(), 0);
    std::size_t sizeLogs = 0;
    {
        // The capture lives in a block of its own, so it covers just the decoding and the flush.
        const halvex::test::CapturedLog log;
        for (std::uint32_t n = 0; n < 2; ++n) ASSERT_EQ(run.pass(stream.units[n], n), 0);
        ASSERT_EQ(run.decoder->Flush(1), 0);
        for (const auto& text : log.texts()) {
            sizeLogs +=
                text.find("H.264 Actual decoded frame size (1088) greater than expected (1080)") != std::string::npos;
        }
    }
    EXPECT_EQ(sizeLogs, 1u) << "at the first picture only";
    for (std::int32_t n = 0; n < 2; ++n) {
        const auto picture = run.take(n);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->storedHeight(), 1080u);
        const auto* planes = reinterpret_cast<const std::uint8_t*>(stream.planes.data() + n * kTallPlanes);
        // The planes are laid out for 1088 lines, so that height finds the chroma, while 1080
        // lines are compared.
        EXPECT_EQ(differences(*picture, planes, 1920, 1088, 1080), 0u);
        // The row below the picture, where the block has room for it, is not
        // the decoded row 1080.
        if (picture->capacity() >= 1081u * picture->bytesPerRow()) {
            const std::uint8_t* below = picture->data() + 1080u * picture->bytesPerRow();
            std::size_t same = 0;
            for (std::uint32_t p = 0; p < 1920; ++p) same += below[2 * p + 1] == planes[1080 * 1920 + p];
            EXPECT_LT(same, 1920u);
        }
    }
}

namespace {

// A moving 8-bit picture: a luma ramp shifted by the frame number.
std::shared_ptr<UncompressedVideoFrame> ramp(std::uint32_t width, std::uint32_t height, std::uint32_t frame,
                                             const wchar_t* scan, std::uint32_t displayWidth = 0) {
    // The shift of 4 levels a frame gives the encoder motion to code. Luma stays within 16 to 234
    // and chroma within 64 to 192. At x = 0, y = 0 and frame 3 the luma is 16 + 12 = 28. A display
    // width of 0 means the same as the stored width, and the width has to be even because pixels
    // are written in pairs.
    auto picture = std::make_shared<UncompressedVideoFrame>(
        tnVideoSampling2::makeYUV(8, L"uyvy", scan, width, height, displayWidth != 0 ? displayWidth : width));
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* at = picture->pixelAddress(0, y);
        for (std::uint32_t x = 0; x < width; x += 2, at += 4) {
            at[0] = static_cast<std::uint8_t>(64 + (y / 8) % 128);
            at[1] = static_cast<std::uint8_t>(16 + (x + y + 4 * frame) % 219);
            at[2] = static_cast<std::uint8_t>(192 - (x / 8) % 128);
            at[3] = at[1];
        }
    }
    picture->setFrameNumber(frame);
    return picture;
}

// The counterpart of Decoding for the encoder. The source sampling is left default, so the encoder
// has to go by the pictures it is handed for their size and scan.
struct Encoding {
    Event stop{ResetMode::Manual};
    Event quit{ResetMode::Manual};
    CReaderFrameCache output{L"Output Video Cache", CReaderFrameCache::kVideo, stop};
    std::unique_ptr<CDecoderEncoder> encoder;

    Encoding(const tnVS& destination, EFrameRate rate) {
        output.initialise(2 << 20, 1, 64);
        encoder = createEncoder(destination, tnVS(), rate, &output, &stop, &quit);
    }
    CEncoderH264& h264() { return dynamic_cast<CEncoderH264&>(*encoder); }
    // Every frame written, in order.
    std::vector<std::string> frames() {
        std::vector<std::string> out;
        std::int32_t last = -1;
        // With nothing written the list stays empty, so callers check its size before they look at
        // frames. Just the used length of each entry is copied, not its capacity.
        if (!output.lastWrittenFrame(last)) return out;
        for (std::int32_t n = 0; n <= last; ++n) {
            tnResult status = -1;
            tnResult result = -1;
            const auto frame = output.read(n, status, result);
            EXPECT_EQ(result, 0) << n;
            if (frame) out.emplace_back(reinterpret_cast<const char*>(frame->data()), frame->length());
        }
        return out;
    }
};

// The writer options drop the section lines and keep the keys, so the output is plain key=value
// lines. Tests search for these with their line ends.
std::string probe(const fs::path& file, const std::string& entries) {
    const auto probed = halvex::test::run(
        {"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=0", file.string()});
    EXPECT_EQ(probed.exitCode, 0) << probed.err;
    return probed.out;
}

// Whether every unit of a frame opens with a four-byte start code, as the
// writers cut them.
bool fourByteStartCodesOnly(const std::string& frame) {
    // Finds each three-byte code and requires a zero before it. One at the very start has nothing
    // before it and fails. H.264 escapes this pattern inside a unit, so a match is a real start
    // code. A frame without any gives true.
    for (std::size_t at = frame.find(std::string("\0\0\1", 3)); at != std::string::npos;
         at = frame.find(std::string("\0\0\1", 3), at + 3)) {
        if (at == 0 || frame[at - 1] != '\0') return false;
    }
    return true;
}

fs::path writeStream(const fs::path& file, const std::vector<std::string>& frames) {
    std::string bytes;
    for (const auto& frame : frames) bytes += frame;
    halvex::test::writeFile(file, bytes);
    return file;
}

tnVS sdDestination(const wchar_t* profile) {
    tnVS destination = tnVideoSampling2::makeH264Generic(L"progressive", 8000000, 576, 720, 576, 720);
    destination.set(keys::kH264Profile, profile);
    return destination;
}

}  // namespace

// Three bad settings, each with the rest valid: a rate value of 9, a profile name spelled
// differently from the accepted "High-422", and an unknown preset number. Initialise has to refuse
// them all with the configuration code, and the rate without a log line.
TEST(H264Codec, TheEncoderRefusesARateOutsideItsEightAndProfilesItDoesNotKnow) {
    {
        Encoding run(sdDestination(L"High"), static_cast<EFrameRate>(9));
        ASSERT_NE(run.encoder, nullptr);
        const halvex::test::CapturedLog log;
        EXPECT_EQ(run.encoder->Initialise(), TN_E_ENGINE_CONFIGURATION);
        EXPECT_TRUE(log.texts().empty()) << log.text();
    }
    {
        Encoding run(sdDestination(L"High-4:2:2"), TN_FR_25);
        EXPECT_EQ(run.encoder->Initialise(), TN_E_ENGINE_CONFIGURATION);
    }
    {
        tnVS destination = sdDestination(L"High");
        destination.set(keys::kH264Preset, 9999);
        Encoding run(destination, TN_FR_25);
        EXPECT_EQ(run.encoder->Initialise(), TN_E_ENGINE_CONFIGURATION);
    }
}

// Follows a profile name through the settings number to what ffprobe reads in the stream. Two
// names do not come out as written: Baseline is coded as Constrained Baseline, and Cavlc-444
// shares number 3 with High.
TEST(H264Codec, TheEncoderCodesTheProfileItsSamplingNames) {
    HALVEX_NEED_TOOLS("ffprobe");
    const fs::path dir = halvex::test::freshDir("h264profile");
    const struct {
        const wchar_t* profile;
        std::int32_t number;
        const char* probed;
    } cases[] = {
        {L"Baseline", 0, "profile=Constrained Baseline"},
        {L"Main", 1, "profile=Main"},
        {L"High", 3, "profile=High"},
        {L"Cavlc-444", 3, "profile=High"},
        {L"High-422", 5, "profile=High 4:2:2"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToNarrow(c.profile));
        Encoding run(sdDestination(c.profile), TN_FR_25);
        ASSERT_EQ(run.encoder->Initialise(), 0);
        EXPECT_EQ(run.h264().settings().profile, c.number);
        for (std::uint32_t n = 0; n < 3; ++n) ASSERT_EQ(run.encoder->PassData(ramp(720, 576, n, L"progressive")), 0);
        ASSERT_EQ(run.encoder->Flush(1), 0);
        const auto frames = run.frames();
        EXPECT_EQ(frames.size(), 3u);
        for (const auto& frame : frames) EXPECT_TRUE(fourByteStartCodesOnly(frame));
        const fs::path file = writeStream(dir / (std::to_string(index++) + ".h264"), frames);
        const std::string stream = probe(file, "stream=profile,width,height");
        // The line end is part of the search, since "profile=High" would also be found in
        // "profile=High 4:2:2".
        EXPECT_NE(stream.find(std::string(c.probed) + "\n"), std::string::npos) << stream;
        EXPECT_NE(stream.find("width=720\nheight=576"), std::string::npos) << stream;
    }
}

// The preset number 60 selects kind 85 and 50 Mbit/s. The ramps handed in have 8 bits, so the
// encoder has to bring them to 10 itself. A level of 41 in ffprobe's output means 4.1.
TEST(H264Codec, AnXavcPresetCodesItsProfileAndLevelAt10Bits) {
    HALVEX_NEED_TOOLS("ffprobe");
    const fs::path dir = halvex::test::freshDir("h264xavc");
    tnVS destination = tnVideoSampling2::makeXAVC_HD50(L"interlace", 1920, 1080, 1920, 1080);
    destination.set(keys::kH264Preset, 60);
    Encoding run(destination, TN_FR_25);
    ASSERT_EQ(run.encoder->Initialise(), 0);
    const auto& settings = run.h264().settings();
    EXPECT_EQ(settings.presetKind, 85);
    EXPECT_EQ(settings.averageBitRate, 50000000);
    for (std::uint32_t n = 0; n < 3; ++n) ASSERT_EQ(run.encoder->PassData(ramp(1920, 1080, n, L"interlace")), 0);
    ASSERT_EQ(run.encoder->Flush(1), 0);
    const auto frames = run.frames();
    ASSERT_EQ(frames.size(), 3u);
    const fs::path file = writeStream(dir / "xavc.h264", frames);
    const std::string stream = probe(file, "stream=profile,level,pix_fmt,width,height");
    for (const char* want :
         {"profile=High 4:2:2\n", "level=41\n", "pix_fmt=yuv422p10le\n", "width=1920\nheight=1080\n"}) {
        EXPECT_NE(stream.find(want), std::string::npos) << want << stream;
    }
}

// The proxy setting halves both dimensions of the 1920 by 1080 source. Fifty pictures are enough
// to see the interval of 24 hold twice, with key frames at 0, 24 and 48.
TEST(H264Codec, AProxyOf1080iAt25WithPresetOneIs960By540WithAKeyFrameEvery24) {
    HALVEX_NEED_TOOLS("ffprobe");
    const fs::path dir = halvex::test::freshDir("h264proxy");
    tnVS destination = tnVideoSampling2::makeH264Generic(L"interlace", 8000000, 1080, 1920, 1080, 1920);
    destination.set(keys::kH264Proxy, 1);
    destination.set(keys::kH264Preset, 1);
    Encoding run(destination, TN_FR_25);
    ASSERT_EQ(run.encoder->Initialise(), 0);
    const auto& settings = run.h264().settings();
    EXPECT_EQ(settings.presetKind, 2);
    EXPECT_EQ(settings.keyFrameInterval, 24);
    for (std::uint32_t n = 0; n < 50; ++n) ASSERT_EQ(run.encoder->PassData(ramp(1920, 1080, n, L"interlace")), 0);
    ASSERT_EQ(run.encoder->Flush(1), 0);
    const auto frames = run.frames();
    ASSERT_EQ(frames.size(), 50u);
    // The delimiter each access unit opens with stays behind.
    for (const auto& frame : frames) {
        EXPECT_NE(frame.compare(0, 5, std::string("\0\0\0\1\x09", 5)), 0);
        EXPECT_TRUE(fourByteStartCodesOnly(frame));
    }
    const fs::path file = writeStream(dir / "proxy.h264", frames);
    const std::string stream = probe(file, "stream=width,height");
    EXPECT_NE(stream.find("width=960\nheight=540"), std::string::npos) << stream;
    std::vector<int> keys;
    int index = 0;
    std::istringstream lines(probe(file, "frame=key_frame"));
    // One entry per frame was asked for, so each line is a frame and the index counts all of them,
    // key frames or not.
    for (std::string line; std::getline(lines, line); ++index) {
        if (line == "key_frame=1") keys.push_back(index);
    }
    EXPECT_EQ(keys, (std::vector<int>{0, 24, 48}));
}

// Checks the stream ffprobe sees, the constant frame size, and the way back through our decoder.
// Intra frames of this class all have the same length, so the set of sizes must hold a single
// value, and that value has to be one the class knows.
TEST(H264Codec, AvcIntra100IsHigh422IntraOfTheClasssFrameSizeFromResampledPicturesAndDecodesBack) {
    HALVEX_NEED_TOOLS("ffprobe");
    const fs::path dir = halvex::test::freshDir("h264avci");
    const tnVS destination = tnVideoSampling2::makeMPEG4_AVCIntra100(L"interlace", 1080);
    Encoding run(destination, TN_FR_25);
    ASSERT_EQ(run.encoder->Initialise(), 0);
    // 1440-wide pictures are brought to the class's 1920 before coding.
    for (std::uint32_t n = 0; n < 4; ++n) {
        ASSERT_EQ(run.encoder->PassData(ramp(1440, 1080, n, L"interlace", 1920)), 0);
    }
    ASSERT_EQ(run.encoder->Flush(1), 0);
    const auto frames = run.frames();
    ASSERT_EQ(frames.size(), 4u);
    std::set<std::size_t> sizes;
    for (const auto& frame : frames) sizes.insert(frame.size());
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_TRUE(tnH264Attr::isAvcIntraFrameSize(static_cast<std::uint32_t>(*sizes.begin()))) << *sizes.begin();
    const fs::path file = writeStream(dir / "avci.h264", frames);
    const std::string stream = probe(file, "stream=profile,width,height,pix_fmt");
    EXPECT_NE(stream.find("profile=High 4:2:2 Intra\n"), std::string::npos) << stream;
    EXPECT_NE(stream.find("width=1920\nheight=1080\n"), std::string::npos) << stream;
    EXPECT_NE(stream.find("pix_fmt=yuv422p10le"), std::string::npos) << stream;

    // Back through the decoder into 10-bit "v210" pictures: ffmpeg's own
    // decoding of the file, sample for sample.
    const fs::path planesFile = dir / "avci.yuv";
    const auto decoded = halvex::test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt",
                                            "yuv422p10le", planesFile.string()});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::string planes = halvex::test::readFile(planesFile);
    constexpr std::size_t kLuma = 1920 * 1080;
    // Per frame there are as many chroma as luma samples, and each sample takes two bytes: 2073600
    // * 2 * 2 = 8294400 bytes.
    ASSERT_EQ(planes.size(), 4 * kLuma * 2 * 2);
    Decoding back(destination, 5 << 20);
    ASSERT_EQ(back.decoder->Initialise(), 0);
    for (std::uint32_t n = 0; n < 4; ++n) {
        // The encoded frames go straight into the decoder. Frame 0 has to bring its parameter sets
        // with it, since this decoder starts without any.
        ASSERT_EQ(back.pass(Bytes(frames[n].begin(), frames[n].end()), n), 0);
    }
    ASSERT_EQ(back.decoder->Flush(1), 0);
    std::vector<std::uint16_t> samples(2 * 1920);
    for (std::int32_t n = 0; n < 4; ++n) {
        const auto picture = back.take(n);
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->layout(), UncompressedVideoFrame::Layout::V210);
        // The offset is added after the cast and so counts 16-bit samples, not bytes.
        const auto* frame = reinterpret_cast<const std::uint16_t*>(planes.data()) + n * kLuma * 2;
        std::size_t differ = 0;
        for (std::uint32_t y = 0; y < 1080; ++y) {
            // Unpacks a row into the order Cb, Y, Cr, Y, so the pair starting at pixel p lies at
            // 2p to 2p + 3. For p = 2 these are samples 4 to 7, with chroma sample 1 of the row in
            // the planes.
            pictureRows::readV210(picture->pixelAddress(0, y), 1920, samples.data());
            for (std::uint32_t p = 0; p < 1920; p += 2) {
                const std::size_t c = y * 960 + p / 2;
                differ += samples[2 * p] != frame[kLuma + c];
                differ += samples[2 * p + 1] != frame[y * 1920 + p];
                differ += samples[2 * p + 2] != frame[kLuma + kLuma / 2 + c];
                differ += samples[2 * p + 3] != frame[y * 1920 + p + 1];
            }
        }
        EXPECT_EQ(differ, 0u) << n;
    }
}

// Feeds hand-made units to the stream writer. Each picture is taken in by Confirm, which returns
// its full length, and closed by an end-of-picture notice. In mode 1 two pictures make a frame, so
// lengths 5 + 5 and 4 + 4 come out as 10 and 8. A picture that is nothing but an end-of-sequence
// unit (type 10, byte 0x0A) gives no frame.
TEST(H264Codec, TheOutputStreamEmitsOneFramePerPictureOrPerFieldPairAndDropsALoneSequenceEnd) {
    const struct {
        const char* what;
        std::int32_t interlaceMode;
        std::vector<Bytes> pictures;
        std::vector<std::size_t> emitted;  // lengths
    } cases[] = {
        {"frames", 0, {{0, 0, 0, 1, 0x09, 0x10}, {0, 0, 0, 1, 0x41}}, {6, 5}},
        {"field pairs", 1, {{0, 0, 0, 1, 0x09}, {0, 0, 0, 1, 0x41}, {0, 0, 1, 0x41}, {0, 0, 1, 0x01}}, {10, 8}},
        {"sequence end alone", 0, {{0, 0, 0, 1, 0x0A}, {0, 0, 0, 1, 0x41, 0x9A}}, {6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::size_t> emitted;
        H264Video stream(
            [&](std::vector<std::uint8_t>&, std::uint32_t length) {
                emitted.push_back(length);
                return TN_S_OK;
            },
            64, c.interlaceMode);
        for (const auto& picture : c.pictures) {
            EXPECT_EQ(stream.Confirm(picture.data(), static_cast<std::uint32_t>(picture.size())), picture.size());
            EXPECT_EQ(stream.notice(H264Video::kEndOfPicture), 0);
        }
        EXPECT_EQ(stream.done(), 0);
        EXPECT_EQ(emitted, c.emitted);
    }
}

// The encoder's planes from an 8-bit "uyvy" picture (moved byte by byte)
// hold the samples the general way gives: the same samples two bits up in a
// "v210" picture, brought back to 8 bits, for 4:2:0 of either scan and 4:2:2,
// and for a picture shorter than the planes (black below it).
TEST(H264Codec, PlanesFromEightBitPicturesEqualTheGeneralWay) {
    // The fixed seed makes a failure repeatable. The samples cover 16 to 235 and have no
    // structure, so a swapped byte or a wrong line would show.
    std::mt19937 random(5);
    auto uyvy =
        std::make_shared<UncompressedVideoFrame>(tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 720, 576, 720));
    for (std::uint32_t y = 0; y < 576; ++y) {
        std::uint8_t* row = uyvy->pixelAddress(0, y);
        for (std::uint32_t i = 0; i < 2 * 720; ++i) row[i] = static_cast<std::uint8_t>(16 + random() % 220);
    }
    const auto v210 =
        UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertDepth(10, L"v210", uyvy));
    ASSERT_EQ(v210->layout(), UncompressedVideoFrame::Layout::V210);
    const struct {
        const char* what;
        bool chroma420;
        bool interlaced;
        int height;  // of the planes
    } cases[] = {
        {"4:2:0 fields", true, true, 576},
        {"4:2:0 frames", true, false, 576},
        {"4:2:2", false, true, 576},
        {"taller planes", true, true, 608},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h264Planes::Planes straight;
        h264Planes::Planes general;
        straight.allocate(720, c.height, c.chroma420, 8);
        general.allocate(720, c.height, c.chroma420, 8);
        AVFrame ours{};
        AVFrame theirs{};
        straight.describe(ours);
        general.describe(theirs);
        // Planes reused from earlier pictures hold anything: unlike bytes
        // in each, so whatever a fill leaves unwritten differs.
        std::vector<std::uint8_t> ourPlanes[3];
        std::vector<std::uint8_t> theirPlanes[3];
        for (int plane = 0; plane < 3; ++plane) {
            // Just the chroma planes of 4:2:0 have half the lines.
            const int rows = plane == 0 || !c.chroma420 ? c.height : c.height / 2;
            ASSERT_EQ(ours.linesize[plane], theirs.linesize[plane]);
            ourPlanes[plane].assign(static_cast<std::size_t>(ours.linesize[plane] * rows), 0x00);
            theirPlanes[plane].assign(ourPlanes[plane].size(), 0xFF);
            ours.data[plane] = ourPlanes[plane].data();
            theirs.data[plane] = theirPlanes[plane].data();
        }
        // Both calls write into the test's own buffers and not into the planes allocated before,
        // whose line sizes alone are used. The comparison below covers whole lines, so it also
        // fails on a byte that either way leaves unwritten.
        straight.fill(*uyvy, uyvy->usedRect(), c.interlaced, ours.data);
        general.fill(*v210, v210->usedRect(), c.interlaced, theirs.data);
        for (int plane = 0; plane < 3; ++plane) EXPECT_EQ(ourPlanes[plane], theirPlanes[plane]) << plane;
    }
}

// The frames around the encoder are given room for what framesHeld tells:
// libx264 must hand on its first picture before it has taken more.
TEST(H264Codec, TheEncoderHandsOnItsFirstFrameWithinTheFramesItSaysItHolds) {
    Encoding run(sdDestination(L"High"), TN_FR_25);
    // The number is asked for before Initialise, so it has to be known from the settings alone.
    const std::uint32_t held = run.encoder->framesHeld();
    ASSERT_EQ(run.encoder->Initialise(), 0);
    std::uint32_t taken = 0;
    std::int32_t first = -1;
    // Goes on until the first frame appears, with a limit of held + 2 pictures so that an encoder
    // that gives nothing ends the loop. If 3 are told, the frame has to appear with the fourth
    // picture at the latest, as the picture that brings it out is not counted as held.
    while (!run.output.lastWrittenFrame(first) && taken <= held + 1) {
        ASSERT_EQ(run.encoder->PassData(ramp(720, 576, taken, L"progressive")), 0);
        ++taken;
    }
    ASSERT_TRUE(run.output.lastWrittenFrame(first)) << "nothing after " << taken << " pictures, " << held << " told";
    EXPECT_GT(taken, 1u) << "libx264 looks ahead";
    EXPECT_LE(taken - 1, held);
    ASSERT_EQ(run.encoder->Flush(1), 0);
}

}  // namespace h264codec
