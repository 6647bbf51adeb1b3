// The archive's reader: which file it hands to which plug-in, an on-line AVI
// read through the AVI plug-in, and a sub-clip of off-line DV read through
// its index movie, restored from a stand-in archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ArchiveTestSupport.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "IndexPathConverter.h"
#include "RefMovie.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "compositionInfo.h"
#include "tnAssetItem.h"
#include "tnComposition.h"
#include "tnFrameInfo.h"
#include "tnGEAReaderPlugin.h"

namespace {

using namespace archive_test;

tn::Path indexOf(const tn::Path& file) { return tnUtils::Files::ArchiveToIndexPathConverter().GetIndexPath(file); }

fs::path nativeOf(const tn::Path& path) {
    std::error_code error;
    return halvex::platform::nativePath(path, error);
}

// The content is deliberately unparsable: enough for checks of existence, while a parse of it
// fails.
void place(const tn::Path& path) {
    fs::create_directories(nativeOf(path).parent_path());
    halvex::test::writeFile(nativeOf(path), "not media");
}

TEST(ArchiveReader, ChoosesTheSourceOrItsIndexAndTellsTheCallerWhich) {
    Share share;
    const tn::Path named = Share::path(L"elsewhere\\any.bin");
    const struct {
        const char* name;
        bool online;
        bool index;
        bool namedIndex;
        std::wstring expected;  // the file text after the parse
    } cases[] = {
        {"on line despite an index", true, true, false, Share::path(L"clip.mov").str()},
        {"KXR_INDEX_ whole", false, true, true, named.str()},
        {"the index path", false, true, false, indexOf(Share::path(L"clip.mov")).str()},
        {"no index", false, false, false, Share::path(L"clip.mov").str()},
    };
    for (const auto& c : cases) {
        const tn::Path file = Share::path(L"clip.mov");
        // The cases share one folder, so what an earlier case placed must go first. Otherwise the
        // last case would still find the index left by the one before it. Removing an absent path
        // is no error.
        fs::remove_all(share.folder / "clip.mov");
        fs::remove_all(share.folder / "KXR-INDEX");
        if (c.online) place(file);
        if (c.index) place(indexOf(file));
        // The named file is present in every case, but only the case that sets KXR_INDEX_ should
        // choose it.
        place(named);
        tnAssetItem item;
        // The asset item carries the part path, and the source keeps only a pointer to it, so the
        // item has to outlive the parse.
        item.partFile = Share::path(L".KXRTemp\\clip.part").str();
        SrvrParam source;
        source.file = file.str();
        source.m_assetItem = &item;
        if (c.namedIndex) {
            std::wstring attributes;
            ServerAttributes::SetValue(attributes, L"KXR_INDEX_", named.str());
            source.serverAttributes = attributes;
        }
        tnGEAReaderPlugin reader;
        ASSERT_NE(reader.delegate(), nullptr);
        compositionInfo info;
        const tnResult result = reader.parse(source, info, {});
        // The parse rewrites source.file in place, which is how the caller learns which file was
        // chosen; this holds even where the parse itself fails.
        EXPECT_EQ(source.file.str(), c.expected) << c.name;
        // Not media: the index's parse failure is the index's code.
        if (c.index && !c.online) {
            EXPECT_EQ(result, TN_E_KXR_INDEX_PARSE) << c.name;
        }
    }
}

TEST(ArchiveReader, CountsTheSourcesFilesAndTakesTheHandleValueFromTheServer) {
    SrvrParam source;
    EXPECT_EQ(tnGEAReaderPlugin::sourceFileCount(source), 0u);
    source.file = L"a.mov";
    EXPECT_EQ(tnGEAReaderPlugin::sourceFileCount(source), 1u);
    source.fileList = SrvrParam::FileList{{tn::Path(L"a.mov", tn::Path::eFile)}, {tn::Path(L"b.wav", tn::Path::eFile)}};
    // A file list replaces the single file rather than adding to it: source.file is still set, yet
    // the count is 2 and not 3.
    EXPECT_EQ(tnGEAReaderPlugin::sourceFileCount(source), 2u);

    // Without the server attribute the value falls back to 50.
    EXPECT_EQ(tnGEAReaderPlugin::handleValue(source), 50u);
    source.serverAttributes = L"DEFAULT_HANDLE_VALUE=75;";
    EXPECT_EQ(tnGEAReaderPlugin::handleValue(source), 75u);
}

// An AVI file on line is parsed by tnpAVI.so, the AVI plug-in of the program's
// folder: every frame and the sound as ffmpeg reads them, of files that
// ffmpeg's and GStreamer's AVI writers made.
TEST(ArchiveReader, AnOnLineAviOfOutsideWritersIsReadThroughTheAviPlugin) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "gst-launch-1.0");
    using namespace qt_media;
    // 0.4 seconds at 25 frames a second gives 10 frames, the same number the GStreamer pipeline
    // below makes, so one set of checks serves both files.
    const std::vector<std::string> ffmpegWords =
        ffmpegPattern("720x576", "25", "0.4") + tone("0.4", 2) +
        std::vector<std::string>{"-map",     "0:v",     "-map", "1:a",       "-c:v", "dvvideo",
                                 "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-f",   "avi"};
    std::vector<std::string> gstWords;
    // The sound matches the picture: 1920 samples at 48000 Hz last 0.04 seconds, one frame at 25
    // frames a second, so ten buffers of each cover 0.4 seconds.
    std::istringstream pipeline(
        "videotestsrc num-buffers=10 ! video/x-raw,format=I420,width=720,height=576,framerate=25/1 ! "
        "avenc_dvvideo ! queue ! mux. audiotestsrc num-buffers=10 samplesperbuffer=1920 ! "
        "audio/x-raw,format=S16LE,rate=48000,channels=2 ! queue ! mux. avimux name=mux");
    // The pipeline text is split at white space into separate arguments, so no element or caps
    // string may contain a space.
    for (std::string word; pipeline >> word;) gstWords.push_back(word);
    // A file just made is watched for growth over this pause before it is read.
    ASSERT_TRUE(tnUtils::Delays::set(L"EssenceFile.RecordTestPause", std::chrono::milliseconds(20)));
    const struct {
        const char* name;
        bool gstreamer;
        const std::vector<std::string>& words;
    } writers[] = {{"ffmpeg", false, ffmpegWords}, {"avimux", true, gstWords}};
    for (const auto& writer : writers) {
        Share share;
        // The name has two dots so that the later check can tell that just the last extension is
        // dropped, leaving take.one.
        const fs::path made = share.native(L"take.one.avi");
        writer.gstreamer ? halvex::test::gstMake(writer.words, made) : halvex::test::ffmpegMake(writer.words, made);
        const auto packets = halvex::test::ffmpegVideoPackets(made);
        ASSERT_EQ(packets.size(), 10u) << writer.name;

        SrvrParam source;
        source.file = Share::path(L"take.one.avi").str();
        // With -1 for both the in point and the duration, the composition is expected to cover the
        // whole file, all ten frames.
        source.inPoint = -1;
        source.m_Duration = -1;
        tnGEAReaderPlugin reader;
        compositionInfo info;
        halvex::test::CapturedLog log;
        ASSERT_EQ(reader.parse(source, info, {}), TN_S_OK) << writer.name << "\n" << log.text();
        // The AVI plug-in names a movie by its file without the extension.
        EXPECT_EQ(source.file.str(), Share::path(L"take.one").str()) << writer.name;
        auto composition = reader.getComposition();
        ASSERT_NE(composition, nullptr) << writer.name;
        EXPECT_EQ(composition->handleValue(), tnGEAReaderPlugin::kDefaultHandleValue);
        ASSERT_EQ(composition->getDuration(), packets.size()) << writer.name;
        std::vector<std::uint8_t> frame(composition->getVideoFrameBytes());
        for (std::uint32_t n = 0; n < packets.size(); ++n) {
            // The length goes in as the buffer's capacity and comes back as the frame's size, so
            // it is set again for each frame; the checksum covers only that many bytes.
            std::uint32_t length = static_cast<std::uint32_t>(frame.size());
            std::uint32_t clipLength = 0;
            tnFrameInfo frameInfo{};
            ASSERT_EQ(reader.readVideoFrame(n, frame.data(), &length, &clipLength, &frameInfo), TN_S_OK)
                << writer.name << " frame " << n;
            // Comparing with the packet checksum shows that the stored DV data arrives unchanged,
            // not decoded and encoded again.
            EXPECT_EQ(md5Of(std::string(frame.begin(), frame.begin() + length)), packets[n].md5)
                << writer.name << " frame " << n;
        }
        // The sound ends with the last whole frame: what ffmpeg decodes, up to
        // a tail of silence where a writer's last block falls short.
        const std::string ours = readAllAudio(*composition);
        const std::string theirs = rawAudio(made, "s16le");
        ASSERT_FALSE(ours.empty()) << writer.name;
        // Only the common length must match byte for byte. If ours holds 76800 bytes and ffmpeg
        // gives 76000, the first 76000 are compared and the remaining 800 must be zero. With equal
        // lengths the silence check has nothing to search and passes.
        const std::size_t shared = std::min(ours.size(), theirs.size());
        EXPECT_TRUE(ours.compare(0, shared, theirs, 0, shared) == 0) << writer.name;
        EXPECT_EQ(ours.find_first_not_of('\0', shared), std::string::npos) << writer.name;
        EXPECT_EQ(reader.release(false), TN_S_OK);
        // Releasing the reader must leave an on-line source in place, unlike a restored part,
        // which is deleted after use.
        EXPECT_TRUE(fs::exists(made)) << writer.name;
    }
    tnUtils::Delays::reset(L"EssenceFile.RecordTestPause");
}

