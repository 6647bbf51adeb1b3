/*
 * Tests of the path from an image file to a UYVY frame: the raster chosen by kind and frame rate,
 * the letterboxing, the text, the refusal of bytes that are not raster images, and the composition
 * that repeats one picture over its span. The helpers form a chain: writeImage makes a file,
 * clipOf points a clip at it, readFrame renders it, and row, luma and brightBox measure the bytes.
 * A case that expects readFrame to return kFileNotFound sets its own fallback folder, because a
 * readable fallback graphic would turn the failure into a good frame.
 */
#include <gtest/gtest.h>

#include <Magick++.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnEssenceAttr.h"
#include "tnGraphicAssetItem.h"
#include "tnGraphicClip.h"
#include "tnGraphicComposition.h"
#include "tnGraphicImagingLoader.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;
namespace keys = tnAttributeKeys;

// An image file of one colour made by the image library.
fs::path writeImage(const fs::path& file, std::size_t width, std::size_t height, const std::string& colour,
                    const std::string& format = "PNG") {
    // The picture is encoded into a blob and written by the test's own helper, so the image
    // library never sees the file name. Names such as "|logo.png", used further down, would
    // otherwise be taken as a command.
    Magick::Image image(Magick::Geometry(width, height), Magick::Color(colour));
    image.magick(format);
    Magick::Blob blob;
    image.write(&blob);
    test::writeFile(file, std::string(static_cast<const char*>(blob.data()), blob.length()));
    return file;
}

// A graphic clip of a file on a raster.
tnGraphicClip clipOf(const fs::path& file, std::uint32_t kind, EFrameRate rate) {
    // Kind and rate belong together, since the raster follows from both: kind 0 is 720 x 576 at
    // TN_FR_25 but 720 x 480 at TN_FR_29_97.
    tnGraphicClip clip;
    clip.setPath(tnUtils::Strings::ToWide(file.parent_path().string()),
                 tnUtils::Strings::ToWide(file.filename().string()));
    clip.setRasterKind(kind);
    clip.setFrameRate(rate);
    return clip;
}

// What one read gave back. clipLength begins at 99, a value the clip never reports, so a 0 or 1
// seen by a test was written by the clip.
struct Frame {
    tnResult result = TN_S_OK;
    std::uint32_t clipLength = 99;
    std::string bytes;
};

// By default the buffer holds the largest raster tested, 1920 x 1080 x 2 = 4147200 bytes. The
// length also begins at 99, so bytes is empty only if the clip really set the length to 0.
Frame readFrame(tnGraphicClip& clip, std::uint32_t bufferSize = 1920 * 1080 * 2) {
    Frame frame;
    std::string buffer(bufferSize, '\0');
    std::uint32_t length = 99;
    frame.result = clip.readFrame(3, 0, 0, 0, bufferSize, 0, 1, buffer.data(), &frame.clipLength, &length);
    frame.bytes = buffer.substr(0, length);
    return frame;
}

// The luma of a pixel of a UYVY frame.
std::uint8_t luma(const std::string& frame, int width, int x, int y) {
    // UYVY stores two pixels in four bytes, U Y V Y, so a row takes width * 2 bytes and the luma
    // of pixel x is at the odd byte x * 2 + 1. At width 720, pixel (1, 1) is byte 1440 + 3 = 1443.
    return static_cast<std::uint8_t>(frame[static_cast<std::size_t>(y * width * 2 + x * 2 + 1)]);
}

std::string row(const std::string& frame, int width, int y) {
    return frame.substr(static_cast<std::size_t>(y * width * 2), static_cast<std::size_t>(width * 2));
}

