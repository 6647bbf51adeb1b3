// The file server's reader around its parse: refused sources, sub-clips, the
// result metadata file (judged by xmllint) and deleting the source on release.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EDLDocument.h"
#include "QtMediaFixtures.h"
#include "ReaderHost.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnComposition.h"
#include "tnEPIReader.h"
#include "tnEssenceFile.h"
#include "tnEssenceFileBuffer.h"

namespace fs = std::filesystem;
using halvex::test::ffmpegMake;
using halvex::test::ffmpegPattern;
using Args = std::vector<std::string>;

namespace {

// Exercises what the reader does around a parse: refusing sources, cutting sub-clips, writing the
// result metadata file and deleting the source on release. The helpers make a 25-frame DV movie,
// describe it as a source and parse it with one buffer. Each test changes the source description
// before the parse, since the parse acts on the cut and writes the metadata file. Afterwards the
// tests look at the result code, the reader's composition and the files on disk.
Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Args kTone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"};
const Args kDv{"-c:v", "dvvideo", "-pix_fmt", "yuv420p"};

// One second of DV at 25 with a mono track, in a container of the name's kind.
fs::path makeMovie(const fs::path& folder, const std::string& name) {
    return ffmpegMake(ffmpegPattern("720x576", "25", "1") + kTone + kDv + Args{"-c:a", "pcm_s16le"}, folder / name);
}

struct Source {
    fs::path folder;
    SrvrParam param;
};

// Both the in point and the length are -1, which asks for the whole file; subclipOf replaces them.
Source sourceFor(const fs::path& file) {
    Source source{file.parent_path(), {}};
    source.param.path = tnUtils::Strings::ToWide(file.parent_path().string());
    source.param.file = tnUtils::Strings::ToWide(file.filename().string());
    source.param.inPoint = -1;
    source.param.m_Duration = -1;
    source.param.eExpectedFrameRate = TN_FR_25;
    return source;
}

// The in point and length count frames: 5 and 10 ask for frames 5 to 14 of the movie.
Source subclipOf(const fs::path& file, std::int32_t inPoint, std::int32_t length) {
    Source source = sourceFor(file);
    source.param.inPoint = inPoint;
    source.param.m_Duration = length;
    return source;
}

// The composition info is thrown away, so tests that need the outcome take it from the reader's
// composition.
tnResult parse(tnEPIReader& reader, SrvrParam& source) {
    compositionInfo info;
    return reader.parse(source, info, {std::make_shared<tnEssenceFileBuffer>(0)});
}

TEST(ReaderRefuses, EssenceFilesThatAreNotSingleTracksOfKnownKinds) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path folder = halvex::test::freshDir("refuse");
    const fs::path op1a = makeMovie(folder, "op1a.mxf");
    halvex::test::writeFile(folder / "clip.gxf", std::string(4096, '\0'));
    // The OP1a movie holds a picture and a sound track in one file, which fails on the track
    // count. The .gxf file is 4096 zero bytes and fails on its type.
    const struct {
        fs::path file;
        tnResult expected;
    } cases[] = {{op1a, TN_E_SOURCE_TRACK_COUNT}, {folder / "clip.gxf", TN_E_FILE_TYPE_UNSUPPORTED}};
    for (const auto& c : cases) {
        Source source = sourceFor(c.file);
        source.param.videoWrapper = 0x10000;
        EXPECT_EQ(parse(*newPluginReader(), source.param), c.expected) << c.file;
    }
}

TEST(ReaderSubclip, TrimsWithinTheSourceAndRefusesPastItsEndStillWritingTheResultFile) {
    HALVEX_NEED_TOOLS("ffmpeg");
    // MXF clips tell whether their file still grows; this one is complete.
    const fs::path movie = makeMovie(halvex::test::freshDir("subclip"), "clip.mxf");
    const fs::path metadata = halvex::test::freshDir("meta");
    // 5 + 10 = 15 lies within the 25 frames, so the cut is made and the composition shrinks to 10.
    Source inside = subclipOf(movie, 5, 10);
    auto reader = newPluginReader();
    ASSERT_EQ(parse(*reader, inside.param), TN_S_OK);
    EXPECT_EQ(reader->getComposition()->getDuration(), 10u);

    // 20 + 10 = 30 passes the end at 25 in a finished file, so the request is refused rather than
    // shortened to the 5 frames that are there.
    Source past = subclipOf(movie, 20, 10);
    past.param.metadataOutputMode = 1;
    past.param.metadataTempPath = tnUtils::Strings::ToWide(metadata.string());
    past.param.movieName = L"clip";
    reader = newPluginReader();
    EXPECT_EQ(parse(*reader, past.param), TN_E_SUBCLIP_OUT_OF_BOUNDS);
    // The refused cut leaves the composition at the whole source's length, so a caller must go by
    // the result code and not by the composition being there.
    EXPECT_EQ(reader->getComposition()->getDuration(), 25u);
    // The metadata file is named after movieName and is written although the parse fails.
    EXPECT_TRUE(fs::exists(metadata / "$SRV.clip_TN.xml"));
}