TEST(ArchiveReader, AnIndexedSourceThatIsNoClipOfAnEdlIsRefused) {
    Share share;
    const tn::Path file = Share::path(L"clip.mov");
    // The media file itself is absent and its index is present, so the reader takes the index
    // route.
    place(indexOf(file));
    SrvrParam source;
    // The asset item is left unset, so the source brings no clip and no part path with it.
    source.file = file.str();
    tnGEAReaderPlugin reader;
    compositionInfo info;
    EXPECT_EQ(reader.parse(source, info, {}), TN_E_KXR_INDEX_PARSE);
}

TEST(ArchiveReader, ReadsASubClipOfOffLineMediaThroughItsIndexFromTheRestoredWindow) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
    using namespace qt_media;
    Share share;
    const fs::path store = halvex::test::freshDir("archive-store");
    // The DV file is stored under the same name as the source path, because FolderArchive finds a
    // stored file by the source's file name.
    const fs::path dv = ffmpegMake(
        ffmpegPattern("720x576", "25", "0.4") + std::vector<std::string>{"-target", "pal-dv"}, store / "clip.dv");
    // The packet list describes the samples written into the index movie, and the checksums are
    // what the restored frames are compared with; both come from the stored file.
    const auto frames = packets(dv, "v:0");
    const auto sums = frameSums(dv);
    ASSERT_EQ(frames.size(), 10u);

    const tn::Path file = Share::path(L"clip.dv");
    const tn::Path index = indexOf(file);
    fs::create_directories(nativeOf(index).parent_path());
    // The index movie holds the sample table but refers to the media by its off-line path, so it
    // can be parsed without the media while the frame data still has to be restored.
    const fs::path built = buildRefMovie(
        nativeOf(index).parent_path(), tnUtils::Strings::ToUtf8(index.components().fileName()),
        R"({"rate": 25, "width": 720, "height": 576, "format": "dvcp", "form": "url ", )"
        R"("path": )" +
            jsonString(tnUtils::Strings::ToUtf8(file.str())) + R"(, "samples": )" + samplesJson(frames) + "}");
    ASSERT_TRUE(fs::exists(built));

    const tn::Path part = Share::path(L".KXRTemp\\clip.part");
    auto archive = std::make_shared<FolderArchive>(store, part);
    // The true size lets the buffer cut the window at the end of the file.
    archive->m_size = fs::file_size(dv);
    tnAssetItem item;
    item.partFile = part.str();
    SrvrParam source;
    source.file = file.str();
    source.m_assetItem = &item;
    // Clip frames 0 to 3 are source frames 2 to 5.
    source.inPoint = 2;
    source.m_Duration = 4;
    // As the EDL plug-in marks a clip it located: no growing-file test on
    // a file that is not there.
    source.serverAttributes = L"DISABLE_RECORD_TEST=1;";
    // Held by pointer so that the test can destroy the reader before it looks for the part file.
    auto owned = std::make_unique<tnGEAReaderPlugin>();
    tnGEAReaderPlugin& reader = *owned;
    // The maker has to be set before parse so that the restores go to FolderArchive rather than
    // the default helper.
    reader.setHelperMaker([archive](const EssenceArchiveFileBuffer::Record& record) {
        // Checks that the part path travelled from the asset item into the record given to the
        // helper maker.
        EXPECT_EQ(record.partPath, Share::path(L".KXRTemp\\clip.part").str());
        return archive;
    });
    compositionInfo info;
    halvex::test::CapturedLog log;
    ASSERT_EQ(reader.parse(source, info, {}), TN_S_OK) << log.text();
    EXPECT_EQ(source.file.str(), index.str());
    auto composition = reader.getComposition();
    ASSERT_NE(composition, nullptr);
    EXPECT_EQ(composition->handleValue(), tnGEAReaderPlugin::kDefaultHandleValue);
    ASSERT_EQ(composition->getDuration(), 4u);
    std::vector<std::uint8_t> frame(composition->getVideoFrameBytes());
    for (std::uint32_t n = 0; n < 4; ++n) {
        std::uint32_t length = static_cast<std::uint32_t>(frame.size());
        std::uint32_t clipLength = 0;
        tnFrameInfo frameInfo{};
        ASSERT_EQ(reader.readVideoFrame(n, frame.data(), &length, &clipLength, &frameInfo), TN_S_OK) << n;
        // The in point shifts the comparison by two: clip frame 3 is checked against source frame
        // 5.
        EXPECT_EQ(md5Of(std::string(frame.begin(), frame.begin() + length)), sums[n + 2].md5) << n;
    }
    // One window for the whole sub-clip, with its margins, cut at the end of
    // the file: this small file comes back whole, once.
    ASSERT_EQ(archive->m_windows.size(), 1u);
    // The last byte is inclusive, hence the minus one: ten PAL DV frames of 144000 bytes would
    // make 1440000 bytes and the window {0, 1439999}.
    EXPECT_EQ(archive->m_windows.front(), (FolderArchive::Window{0, fs::file_size(dv) - 1}));
    reader.release(false);
    // The test's own hold on the composition is dropped as well as the reader, so that neither can
    // keep the part in use when its deletion is checked. The reader reference must not be used
    // once owned is reset.
    composition.reset();
    owned.reset();
    EXPECT_FALSE(fs::exists(share.native(L".KXRTemp\\clip.part")));
}

}  // namespace
