// The OpenDML writer over bytes in memory: the video stream it chooses, the
// refusals, failed writes, and each flavour pinned by the MD5 of its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AviWriteSupport.h"
#include "MemoryEssence.h"
#include "tnAttributeKeys.h"
#include "tnAvi.h"
#include "tnAviLayout.h"
#include "tnWriteComposition.h"

namespace {

namespace keys = tnAttributeKeys;
using tnAviLayout::fourCC;

// A memory file that can be created, as the writer does first.
class CreatableEssence : public MemoryEssence {
public:
    // Sets written back to 0 along with the bytes, so a created file starts its count afresh. The
    // counter lets a test tell a refusal after the create from one before it.
    tnResult create() override {
        ++creates;
        bytes.clear();
        written = 0;
        return seek(0);
    }
    int creates = 0;
};

// Visiting the variant hands vs.set an int or a wstring, not the variant itself; a wide literal
// such as L"dv" becomes the wstring.
tnVS samplingOf(std::initializer_list<std::pair<std::wstring, std::variant<int, std::wstring>>> entries) {
    tnVS vs;
    for (const auto& [key, value] : entries) std::visit([&](const auto& v) { vs.set(key, v); }, value);
    return vs;
}

using avi_test::compositionOf;

const tnVS kDv = samplingOf({{keys::kFamily, L"dv"}, {keys::kDisplayWidth, 720}, {keys::kDisplayHeight, 576}});
// At 25 frames a second this rate makes 50000000 / 8 / 25 = 250000 bytes a frame, the size the
// format test expects.
const tnVS kMpeg2 = samplingOf(
    {{keys::kFamily, L"mpeg2"}, {keys::kBitRate, 50000000}, {keys::kDisplayWidth, 720}, {keys::kDisplayHeight, 608}});
const tnVS kFFV1 = samplingOf({{keys::kFamily, L"ffmpeg"}, {keys::kDisplayWidth, 720}, {keys::kDisplayHeight, 576}});
// 4:2:2 of 8 bits (YUY2) or 10 (v210) at 720 x 576.
tnVS uncompressedOf(const wchar_t* yuvType, std::int32_t depth, std::int32_t bytesPerRow) {
    // The row lengths passed in are whole rows of 720 pixels: YUY2 takes 2 bytes a pixel, so 1440,
    // and v210 packs 6 pixels into 16 bytes, so 720 / 6 * 16 = 1920.
    return samplingOf({{keys::kFamily, L"uncompressed"},
                       {keys::kYuvType, yuvType},
                       {keys::kBitDepth, depth},
                       {keys::kStoredWidth, 720},
                       {keys::kStoredHeight, 576},
                       {keys::kUncompressedBytesPerRow, bytesPerRow}});
}

// Little-endian whatever the machine's own order. at() throws when the four bytes run past the
// end, so a file cut short fails the test. Each byte is widened first, or the shift by 24 would
// reach the sign bit of an int.
std::uint32_t le32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes.at(at)} | std::uint32_t{bytes.at(at + 1)} << 8 | std::uint32_t{bytes.at(at + 2)} << 16 |
           std::uint32_t{bytes.at(at + 3)} << 24;
}

struct Case {
    const char* name;
    tnVS sampling;
    std::uint32_t code;
    std::uint32_t frameSize;
    std::uint32_t width;
    std::uint32_t height;
};

// The mpeg2 frame size follows the bit rate (30000000 / 8 / 25 = 150000), while both ffv1 cases
// get 0x200000 whatever their picture. A stored size goes before the display size (1080, not
// 1088), a stored width of 704 is expected as 720, and a sampling without any size gives 720 by 0.
TEST(AviWriteFormat, TheSamplingChoosesCodeFrameSizeAndPicture) {
    const std::vector<Case> cases{
        {"dv", kDv, fourCC("dvsd"), 144000, 720, 576},
        {"mpeg2 50 Mb/s", kMpeg2, fourCC("mmes"), 250000, 720, 608},
        {"mpeg2 30 Mb/s", samplingOf({{keys::kFamily, L"mpeg2"}, {keys::kBitRate, 30000000}}), fourCC("mmes"), 150000,
         720, 0},
        {"ffv1", kFFV1, fourCC("FFV1"), 0x200000, 720, 576},
        {"sd stored 704", samplingOf({{keys::kFamily, L"dv"}, {keys::kStoredWidth, 704}, {keys::kStoredHeight, 576}}),
         fourCC("dvsd"), 144000, 720, 576},
        {"hd stored",
         samplingOf({{keys::kFamily, L"ffmpeg"},
                     {keys::kStoredWidth, 1920},
                     {keys::kStoredHeight, 1080},
                     {keys::kDisplayHeight, 1088}}),
         fourCC("FFV1"), 0x200000, 1920, 1080},
    };
    for (const Case& c : cases) {
        const AviVideoFormat format = aviVideoFormat(&c.sampling, TN_FR_25, 144000);
        EXPECT_EQ(format.result, 0) << c.name;
        EXPECT_EQ(format.code, c.code) << c.name;
        EXPECT_EQ(format.frameSize, c.frameSize) << c.name;
        EXPECT_EQ(format.width, c.width) << c.name;
        EXPECT_EQ(format.height, c.height) << c.name;
    }
    // A null sampling is no error: the result stays 0, and the code of 0 says that no video format
    // was chosen.
    const AviVideoFormat none = aviVideoFormat(nullptr, TN_FR_25, 144000);
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.code, 0u);
    EXPECT_EQ(none.frameSize, 0u);
    const tnVS twelve = samplingOf({{keys::kFamily, L"uncompressed"},
                                    {keys::kBitDepth, 12},
                                    {keys::kStoredWidth, 720},
                                    {keys::kStoredHeight, 576},
                                    {keys::kUncompressedBytesPerRow, 2160}});
    EXPECT_EQ(aviVideoFormat(&twelve, TN_FR_25, 0).code, 0u);
}