// A recorder still holds the file: the sub-clip may reach past what is there
// now, for the rest is still to come. It starts where it was asked to.
TEST(ReaderSubclip, AcceptsARequestPastTheEndWhileTheSourceIsStillRecorded) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path movie = makeMovie(halvex::test::freshDir("recording"), "clip.mxf");
    const auto sums = qt_media::frameSums(movie);
    ASSERT_EQ(sums.size(), 25u);
    // The open read-write handle is what makes the finished movie count as still being recorded.
    // It must stay open through the parse; the same request on a closed file is refused in the
    // test above.
    auto recorder = std::make_shared<tnEssenceFile>(std::make_shared<tnEssenceFileBuffer>(256), -1);
    recorder->setPath(tn::Path::file(tnUtils::Strings::ToWide(movie.string())));
    ASSERT_EQ(recorder->openReadWrite(), TN_S_OK);
    Source past = subclipOf(movie, 20, 10);
    auto reader = newPluginReader();
    ASSERT_EQ(parse(*reader, past.param), TN_S_OK);
    // The full 10 frames are promised, though only 5 of them exist yet.
    EXPECT_EQ(reader->getComposition()->getDuration(), 10u);
    std::string frame(reader->getComposition()->getMaxFrameBytes(), '\0');
    // Frames 20 to 24 are all the file holds after the in point, so reading stops at n = 4, which
    // is compared with checksum 24.
    for (std::uint32_t n = 0; n < 5; ++n) {
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        ASSERT_EQ(reader->readVideoFrame(n, frame.data(), &length, &clipLength, nullptr), TN_S_OK) << n;
        EXPECT_EQ(qt_media::md5Of(frame.substr(0, length)), sums[20 + n].md5) << n;
    }
    recorder->close();
}

// A negative length wraps to an end inside the source; the cut is refused,
// and the whole source must not pass for the sub-clip.
TEST(ReaderSubclip, ACutTheCompositionRefusesFailsTheParse) {
    HALVEX_NEED_TOOLS("ffmpeg");
    // The end works out as 10 - 5 = 5, below the 25 frames, so a check of the end alone would let
    // it through. The result code differs from the one for a cut past the end.
    Source source = subclipOf(makeMovie(halvex::test::freshDir("negative"), "clip.mxf"), 10, -5);
    EXPECT_EQ(parse(*newPluginReader(), source.param), TN_E_SUBCLIP_OUTSIDE_COMPOSITION);
}

TEST(ReaderResultFile, WrittenOnlyForConfiguredModesAndValidXml) {
    HALVEX_NEED_TOOLS("ffmpeg", "xmllint");
    const fs::path movie = makeMovie(halvex::test::freshDir("modes"), "clip.mov");
    for (std::int32_t mode = 0; mode <= 3; ++mode) {
        // A new folder for each mode keeps one mode's file from being found, and partly kept, by
        // the next.
        const fs::path metadata = halvex::test::freshDir("meta");
        Source source = sourceFor(movie);
        source.param.metadataOutputMode = mode;
        source.param.metadataTempPath = tnUtils::Strings::ToWide(metadata.string());
        source.param.movieName = L"clip";
        ASSERT_EQ(parse(*newPluginReader(), source.param), TN_S_OK);
        const fs::path written = metadata / "$SRV.clip_TN.xml";
        ASSERT_EQ(fs::exists(written), mode != 0) << mode;
        // Mode 0 writes nothing, so there is no file to check.
        if (mode == 0) continue;
        EXPECT_EQ(halvex::test::run({"xmllint", "--noout", written.string()}).exitCode, 0);
        const std::string text = halvex::test::readFile(written);
        EXPECT_NE(text.find("<Title>clip</Title>"), std::string::npos) << text;
        EXPECT_NE(text.find("<UID>clip</UID>"), std::string::npos) << text;
    }
}

