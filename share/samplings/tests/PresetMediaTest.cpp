/*
 * Encodes one generated frame for each preset with ffmpeg and reads the file back with ffprobe, to
 * show that a real encoder accepts the preset's raster, chroma and depth. Each table row pairs a
 * preset with its encoder arguments, and one parameterised test runs for each row. The preset
 * supplies both the encoder's input and the values expected from the reader, so the two must
 * agree. Bit rates are not compared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "PresetTestSupport.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnVideoSampling2.h"

using namespace presetTest;
using namespace tnVideoSampling2;
namespace test = halvex::test;

namespace {

const std::wstring kInterlace = keys::kScanInterlace;
const std::wstring kProgressive = keys::kScanProgressive;

// The pixel format a real encoder takes for the preset's chroma and depth.
std::string pixelFormat(const tnVS& preset) {
    const std::string chroma = tnUtils::Strings::ToNarrow(preset.get(keys::kChromaSampling).asString());
    // Chroma "422" at 10 bits gives yuv422p10le, and "420" at 8 bits gives yuv420p. Any depth
    // other than 10 gets no suffix, so a 12-bit preset would need a branch of its own.
    return "yuv" + chroma + "p" + (preset.get(keys::kBitDepth).asInt() == 10 ? "10le" : "");
}

// Uses the stored size, not the display size, because that is what gets encoded: DVCPRO HD 1080 at
// 29.97 gives 1280x1080.
std::string rasterOf(const tnVS& preset) {
    return std::to_string(preset.get(keys::kStoredWidth).asInt()) + "x" +
           std::to_string(preset.get(keys::kStoredHeight).asInt());
}

struct MediaCase {
    const char* name;
    // A function, so that the preset is built when its test runs and not while the static table is
    // being set up.
    std::function<tnVS()> preset;
    // Passed to ffmpeg as text, which lets the rates near 24 and 30 be exact fractions such as
    // 30000/1001.
    std::string frameRate;
    // Placed between the common options and the output file.
    std::vector<std::string> encoder;
    // The extension also selects the container that ffmpeg writes.
    std::string file;
    std::string profile;  // as the reader names it; empty: not compared
};

// For DNxHD the -b:v value repeats the preset's bit rate, 185M for 185000000, because ffmpeg's
// encoder takes only certain pairings of raster, rate and depth. The ProRes row can pass 0, as the
// test never reads the bit rate.
const MediaCase kMediaCases[] = {
    {"DV25_625", [] { return makeDV25_625(kInterlace, false); }, "25", {"-c:v", "dvvideo"}, "a.dv", ""},
    {"DV25_525", [] { return makeDV25_525(kInterlace, false); }, "30000/1001", {"-c:v", "dvvideo"}, "a.dv", ""},
    {"DVCPRO50_525",
     [] { return makeDVCPRO50(kInterlace, false, 480); },
     "30000/1001",
     {"-c:v", "dvvideo"},
     "a.dv",
     ""},
    {"DVCPROHD_1080i59",
     [] { return makeDVCPROHD(kInterlace, 1280, 1080); },
     "30000/1001",
     {"-c:v", "dvvideo"},
     "a.dv",
     ""},
    {"DVCPROHD_720p50", [] { return makeDVCPROHD(kProgressive, 960, 720); }, "50", {"-c:v", "dvvideo"}, "a.dv", ""},
    {"AVCIntra50_1080i",
     [] { return makeMPEG4_AVCIntra50(kInterlace, 1080); },
     "25",
     {"-c:v", "libx264", "-avcintra-class", "50", "-flags", "+ildct+ilme"},
     "a.mov",
     "High 10 Intra"},
    {"AVCIntra100_720p",
     [] { return makeMPEG4_AVCIntra100(kProgressive, 720); },
     "50",
     {"-c:v", "libx264", "-avcintra-class", "100"},
     "a.mov",
     "High 4:2:2 Intra"},
    {"DNxHD1241",
     [] { return makeDNxHDWithBitRate(185000000, 1241); },
     "25",
     {"-c:v", "dnxhd", "-b:v", "185M", "-flags", "+ildct"},
     "a.mov",
     ""},
    {"DNxHD1252",
     [] { return makeDNxHDWithBitRate(60000000, 1252); },
     "24000/1001",
     {"-c:v", "dnxhd", "-b:v", "60M"},
     "a.mov",
     ""},
    {"ProResHQ",
     [] { return makeProResWithBitRate(L"hq", kInterlace, 1080, 1920, 1080, 1920, 0); },
     "25",
     {"-c:v", "prores_ks", "-profile:v", "hq"},
     "a.mov",
     "HQ"},
};

// GoogleTest finds this through the type's namespace, so it has to stay beside MediaCase; without
// it a failure would print the raw bytes of the struct.
void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.name; }

class PresetMedia : public testing::TestWithParam<MediaCase> {};

}  // namespace

// A real encoder accepts the preset's stored raster, chroma and depth for its
// format, and a reader of the result sees the same.
TEST_P(PresetMedia, RealEncoderAgreesWithThePreset) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const MediaCase& c = GetParam();
    const tnVS preset = c.preset();
    const auto file = (test::freshDir("preset") / c.file).string();
    std::vector<std::string> encode{"ffmpeg",
                                    "-v",
                                    "error",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc=size=" + rasterOf(preset) + ":rate=" + c.frameRate,
                                    "-frames:v",
                                    "1",
                                    "-threads",
                                    "1",
                                    "-pix_fmt",
                                    pixelFormat(preset)};
    // The output file must come last, since ffmpeg applies output options to the file that follows
    // them.
    encode.insert(encode.end(), c.encoder.begin(), c.encoder.end());
    encode.push_back(file);
    const auto made = test::run(encode);
    // Stops here on failure, because probing a file that was not written would only hide the
    // encoder's own message.
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto probe = test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height,pix_fmt,profile", "-of", "default=noprint_wrappers=1", file});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    // The line break is part of the search, so yuv422p is not found inside yuv422p10le, nor
    // width=144 inside width=1440.
    const auto shows = [&](const std::string& line) { return probe.out.find(line + "\n") != std::string::npos; };
    EXPECT_TRUE(shows("width=" + std::to_string(preset.get(keys::kStoredWidth).asInt()))) << probe.out;
    EXPECT_TRUE(shows("height=" + std::to_string(preset.get(keys::kStoredHeight).asInt()))) << probe.out;
    EXPECT_TRUE(shows("pix_fmt=" + pixelFormat(preset))) << probe.out;
    if (!c.profile.empty()) {
        EXPECT_TRUE(shows("profile=" + c.profile)) << probe.out;
    }
}

// The row's name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, PresetMedia, testing::ValuesIn(kMediaCases),
                         [](const testing::TestParamInfo<MediaCase>& info) { return std::string(info.param.name); });