TEST(AviWriteFormat, FamiliesWithoutAnAviCodeAreRefusedWithNothingWritten) {
    for (const wchar_t* family : {L"dnxhd", L"h264"}) {
        auto essence = std::make_shared<CreatableEssence>();
        const auto avi = tnAvi::createInstance(essence);
        const tnVS sampling = samplingOf({{keys::kFamily, family}, {keys::kDisplayHeight, 1080}});
        EXPECT_EQ(avi->createOpenDML(compositionOf(sampling, TN_FR_25, 10, false), false), TN_E_VIDEO_TYPE_UNSUPPORTED);
        // One create and no bytes: the refusal comes after the essence was created but before any
        // header, so an empty file is what remains.
        EXPECT_EQ(essence->creates, 1);
        EXPECT_TRUE(essence->bytes.empty());
    }
}

TEST(AviWriteFormat, AFileThatCannotBeCreatedOrTimedIsRefused) {
    auto plain = std::make_shared<MemoryEssence>();
    EXPECT_EQ(tnAvi::createInstance(plain)->createOpenDML(compositionOf(kDv, TN_FR_25, 10, false), false),
              TN_E_FILE_CREATE);
    auto essence = std::make_shared<CreatableEssence>();
    // The file can be created and the sampling is one the writer takes, so only the undefined
    // frame rate is left to refuse.
    EXPECT_EQ(tnAvi::createInstance(essence)->createOpenDML(compositionOf(kDv, TN_FR_UNDEF, 10, false), false),
              TN_E_FRAME_RATE);
    EXPECT_TRUE(essence->bytes.empty());
}

// ---------------------------------------------------------------- failures

struct Outcome {
    // Starts at -1, not 0, so that a step never reached cannot pass for a success.
    tnResult created = -1;
    std::vector<tnResult> frames;
    tnResult closed = -1;
};

// Writes go through until failAfter bytes are out. The audio of a frame is 1920 samples of 4
// bytes, 7680 in all. Frames after a failed one are still tried, and close() runs even when the
// create failed, so the outcome shows whether the error stays.
Outcome writeUntil(std::uint64_t failAfter, std::uint32_t frames = 3) {
    auto essence = std::make_shared<CreatableEssence>();
    essence->failAfter = failAfter;
    const auto avi = tnAvi::createInstance(essence);
    Outcome outcome;
    outcome.created = avi->createOpenDML(compositionOf(kDv, TN_FR_25, frames, true), true);
    const std::string video(1000, 'v');
    const std::string audio(7680, 'a');
    if (outcome.created == 0) {
        for (std::uint32_t n = 0; n < frames; ++n) {
            outcome.frames.push_back(avi->writeFrame(video.data(), 1000, audio.data(), 7680));
        }
    }
    outcome.closed = avi->close();
    return outcome;
}

TEST(AviWriteFailures, AFailedWriteEndsTheFileWithTheWriteErrorNeverSuccess) {
    // The headers run to 104332 bytes, each frame 8696.
    const Outcome header = writeUntil(50000);
    // The limit of 50000 lies inside the headers, so the create itself fails and no frame is
    // tried.
    EXPECT_EQ(header.created, TN_E_WRITE);
    EXPECT_EQ(header.closed, TN_E_WRITE);

    // A frame takes 8 + 1000 + 8 + 7680 = 8696 bytes. The limit lets the headers, one frame and
    // 100 bytes more through, so the second frame fails, and the third and the close must repeat
    // its error.
    const Outcome frame = writeUntil(104332 + 8696 + 100);
    EXPECT_EQ(frame.created, 0);
    EXPECT_EQ(frame.frames, (std::vector<tnResult>{0, TN_E_WRITE, TN_E_WRITE}));
    EXPECT_EQ(frame.closed, TN_E_WRITE);

    // Every frame written, the indexes at close are not.
    const Outcome closing = writeUntil(104332 + 3 * 8696 + 10);
    // Only 10 bytes are left for close(), so its result is the one sign the caller gets that the
    // file is incomplete.
    EXPECT_EQ(closing.frames, (std::vector<tnResult>{0, 0, 0}));
    EXPECT_EQ(closing.closed, TN_E_WRITE);

    const Outcome whole = writeUntil(UINT64_MAX);
    EXPECT_EQ(whole.closed, 0);
}