TEST(ReaderResultFile, KeepsAnEarlierFilesIdentityAndRefreshesItsRange) {
    HALVEX_NEED_TOOLS("ffmpeg", "xmllint");
    const fs::path movie = makeMovie(halvex::test::freshDir("keep"), "clip.mov");
    const fs::path metadata = halvex::test::freshDir("meta");
    const fs::path file = metadata / "$SRV.News_TN.xml";
    // The earlier file has to bear the name the reader will derive from movieName, News, or it
    // would not be found. The two desk entries differ in the case of their tags, to show that they
    // are still read as one item.
    halvex::test::writeFile(file,
                            "<?xml version=\"1.0\"?>\n<TolvernEDL><ClipList><Clip><Title>Evening news</Title>"
                            "<UID>urn:1234</UID><FileName>news.mov</FileName><Start>09:00:00:00</Start>"
                            "<End>09:00:10:00</End><CustomMetadata><CustomData name=\"desk\">a</CustomData>"
                            "<customdata name=\"desk\">b</customdata></CustomMetadata></Clip></ClipList>"
                            "</TolvernEDL>\n");
    Source source = sourceFor(movie);
    source.param.metadataOutputMode = 2;
    source.param.metadataTempPath = tnUtils::Strings::ToWide(metadata.string());
    source.param.movieName = L"News";
    auto reader = newPluginReader();
    ASSERT_EQ(parse(*reader, source.param), TN_S_OK);

    EXPECT_EQ(halvex::test::run({"xmllint", "--noout", file.string()}).exitCode, 0);
    EDLDocument document(TN_FR_25);
    // Reading the file back through the reader checks that what it writes it can also import.
    ASSERT_EQ(reader->importMetadata(tn::Path(tnUtils::Strings::ToWide(file.string()), tn::Path::eFile), document),
              TN_S_OK);
    EXPECT_EQ(document.Title, L"Evening news");
    EXPECT_EQ(document.UID, L"urn:1234");
    EXPECT_EQ(document.File, L"news.mov");
    ASSERT_EQ(document.customData.size(), 1u);
    // Values under the same name are joined in file order, "a" and "b" giving "ab".
    EXPECT_EQ(document.customData[L"desk"], L"ab");
    const std::string text = halvex::test::readFile(file);
    EXPECT_EQ(text.find("09:00:10:00"), std::string::npos) << text;
    // The end names the last frame and not the one after it, so 25 frames lie 24 apart. The
    // earlier range of ten seconds would give 250.
    EXPECT_EQ(document.End.toFrames() - document.Start.toFrames(), 24u);
}

TEST(ReaderResultFile, ReplacesAFileThatIsNotAnEdlAndNeverLeavesTheFolder) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path movie = makeMovie(halvex::test::freshDir("bad"), "clip.mov");
    const fs::path root = halvex::test::freshDir("meta");
    const fs::path metadata = root / "inner";
    fs::create_directories(metadata);
    Source source = sourceFor(movie);
    source.param.metadataOutputMode = 3;
    source.param.metadataTempPath = tnUtils::Strings::ToWide(metadata.string());
    // Put into the file name unchanged, this would step out of the inner folder and land in root.
    source.param.movieName = L"x/../../y";
    auto reader = newPluginReader();
    ASSERT_EQ(parse(*reader, source.param), TN_S_OK);
    std::vector<fs::path> written;
    // The walk starts at root, one level above the metadata folder, so that a file written outside
    // it would be counted too.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) written.push_back(entry.path());
    }
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front().parent_path(), metadata);

    // Half an EDL: the title is read, the identifier is missing.
    halvex::test::writeFile(written.front(), "<TolvernEDL><Clip><Title>Half</Title></Clip></TolvernEDL>");
    // Called directly, on a reader that has already parsed. The error tells of the unreadable
    // earlier file, yet a new file is written in its place and nothing is carried over from the
    // old one.
    EXPECT_EQ(reader->writeResultMetadata(source.param), TN_E_XML_PARSE);
    const std::string text = halvex::test::readFile(written.front());
    // The title is the source's own name, clip, and not the movieName.
    EXPECT_NE(text.find("<Title>clip</Title>"), std::string::npos) << text;
    EXPECT_EQ(text.find("Half"), std::string::npos) << text;
}

TEST(ReaderRelease, DeletesAnMxfSourceOnlyWhenAskedAndNothingAfterQuickTime) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path folder = halvex::test::freshDir("release");
    const fs::path mxf = makeMovie(folder, "clip.mxf");
    const fs::path mov = makeMovie(folder, "clip.mov");
    // Both movies get the same attribute and the same release, so the container is the only
    // difference between the rounds.
    for (const fs::path& file : {mxf, mov}) {
        Source source = sourceFor(file);
        source.param.serverAttributes = L"DELETE_ON_COMPLETION=yes;";
        auto reader = newPluginReader();
        ASSERT_EQ(parse(*reader, source.param), TN_S_OK) << file;
        // Leaving the QuickTime file in place is not an error: both releases report success.
        EXPECT_EQ(reader->release(true), TN_S_OK);
        // The file must still exist exactly when it is the QuickTime one.
        EXPECT_EQ(fs::exists(file), file == mov) << file;
    }
}

}  // namespace