// Where bright pixels (text) lie: the smallest box holding them.
struct Box {
    // The edges begin inverted so that the first bright pixel sets all four through min and max.
    // They are inclusive, and right stays -1 if no pixel is bright.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};

Box brightBox(const std::string& frame, int width, int height) {
    Box box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (luma(frame, width, x, y) < 200) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

// Kinds 0 and 1 get 576 or 480 lines according to the frame rate, and kind 7 at 25 gives the same
// raster as kind 0. The clip is then asked with the same kind and rate, so that its attributes
// cannot drift from tnGraphicRaster.
TEST(GraphicRaster, EachKindHasItsRasterScanAndSampling) {
    const struct {
        std::uint32_t kind;
        EFrameRate rate;
        std::int32_t width, height;
        const wchar_t* scan;
    } cases[] = {
        {0, TN_FR_25, 720, 576, L"interlace"},         {1, TN_FR_25, 720, 576, L"interlace"},
        {0, TN_FR_29_97, 720, 480, L"interlace"},      {1, TN_FR_24, 720, 480, L"interlace"},
        {2, TN_FR_50, 1280, 720, L"progressive"},      {3, TN_FR_25, 1920, 1080, L"interlace"},
        {4, TN_FR_23_976, 1920, 1080, L"progressive"}, {7, TN_FR_25, 720, 576, L"interlace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto raster = tnGraphicRaster::of(c.kind, c.rate);
        EXPECT_EQ(raster.width, c.width);
        EXPECT_EQ(raster.height, c.height);
        EXPECT_EQ(std::wstring(raster.scan), c.scan);

        tnGraphicClip clip;
        clip.setRasterKind(c.kind);
        clip.setFrameRate(c.rate);
        tnEssenceAttr attr;
        ASSERT_TRUE(clip.getEssenceAttr(attr));
        EXPECT_EQ(attr.m_Aspect, 2);
        EXPECT_EQ(attr.m_Sampling.get(keys::kYuvType).asString(), L"uyvy");
        EXPECT_EQ(attr.m_Sampling.get(keys::kBitDepth).asInt(), 8);
        EXPECT_EQ(attr.m_Sampling.get(keys::kScan).asString(), c.scan);
        EXPECT_EQ(attr.m_Sampling.get(keys::kStoredWidth).asInt(), c.width);
        EXPECT_EQ(attr.m_Sampling.get(keys::kStoredHeight).asInt(), c.height);
        EXPECT_EQ(attr.m_FrameBytes, static_cast<std::uint32_t>(c.width * c.height * 2));
        tnVS sampling;
        ASSERT_TRUE(clip.getVideoSampling(sampling));
        EXPECT_TRUE(sampling == attr.m_Sampling);
    }
}

TEST(GraphicClip, TakesTheAssetItemsTextRasterAndShowingTime) {
    tnGraphicAssetItem item;
    item.overlayLines = {L"One", L"Two"};
    item.font = L"DejaVu-Sans";
    item.anchor = L"BottomLeft";
    item.lineCount = 12;
    item.resolution = 3;
    item.graphicFrames = 250;
    // The item itself lasts one frame; its 250 graphic frames become the clip's repeat count. The
    // effective length is therefore 1 x 250, while the length stays 1.
    EXPECT_EQ(item.duration(), 1u);
    const tnGraphicClip clip(item);
    EXPECT_EQ(clip.getGraphicText().lines, item.overlayLines);
    EXPECT_EQ(clip.getGraphicText().fontName, L"DejaVu-Sans");
    EXPECT_EQ(clip.getGraphicText().placementName, L"BottomLeft");
    EXPECT_EQ(clip.getGraphicText().minLineCount, 12);
    EXPECT_EQ(clip.getRasterKind(), 3u);
    EXPECT_EQ(clip.getLength(), 1u);
    EXPECT_EQ(clip.getRepeatCount(), 250u);
    EXPECT_EQ(clip.getEffectiveLength(), 250u);
}

// A 16:9 HD picture on the SD raster is scaled to 720 x 405, bordered by 86
// lines above and below to 720 x 577, and cut to 720 x 576.
TEST(GraphicClip, AnHdImageOnTheSdRasterIsLetterboxed) {
    // The scaled height is 1080 x 720 / 1920 = 405, and half of the 171 lines left is 85.5,
    // rounded up to 86. After the cut the picture covers rows 86 to 490, with 86 border rows above
    // it and 85 below.
    const fs::path file = writeImage(test::freshDir("graphic") / "logo.png", 1920, 1080, "red");
    tnGraphicClip clip = clipOf(file, 0, TN_FR_25);
    const Frame frame = readFrame(clip);
    ASSERT_EQ(frame.result, TN_S_OK);
    EXPECT_EQ(frame.clipLength, 1u);
    ASSERT_EQ(frame.bytes.size(), 829440u);

    const std::string border = row(frame.bytes, 720, 0);
    const std::string picture = row(frame.bytes, 720, 86);
    EXPECT_NE(border, picture);
    // Rows of one colour each: the same pixel pair across the row.
    for (int x = 0; x < 720; x += 2) {
        EXPECT_EQ(border.substr(x * 2, 4), border.substr(0, 4));
        EXPECT_EQ(picture.substr(x * 2, 4), picture.substr(0, 4));
    }
    // Red: luma well below white, Cr well above neutral.
    EXPECT_LT(luma(picture, 720, 0, 0), 120);
    // Byte 2 of a pixel pair is V, the Cr sample. The cast is needed because a plain char may be
    // signed, which would make values above 127 negative.
    EXPECT_GT(static_cast<std::uint8_t>(picture[2]), 200);
    for (int y = 0; y < 576; ++y) {
        const bool inPicture = y >= 86 && y < 86 + 405;
        EXPECT_EQ(row(frame.bytes, 720, y), inPicture ? picture : border) << "row " << y;
    }
}

// A white picture of exactly the raster's size must be bright out to all four edges, so a dark
// border or a shift would show. Testing for brightness and not for an exact value allows for the
// loss in JPEG.
TEST(GraphicClip, AnImageOfTheRasterIsTakenAsItIsAndOtherFormatsToo) {
    const fs::path dir = test::freshDir("graphic");
    for (const char* format : {"PNG", "JPEG", "BMP", "GIF", "TIFF"}) {
        SCOPED_TRACE(format);
        const fs::path file = writeImage(dir / (std::string("card.") + format), 1280, 720, "white", format);
        tnGraphicClip clip = clipOf(file, 2, TN_FR_50);
        const Frame frame = readFrame(clip);
        ASSERT_EQ(frame.result, TN_S_OK);
        ASSERT_EQ(frame.bytes.size(), 1280u * 720u * 2u);
        const Box box = brightBox(frame.bytes, 1280, 720);
        EXPECT_EQ(box.left, 0);
        EXPECT_EQ(box.top, 0);
        EXPECT_EQ(box.right, 1279);
        EXPECT_EQ(box.bottom, 719);
    }
}

TEST(GraphicClip, ABufferSmallerThanTheFrameGetsNothing) {
    const fs::path file = writeImage(test::freshDir("graphic") / "logo.png", 720, 576, "blue");
    tnGraphicClip clip = clipOf(file, 0, TN_FR_25);
    // One byte less than the 829440 this raster needs. TN_E_FAIL is not a result that leads to the
    // fallback graphic, so the refusal reaches the caller as it is.
    const Frame frame = readFrame(clip, 829439);
    EXPECT_EQ(frame.result, TN_E_FAIL);
    EXPECT_EQ(frame.clipLength, 0u);
    EXPECT_TRUE(frame.bytes.empty());
}

// The fallback graphics the build makes, one per raster.
TEST(GraphicClip, AMissingImageUsesTheFallbackOfItsRaster) {
    if (!fs::exists(test::buildBin() / "GraphicFallback_1280_720")) GTEST_SKIP() << "no fallback graphics (ffmpeg)";
    test::CapturedLog log;
    // The fallback is named after the raster, so kind 2 asks for GraphicFallback_1280_720. No
    // folder is set here, which makes the clip look beside its own module; both paths are made
    // canonical so that links in them do not matter.
    tnGraphicClip clip = clipOf(test::freshDir("graphic") / "missing.png", 2, TN_FR_50);
    EXPECT_EQ(fs::canonical(clip.fallbackFolder()), fs::canonical(test::buildBin()));
    const Frame frame = readFrame(clip);
    ASSERT_EQ(frame.result, TN_S_OK);
    EXPECT_EQ(frame.clipLength, 1u);
    ASSERT_EQ(frame.bytes.size(), 1843200u);
    // The card's lighter centre and darker edge.
    EXPECT_GT(luma(frame.bytes, 1280, 640, 360), luma(frame.bytes, 1280, 10, 10));
    EXPECT_FALSE(log.linesWith("ImageMagick unable to load ").empty());
    EXPECT_TRUE(log.contains("Using fallback graphic file " + (test::buildBin() / "GraphicFallback_1280_720").string()))
        << log.text();
}

TEST(GraphicClip, AMissingFallbackGivesItsFailure) {
    tnGraphicClip clip = clipOf(test::freshDir("graphic") / "missing.png", 0, TN_FR_29_97);
    const fs::path empty = test::freshDir("nofallback");
    // An empty folder makes the second load fail too. The result is then the fallback's, and the
    // log holds two load failures, one for missing.png and one for GraphicFallback_720_480.
    clip.setFallbackFolder(empty);
    test::CapturedLog log;
    const Frame frame = readFrame(clip);
    EXPECT_EQ(frame.result, tnGraphicClip::kFileNotFound);
    EXPECT_EQ(frame.clipLength, 0u);
    EXPECT_TRUE(frame.bytes.empty());
    EXPECT_TRUE(log.contains("Using fallback graphic file " + (empty / "GraphicFallback_720_480").string()));
    EXPECT_EQ(log.linesWith("ImageMagick unable to load ").size(), 2u);
}

// A graphic path comes from outside: only raster images are read, and the
// image library is never handed the name, so its coders for scripts, vector
// and page formats and its name syntaxes (pipes, frame and size suffixes)
// never come into play.
TEST(GraphicClip, OnlyRasterImagesAreRead) {
    const fs::path dir = test::freshDir("graphic");
    const fs::path marker = dir / "ran";
    // Each name ends in .png while the bytes are something else, so the content and not the
    // extension must decide. "BM not a bitmap at all" begins like a BMP but fails on the header
    // size at byte 14; the empty file is read without an error and then matches no signature.
    const struct {
        const char* name;
        std::string bytes;
    } refused[] = {
        {"vector.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"576\"/>"},
        {"page.png", "%!PS-Adobe-3.0\n/Times findfont\n"},
        {"draw.png", "push graphic-context\nviewbox 0 0 720 576\nimage over 0,0 0,0 'text:/etc/passwd'\n"},
        {"script.png", "<?xml version=\"1.0\"?><image><read filename=\"/etc/passwd\"/></image>"},
        {"text.png", "plain words\n"},
        {"bitmapish.png", "BM not a bitmap at all"},
        {"empty.png", ""},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        test::writeFile(dir / r.name, r.bytes);
        tnGraphicClip clip = clipOf(dir / r.name, 0, TN_FR_25);
        // With the default folder the build's own fallback graphic could be rendered and hide the
        // refusal. This folder holds no GraphicFallback_720_576.
        clip.setFallbackFolder(dir);
        const Frame frame = readFrame(clip);
        EXPECT_EQ(frame.result, tnGraphicClip::kFileNotFound);  // the fallback's: there is none
        EXPECT_TRUE(frame.bytes.empty());
    }
    // Without a fallback the refusal is its own: a format not read.
    std::string buffer(829440, '\0');
    std::uint32_t length = 9;
    EXPECT_EQ(tnGraphicClip::render(dir / "vector.png", 720, 576, {}, buffer.data(), 829440, &length),
              tnGraphicClip::kReadFailed);
    EXPECT_EQ(length, 0u);

    // Names the image library would read as commands or options are file
    // names here.
    const std::string pipe = "|touch " + marker.string();
    // Read as library syntax, the first name would ask for a 1 x 1 crop of logo.png and the second
    // for the output of a command. Bright pixels out to column 719 show that the whole file was
    // read under its literal name.
    for (const std::string& name : {std::string("logo.png[1x1+0+0]"), pipe.substr(0, 1) + "logo.png"}) {
        SCOPED_TRACE(name);
        writeImage(dir / name, 720, 576, "white");
        tnGraphicClip clip = clipOf(dir / name, 0, TN_FR_25);
        const Frame frame = readFrame(clip);
        ASSERT_EQ(frame.result, TN_S_OK);
        EXPECT_EQ(brightBox(frame.bytes, 720, 576).right, 719);
    }
    // The marker's path holds slashes, so this name splits into folders that do not exist and the
    // load fails as not found. Had the name been run as a command, touch would have made the
    // marker.
    tnGraphicClip piped = clipOf(dir / pipe, 0, TN_FR_25);
    piped.setFallbackFolder(dir);
    EXPECT_EQ(readFrame(piped).result, tnGraphicClip::kFileNotFound);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(GraphicClip, TheFormatIsToldByItsLeadingBytes) {
    const auto formatOf = [](const std::string& bytes) {
        return tnGraphicClip::rasterFormat(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    // Fourteen bytes of file header, then the header size 0x28 = 40 as a little-endian 32-bit
    // number: 18 bytes, the least that is recognised as a BMP. Literals with a zero byte get an
    // explicit length, or the string would end there.
    std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4);
    // The near misses break one rule each: "BM" followed by x gives a header size of 0x78787878,
    // RIFF with WAVE lacks WEBP at byte 8, XXXX with WEBP lacks RIFF at the start, and four bytes
    // of PNG are too short for its eight-byte signature.
    const struct {
        std::string bytes;
        const char* format;
    } cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8), "PNG"},
        {"\xff\xd8\xff\xe0", "JPEG"},
        {"GIF89a", "GIF"},
        {"GIF87a", "GIF"},
        {std::string("II*\0", 4), "TIFF"},
        {std::string("MM\0*", 4), "TIFF"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "WEBP"},
        {bmp, "BMP"},
        {"BM" + std::string(16, 'x'), ""},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ""},
        {std::string("XXXX\x10\0\0\0WEBP", 12), ""},
        {"\x89PNG", ""},
        {"<svg", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(formatOf(c.bytes), c.format) << c.format;
    // A null pointer is allowed with size 0, because no signature fits that length and no byte is
    // read.
    EXPECT_EQ(tnGraphicClip::rasterFormat(nullptr, 0), "");
}

// Text sized by the larger of the line count and the minimum, placed by its
// placement name inside the central 90 % of the raster.
TEST(GraphicClip, TextIsSizedByTheLineCountAndPlacedByName) {
    const fs::path file = writeImage(test::freshDir("graphic") / "black.png", 720, 576, "black");
    // The card is black, so the bright box is the extent of the letters alone. The point size is
    // 576 / 96 / lines x 72, where lines is the larger of the line count and the minimum: a single
    // line gives 36 points with a minimum of 12 and 432 with a minimum of 0.
    const auto drawn = [&](std::vector<std::wstring> lines, const std::wstring& placement, std::int32_t minimum) {
        tnGraphicClip clip = clipOf(file, 0, TN_FR_25);
        clip.setGraphicText({std::move(lines), L"", placement, minimum});
        const Frame frame = readFrame(clip);
        EXPECT_EQ(frame.result, TN_S_OK);
        return brightBox(frame.bytes, 720, 576);
    };
    // Small letters (sized for 12 lines) in the corners, inside the 90 % box.
    const Box topLeft = drawn({L"HHHH"}, L"TopLeft", 12);
    ASSERT_FALSE(topLeft.empty());
    // The central 90 % leaves 5 % on each side: 36 of 720 columns, and 28.8 of 576 rows, checked
    // as 28. The upper limits below make sure that the text is in the corner and not merely inside
    // the box.
    EXPECT_GE(topLeft.left, 36);
    EXPECT_GE(topLeft.top, 28);
    EXPECT_LT(topLeft.left, 60);
    EXPECT_LT(topLeft.top, 70);

    const Box bottomRight = drawn({L"HHHH"}, L"BottomRight", 12);
    EXPECT_LE(bottomRight.right, 720 - 36);
    EXPECT_LE(bottomRight.bottom, 576 - 28);
    EXPECT_GT(bottomRight.left, 360);
    EXPECT_GT(bottomRight.top, 288);

    // Unknown names centre the text.
    const Box centred = drawn({L"HHHH"}, L"Somewhere", 12);
    EXPECT_NEAR((centred.left + centred.right) / 2, 360, 12);
    EXPECT_NEAR((centred.top + centred.bottom) / 2, 288, 12);
    const Box centre = drawn({L"HHHH"}, L"Center", 12);
    EXPECT_EQ(centre.left, centred.left);
    EXPECT_EQ(centre.top, centred.top);

    // Twice the lines, half the height of a letter.
    const Box one = drawn({L"H"}, L"Center", 0);
    // A minimum of 2 halves the size from 432 to 216 points although there is one line. The ratio
    // is measured on whole pixels above a brightness threshold, hence the tolerance of 0.15.
    const Box ofTwo = drawn({L"H"}, L"Center", 2);
    const int tall = one.bottom - one.top;
    const int half = ofTwo.bottom - ofTwo.top;
    EXPECT_NEAR(static_cast<double>(tall) / half, 2.0, 0.15) << tall << " " << half;
    // Three lines stack downwards.
    const Box three = drawn({L"H", L"H", L"H"}, L"Center", 0);
    EXPECT_GT(three.bottom - three.top, 2 * (three.right - three.left));
}

// The image library lives in a module of its own, bound at the first render
// from beside the graphic code. One that is missing or unfit is a failure that
// names it and writes nothing, never a crash.
TEST(GraphicImaging, AMissingOrUnfitModuleIsAFailureNamingIt) {
    EXPECT_TRUE(tnGraphicImagingLoader::beside().available()) << tnGraphicImagingLoader::beside().failure();
    const fs::path unfit = test::freshDir("imaging-unfit");
    // A real shared library under the expected name but without the render function, while the
    // broken folder holds plain text. The two tell a symbol that is not found from a file that
    // does not load.
    fs::copy_file(test::buildBin() / "libHalvexTestModule.so", unfit / kGraphicImagingLibrary);
    const fs::path broken = test::freshDir("imaging-broken");
    test::writeFile(broken / kGraphicImagingLibrary, "not a library");
    const struct {
        fs::path folder;
        const char* reason;
    } cases[] = {
        {test::freshDir("imaging-none"), "no module \"libtnGraphicImaging.so\""},
        {unfit, "has no symbol \"tnGraphicRender\""},
        {broken, "cannot load module"},
    };
    const std::string png = test::readFile(writeImage(unfit / "logo.png", 8, 8, "red"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const tnGraphicImagingLoader loader(c.folder);
        EXPECT_FALSE(loader.available());
        EXPECT_NE(loader.failure().find(c.reason), std::string::npos) << loader.failure();
        std::string frame(8 * 8 * 2, 'x');
        const tnGraphicRenderRequest request{reinterpret_cast<const std::uint8_t*>(png.data()),
                                             png.size(),
                                             "PNG",
                                             8,
                                             8,
                                             nullptr,
                                             "",
                                             0.0,
                                             tnGraphicAnchor::Center,
                                             frame.data(),
                                             static_cast<std::uint32_t>(frame.size())};
        tnGraphicRenderOutcome outcome{};
        // The length begins at 7 and the frame is filled with x, so the checks show that a render
        // without a usable module sets the length to 0 and leaves all 128 bytes of the frame
        // alone.
        outcome.length = 7;
        loader.render(request, outcome);
        EXPECT_EQ(outcome.status, tnGraphicRenderStatus::Failed);
        EXPECT_EQ(outcome.length, 0u);
        EXPECT_NE(std::string(outcome.message).find("image module is not available"), std::string::npos);
        EXPECT_NE(std::string(outcome.message).find(c.reason), std::string::npos);
        EXPECT_EQ(frame, std::string(8 * 8 * 2, 'x'));
    }
}

TEST(GraphicComposition, DescribesOneFrameOfUyvyShownForTheClipsRepeatCount) {
    for (const auto& [rate, bitRate] : {std::pair{TN_FR_29_97, 167961600}, std::pair{TN_FR_25, 165888000}}) {
        SCOPED_TRACE(rate);
        tnGraphicComposition composition;
        EXPECT_EQ(composition.getGraphicFrameRate(), TN_FR_25);
        EXPECT_EQ(composition.getRasterKind(), 0u);
        composition.setGraphicFrameRate(rate);
        composition.setRasterKind(3);
        composition.setFileName(L"logo.png");
        auto clip = std::make_shared<tnGraphicClip>();
        clip->setRasterKind(3);
        clip->setFrameRate(rate);
        clip->setLength(1);
        clip->setRepeatCount(125);
        auto track = std::make_shared<tnTrack>();
        track->addClip(clip);
        composition.addTrack(track, tnTrack::kVideo);

        compositionInfo info;
        // Values other than the expected ones, so that fillInfo is seen to overwrite them: the
        // checks below want all three to be 0.
        info.channelCount = 8;
        info.audioTrackCount = 4;
        info.recordState = 1;
        composition.fillInfo(&info);
        EXPECT_EQ(info.duration, 1u);
        EXPECT_EQ(info.graphicFrames, 125u);
        EXPECT_EQ(info.fileName, L"logo.png");
        EXPECT_EQ(info.videoFrameRate, rate);
        EXPECT_EQ(info.timecodeRate, rate);
        ASSERT_EQ(info.videoSamplings.size(), 1u);
        const tnVS& vs = info.videoSamplings.front();
        // The expected rate follows the frame rate and not the 1920 x 1080 raster: 165888000
        // equals 720 x 576 x 2 x 8 x 25, and 167961600 equals 720 x 486 x 2 x 8 x 30.
        EXPECT_EQ(vs.get(keys::kBitRate).asInt(), bitRate);
        EXPECT_EQ(vs.get(keys::kStoredWidth).asInt(), 1920);
        EXPECT_EQ(vs.get(keys::kStoredHeight).asInt(), 1080);
        EXPECT_EQ(vs.get(keys::kDisplayWidth).asInt(), 1920);
        EXPECT_EQ(vs.get(keys::kDisplayHeight).asInt(), 1080);
        EXPECT_EQ(vs.get(keys::kYuvType).asString(), L"uyvy");
        EXPECT_EQ(vs.get(keys::kScan).asString(), L"interlace");
        EXPECT_EQ(info.videoTrackCount, 1u);
        EXPECT_EQ(info.aspect, 2u);
        EXPECT_EQ(info.audioFrameGroup, 1u);
        EXPECT_EQ(info.channelCount, 0u);
        EXPECT_EQ(info.audioTrackCount, 0u);
        EXPECT_EQ(info.recordState, 0);
        EXPECT_FALSE(info.openEnded);
        EXPECT_TRUE(info.dataSamplings.empty());
    }
}

// The track renders the one picture and repeats it over the clip's span.
TEST(GraphicComposition, ReadsTheGraphicForEveryFrameItIsShown) {
    const fs::path file = writeImage(test::freshDir("graphic") / "logo.png", 1920, 1080, "green");
    tnGraphicComposition composition;
    auto clip = std::make_shared<tnGraphicClip>(clipOf(file, 0, TN_FR_25));
    clip->setLength(1);
    clip->setRepeatCount(5);
    auto track = std::make_shared<tnTrack>();
    ASSERT_TRUE(clip->getEssenceAttr(track->essenceAttr()));
    // getEssenceAttr fills the aspect, sampling and frame bytes but no frame rate, so the track is
    // given one here, before determineFrameRate is called.
    track->essenceAttr().m_FrameRate = TN_FR_25;
    track->addClip(clip);
    composition.addTrack(track, tnTrack::kVideo);
    composition.updateDuration();
    ASSERT_TRUE(composition.determineFrameRate());
    ASSERT_EQ(composition.getDuration(), 5u);
    ASSERT_EQ(composition.getVideoFrameBytes(), 829440u);

    std::string first;
    std::string buffer(829440, '\0');
    for (std::uint32_t n = 0; n < 5; ++n) {
        std::uint32_t length = 0;
        ASSERT_EQ(composition.readVideoFrame(n, buffer.data(), &length, nullptr, nullptr), TN_S_OK) << n;
        ASSERT_EQ(length, 829440u);
        if (n == 0) first = buffer;
        // Compared as a bool because EXPECT_EQ would print both strings of 829440 bytes on a
        // failure.
        EXPECT_TRUE(buffer == first) << n;
    }
}

}  // namespace