TEST(AviWriteFailures, FFV1PrivateDataLargerThanItsRoomIsRefused) {
    auto essence = std::make_shared<CreatableEssence>();
    const auto avi = tnAvi::createInstance(essence);
    // The create succeeds because the private data arrives only with the first frame.
    ASSERT_EQ(avi->createOpenDML(compositionOf(kFFV1, TN_FR_25, 2, false), false), 0);
    std::string frame(600, '\0');
    // 513 is 0x0201, so the length starts with the bytes 1 and 2. The header has room for 512
    // bytes, one fewer. The frame of 600 bytes does hold 4 + 513, so it is refused for the size
    // and not for being cut short.
    frame[0] = static_cast<char>(513 & 0xFF);
    frame[1] = static_cast<char>(513 >> 8);
    EXPECT_EQ(avi->writeFrame(frame.data(), 600, nullptr, 0), TN_E_VIDEO_TYPE_UNSUPPORTED);
}

// ---------------------------------------------------------------- pinned bytes

using avi_test::md5Of;

struct Flavour {
    const char* name;
    tnVS sampling;
    EFrameRate rate;
    bool audio;
    std::uint32_t frameBytes;
    const char* md5;
};

// The same frames give the same file, byte for byte: nothing in it depends on
// the clock or on fresh identifiers.
TEST(AviWritePinned, EachFlavourIsPinnedByItsBytes) {
    // The odd frame sizes of mpeg2 and ffv1 bring pad bytes into the pinned files. The MD5s also
    // depend on the fill bytes and the frame count below, so a change to either changes them.
    const std::vector<Flavour> flavours{
        {"dv with audio", kDv, TN_FR_25, true, 144000, "71b87222485cf534825a999a48dc01e2"},
        {"dv video only", kDv, TN_FR_25, false, 144000, "e7345d161ef2ad89635991ede906005e"},
        {"dv 29.97 audio in blocks of 5", kDv, TN_FR_29_97, true, 120000, "8bbe99598073c07a1854db90bd0464cb"},
        {"mpeg2", kMpeg2, TN_FR_25, true, 20001, "824f2de10b1fc44bd87f6522301dc12e"},
        {"ffv1", kFFV1, TN_FR_25, false, 3001, "c554ef5ca17569b6f81f36d23d45e2d6"},
        {"yuy2", uncompressedOf(L"yuy2", 8, 1440), TN_FR_25, true, 1440 * 576, "947d0237ec4b6909834b0334f837acbe"},
        {"v210", uncompressedOf(L"v210", 10, 1920), TN_FR_25, false, 1920 * 576, "ec55ec3439cb3905a3020c8450bdda51"},
    };
    for (const Flavour& f : flavours) {
        auto essence = std::make_shared<CreatableEssence>();
        const auto avi = tnAvi::createInstance(essence);
        const std::uint32_t frames = 12;
        const auto composition = compositionOf(f.sampling, f.rate, frames, f.audio);
        ASSERT_EQ(avi->createOpenDML(composition, f.audio), 0) << f.name;
        for (std::uint32_t n = 0; n < frames; ++n) {
            std::string video(f.frameBytes, static_cast<char>('a' + n));
            // The first FFV1 frame carries its private data in front: a little-endian length of 4,
            // then the four bytes. The string is given its size of 8, as its zero bytes would
            // otherwise end it.
            if (f.sampling.isEqual(keys::kFamily, L"ffmpeg") && n == 0) {
                video = std::string("\x04\0\0\0pri!", 8) + video;
            }
            // A cadence length of 0 would make n % group divide by zero.
            const std::uint32_t group = std::max(composition->cadenceLength(), 1u);
            // Audio comes with the first frame of a cadence. At 29.97 that is frames 0, 5 and 10,
            // with 8008 samples for five frames, and the last cadence asks for samples up to frame
            // 15, past the 12 written.
            const std::uint32_t samples =
                n % group == 0 ? composition->samplesUpTo(n + group) - composition->samplesUpTo(n) : 0;
            const std::string audio(samples * 4, static_cast<char>(n));
            ASSERT_EQ(avi->writeFrame(video.data(), static_cast<std::uint32_t>(video.size()),
                                      f.audio ? audio.data() : nullptr, static_cast<std::uint32_t>(audio.size())),
                      0);
        }
        ASSERT_EQ(avi->close(), 0);
        EXPECT_EQ(md5Of(essence->bytes), f.md5) << f.name;
        // The RIFF size leaves out its own 8 bytes of header. The sum reaches the end of the file
        // only while there is a single segment, as with these 12 frames.
        EXPECT_EQ(le32At(essence->bytes, 4) + 8, essence->bytes.size()) << f.name;
    }
}

}  // namespace
