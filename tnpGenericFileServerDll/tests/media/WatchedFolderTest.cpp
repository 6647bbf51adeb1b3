// A host browsing a watched folder through the loaded plug-in: media files
// made by ffmpeg arrive and become catalogue movies with the duration and
// start timecode ffprobe reads in them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "Delays.h"
#include "Event.h"
#include "GenericBrowse.h"
#include "Module.h"
#include "SrvrBrowse.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnComposition.h"
#include "tnTrack.h"

namespace fs = std::filesystem;
using halvex::test::ffmpegMake;
using halvex::test::ffmpegPattern;

namespace {

using InitFn = SrvrBrowse* (*)(CSrvrParam*);
using UnInitFn = void (*)();

// Init and UnInit are looked up by name in the shared object. Host calls them as a pair, init in
// its constructor and unInit in its destructor.
struct Plugin {
    InitFn init;
    UnInitFn unInit;
};

// Loaded once and kept, as hosts keep their plug-ins.
const Plugin& plugin() {
    // The lambda runs on the first call alone; later Hosts reuse its result. keepLoaded() has to
    // come before the local module goes out of scope, because the two pointers are used long after
    // that.
    static const Plugin loaded = [] {
        auto module = halvex::platform::Module::load("tnpGenericFileServer.so", halvex::test::buildBin());
        const Plugin entries{module.function<InitFn>("Init"), module.function<UnInitFn>("UnInit")};
        module.keepLoaded();
        return entries;
    }();
    return loaded;
}

// Runs ffprobe with the query and gives back the first line of what it prints, as a bare value
// without key or section names. When ffprobe prints nothing the result is an empty string:
// probedTimecodeFrames tests for that, while std::stoll in probedFrames would throw.
std::string probeValue(const fs::path& file, const std::vector<std::string>& query) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), query.begin(), query.end());
    argv.insert(argv.end(), {"-of", "default=nw=1:nk=1", file.string()});
    std::string out = halvex::test::run(argv).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // With a single line find() gives npos and the whole text stays; a tag printed for both the
    // container and a stream is cut to the first.
    return out.substr(0, out.find('\n'));
}

// -count_frames has ffprobe read the stream and count, so the number does not rest on a duration
// stated in a header. Two seconds at 25 give 50.
std::int64_t probedFrames(const fs::path& file) {
    return std::stoll(
        probeValue(file, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"}));
}

// The timecode ffprobe finds anywhere in the file, as frames at 25.
std::int64_t probedTimecodeFrames(const fs::path& file) {
    std::string text = probeValue(file, {"-show_entries", "format_tags=timecode:stream_tags=timecode"});
    // Some streams carry the timecode as a field of the video stream and not as a tag, so that
    // field is the second choice.
    if (text.empty()) text = probeValue(file, {"-select_streams", "v:0", "-show_entries", "stream=timecode"});
    // HH:MM:SS:FF has 11 characters. Anything shorter counts as no timecode, which callers see as
    // -1.
    if (text.size() < 11) return -1;
    const auto field = [&](int at) { return std::stoll(text.substr(at, 2)); };
    // The two-digit fields start at 0, 3, 6 and 9, and the separators are not looked at.
    // 10:00:00:00 gives ((10 * 60 + 0) * 60 + 0) * 25 + 0 = 900000.
    return ((field(0) * 60 + field(3)) * 60 + field(6)) * 25 + field(9);
}

// The movies a host learns of: added by internal name (the last report of
// each wins), deleted names.
struct Catalogue {
    // The map owns its movies: erasing an entry, or resetting it with a newer report, frees the
    // older object.
    std::map<std::wstring, std::unique_ptr<CTNMovie>> added;
    std::set<std::wstring> deleted;
};

std::string names(const Catalogue& catalogue) {
    std::string text = "added:";
    for (const auto& [name, movie] : catalogue.added) text += " " + tnUtils::Strings::ToNarrow(name);
    text += "; deleted:";
    for (const auto& name : catalogue.deleted) text += " " + tnUtils::Strings::ToNarrow(name);
    return text;
}

// Plays the host's side for one folder: the constructor gets a browser and starts the scan,
// visit() then collects what the browser reports. unInit takes no argument and so cannot say which
// browser to end; the tests keep one Host alive at a time.
class Host {
public:
    explicit Host(const fs::path& folder) {
        m_record.m_volumeID = 1;
        m_record.m_path = tnUtils::Strings::ToWide(folder.string()) + L"/";
        // RECURSIVE_FILE is what lets the test expect a file from the folder "sub"; the .pd test
        // below uses FLAT_FILE instead.
        m_record.m_serverAttributes = L"BROWSE_TYPE=RECURSIVE_FILE;";
        m_browser = plugin().init(&m_record);
        std::list<CTNMovie*> none;
        // The chain stops at the first failure, so a null browser is not dereferenced here.
        // visit() does not check m_browser again, which is why tests assert started() first.
        m_started = m_browser && m_browser->InitialScan(m_record, &none) && m_browser->GetFileEventHandle();
    }
    ~Host() { plugin().unInit(); }

    bool started() const { return m_started; }

    // One visit after the file event or the time-out.
    void visit(Catalogue& catalogue, std::chrono::milliseconds wait) {
        auto* event = m_browser->GetFileEventHandle();
        // A time-out leaves the catalogue as it was, without a call to dirList.
        if (!event->wait(wait)) return;
        std::uint32_t flags = 0;
        m_browser->dirList(m_record, flags);
        // Deletions are handled before additions, so a name found in both lists of one visit ends
        // up in added, and stays in deleted as well.
        if (flags & SrvrBrowse::kDeleted) {
            const auto deleted = m_browser->swapDeletedList();
            // The swapped list hands its movies over to the host. Each is freed last because its
            // name is still needed for the two lines before; it has to be another object than the
            // one in the catalogue, which erase() already frees.
            for (CTNMovie* movie : *deleted) {
                catalogue.deleted.insert(movie->m_internalName);
                catalogue.added.erase(movie->m_internalName);
                delete movie;
            }
        }
        if (flags & SrvrBrowse::kAdded) {
            const auto added = m_browser->swapAddedList();
            // For a new name operator[] makes an empty entry and reset() fills it; for a known one
            // reset() frees the earlier report.
            for (CTNMovie* movie : *added) catalogue.added[movie->m_internalName].reset(movie);
        }
    }

    // Visits until the test holds or 60 s have passed.
    template <typename Done>
    bool visitUntil(Catalogue& catalogue, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The test is tried before the clock, so a condition that already holds needs no visit,
        // and one that comes true during the last visit still counts. Each round waits at most 200
        // ms for the event.
        while (!done(catalogue)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            visit(catalogue, std::chrono::milliseconds(200));
        }
        return true;
    }

private:
    CSrvrParam m_record;
    SrvrBrowse* m_browser = nullptr;
    bool m_started = false;
};

// Copies under a hidden temporary name, such as .clip.mov.part, and renames it within the same
// folder. The final name thus appears with its whole contents, and the browser cannot catch a
// half-copied file under it.
void arrive(const fs::path& made, const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(made, target.parent_path() / ("." + target.filename().string() + ".part"));
    fs::rename(target.parent_path() / ("." + target.filename().string() + ".part"), target);
}

// Joins argument lists so that ffmpeg command lines can be written as sums. The order matters:
// inputs come first, then the coding options, because ffmpeg applies options to the file that
// follows them.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kTone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
// Constant-rate MPEG-2 video, as the system's MPEG sensing knows it.
const std::vector<std::string> kMpeg2Cbr{"-c:v",     "mpeg2video", "-pix_fmt", "yuv420p", "-g",       "12",
                                         "-bf",      "2",          "-b:v",     "5M",      "-minrate", "5M",
                                         "-maxrate", "5M",         "-bufsize", "1835008"};
// Two tones as two audio streams of the output.
const std::vector<std::string> kTwoTones{"-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000:duration=2",
                                         "-f",   "lavfi", "-i",   "sine=frequency=880:sample_rate=48000:duration=2",
                                         "-map", "0:v",   "-map", "1:a",
                                         "-map", "2:a"};
// At 25 frames a second this is 10 * 3600 * 25 = 900000 frames, the figure the tests compare with.
const std::vector<std::string> kTimecode{"-timecode", "10:00:00:00"};

class WatchedFolder : public ::testing::Test {
protected:
    // The scale outlives a single test, so TearDown sets it back to 1.0. The tests' own waits use
    // std::chrono directly and stay in real time.
    void SetUp() override { tnUtils::Delays::setScale(0.01); }
    void TearDown() override { tnUtils::Delays::setScale(1.0); }
};

}  // namespace

// Ten files are put in the folder: four must be added, two must come back as deleted, and four
// must not be reported at all.
TEST_F(WatchedFolder, MediaArrivesWithItsDurationAndTimecode) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const fs::path made = halvex::test::freshDir("made");
    const fs::path mov = ffmpegMake(ffmpegPattern("320x240", "25", "2") + kTone +
                                        std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                                                 "yuv420p", "-c:a", "pcm_s16le"} +
                                        kTimecode,
                                    made / "clip.mov");
    const fs::path mp4 =
        ffmpegMake(ffmpegPattern("320x240", "25", "2") +
                       std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                   made / "clip.mp4");
    const fs::path mxf = ffmpegMake(
        ffmpegPattern("720x576", "25", "2") + kTone +
            std::vector<std::string>{"-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"} + kTimecode,
        made / "clip.mxf");
    const fs::path mpg =
        ffmpegMake(ffmpegPattern("720x576", "25", "2") + kTwoTones + kMpeg2Cbr +
                       std::vector<std::string>{"-c:a", "mp2", "-b:a", "256k", "-f", "vob"} + kTimecode,
                   made / "clip.mpg");
    // Ten frames of OP-Atom MXF: sound media, yet expected among the deleted names and not in the
    // catalogue.
    const fs::path atom = ffmpegMake(
        ffmpegPattern("1280x720", "25", "0.4") +
            std::vector<std::string>{"-c:v", "dnxhd", "-b:v", "90M", "-pix_fmt", "yuv422p", "-f", "mxf_opatom"},
        made / "atom.mxf");

    const fs::path watched = halvex::test::freshDir("watched");
    Host host(watched);
    ASSERT_TRUE(host.started());
    arrive(mov, watched / "clip.mov");
    arrive(mp4, watched / "sub" / "clip.mp4");
    arrive(mxf, watched / "clip.mxf");
    arrive(mpg, watched / "clip.mpg");
    arrive(atom, watched / "atom.mxf");
    // Looks like a QuickTime file at first, with a 16-byte "moov" atom, but holds filler. The
    // length 8 is needed because the literal starts with zero bytes, at which a plain C string
    // would end.
    halvex::test::writeFile(watched / "broken.mov", std::string("\0\0\0\x10moov", 8) + std::string(500, 'x'));
    // The same good movie as clip.mov, so nothing but the leading dot in its name can keep it out.
    arrive(mov, watched / ".hidden.mov");
    halvex::test::writeFile(watched / "empty.mov", "");
    // Again the good movie, this time below a folder named media.dir; clip.mp4 shows that "sub"
    // itself is browsed.
    arrive(mov, watched / "sub" / "media.dir" / "essence.mov");
    halvex::test::writeFile(watched / "notes.txt", "not media");

    Catalogue catalogue;
    // Internal names are relative to the watched folder and use a backslash between folders,
    // whatever the platform.
    const std::set<std::wstring> expected{L"clip.mov", L"sub\\clip.mp4", L"clip.mxf", L"clip.mpg"};
    // Waits with >= so that an unwanted extra name ends the wait too and is then shown by the
    // exact comparisons below.
    ASSERT_TRUE(host.visitUntil(catalogue, [&](const Catalogue& c) {
        return c.added.size() >= expected.size() && c.deleted.size() >= 2;
    })) << names(catalogue);
    // Once more, for anything that should not come.
    for (int n = 0; n < 5; ++n) host.visit(catalogue, std::chrono::milliseconds(100));

    std::set<std::wstring> addedNames;
    for (const auto& [name, movie] : catalogue.added) addedNames.insert(name);
    EXPECT_EQ(addedNames, expected);
    // Both files are still on disk: the deleted list is also how the browser reports a file it
    // gave up.
    EXPECT_EQ(catalogue.deleted, (std::set<std::wstring>{L"atom.mxf", L"broken.mov"}));

    const std::map<std::wstring, fs::path> sources{
        {L"clip.mov", mov}, {L"sub\\clip.mp4", mp4}, {L"clip.mxf", mxf}, {L"clip.mpg", mpg}};
    for (const auto& [name, source] : sources) {
        const auto found = catalogue.added.find(name);
        // A missing name has already failed the comparison of addedNames; skipping it avoids
        // reading past the end of the map.
        if (found == catalogue.added.end()) continue;
        const CTNMovie& movie = *found->second;
        SCOPED_TRACE(tnUtils::Strings::ToNarrow(name));
        EXPECT_FALSE(movie.m_recording);
        EXPECT_EQ(movie.m_volumeID, 1);
        // The display name drops folder and extension: sub\clip.mp4 becomes clip.
        EXPECT_EQ(movie.m_name, L"clip");
        EXPECT_EQ(movie.m_duration, probedFrames(source));
        ASSERT_EQ(movie.m_clips.size(), 1u);
        EXPECT_EQ(movie.m_clips[0]->m_duration, movie.m_duration);
        const std::int64_t timecode = probedTimecodeFrames(source);
        // ffprobe shows the timecode of the movie and MXF files (10:00:00:00).
        if (name == L"clip.mov" || name == L"clip.mxf") {
            EXPECT_EQ(timecode, 900000);
        }
        // Where ffprobe finds no timecode (-1) there is nothing to compare with, so the clip's
        // start is left unchecked for that file.
        if (timecode >= 0) {
            EXPECT_EQ(movie.m_clips[0]->m_startTimecode, timecode);
            EXPECT_EQ(movie.m_timecodeStandard, 1);  // 25
        }
    }
}

// Writes straight to the final name, without arrive(), so that the browser meets the file while it
// is incomplete.
TEST_F(WatchedFolder, ASlowlyWrittenFileIsRecordingThenComplete) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const fs::path made = halvex::test::freshDir("made");
    const fs::path mov =
        ffmpegMake(ffmpegPattern("320x240", "25", "2") +
                       std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                   made / "slow.mov");
    const std::string bytes = halvex::test::readFile(mov);
    const fs::path watched = halvex::test::freshDir("watched");
    Host host(watched);
    ASSERT_TRUE(host.started());

    const int file = ::open((watched / "slow.mov").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    std::size_t written = 0;
    const auto writeSome = [&](std::size_t count) {
        // Clamping to what is left lets the later writeSome(bytes.size()) mean "all the rest".
        count = std::min(count, bytes.size() - written);
        ASSERT_EQ(::write(file, bytes.data() + written, count), static_cast<ssize_t>(count));
        written += count;
    };
    writeSome(64);
    Catalogue catalogue;
    // The file keeps growing until the host has it as recording.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ends when the host has the file, when time is up, or when 64 bytes or fewer are left. The
    // last condition leaves at least one byte unwritten, so the loop cannot complete the file by
    // itself.
    while (!catalogue.added.count(L"slow.mov") && std::chrono::steady_clock::now() < deadline &&
           written + 64 < bytes.size()) {
        writeSome(64);
        host.visit(catalogue, std::chrono::milliseconds(10));
    }
    // Has to stop the test on failure: operator[] below would insert a null movie and the test
    // would dereference it.
    ASSERT_TRUE(catalogue.added.count(L"slow.mov"));
    EXPECT_TRUE(catalogue.added[L"slow.mov"]->m_recording);
    EXPECT_EQ(catalogue.added[L"slow.mov"]->m_duration, 0);
    writeSome(bytes.size());
    ::close(file);

    // The finished file comes as a second report under the same name, which replaces the recording
    // one in the catalogue.
    ASSERT_TRUE(host.visitUntil(catalogue, [](const Catalogue& c) {
        const auto found = c.added.find(L"slow.mov");
        return found != c.added.end() && !found->second->m_recording;
    }));
    EXPECT_EQ(catalogue.added[L"slow.mov"]->m_duration, probedFrames(mov));
    // Going from recording to complete must not pass through a deletion.
    EXPECT_TRUE(catalogue.deleted.empty());
}

TEST(BrowseParse, AProgramStreamWithTwoAudioStreamsGivesThreeTracksOfOneLength) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const fs::path mpg =
        ffmpegMake(ffmpegPattern("720x576", "25", "2") + kTwoTones + kMpeg2Cbr +
                       std::vector<std::string>{"-c:a", "mp2", "-b:a", "256k", "-f", "vob"} + kTimecode,
                   halvex::test::freshDir("ps") / "two.mpg");
    tnComposition composition;
    // Parses the file directly, with no browser, event or delay involved.
    ASSERT_EQ(GenericBrowse::parseFile(tnUtils::Strings::ToWide(mpg.string()), composition), TN_S_OK);
    composition.updateDuration();
    ASSERT_EQ(composition.getVideoTrackCount(), 1u);
    ASSERT_EQ(composition.getAudioTrackCount(), 2u);
    const auto frames = static_cast<std::uint32_t>(probedFrames(mpg));
    EXPECT_EQ(composition.getVideoTrack(0)->getLength(), frames);
    EXPECT_EQ(composition.getDuration(), frames);
    // ffprobe does not show the GOP timecode: the one ffmpeg was given.
    EXPECT_EQ(composition.getStartTimecode().toFrames(), 900000u);
}

// The .pd file holds nothing but the word "partial", so the duration and video type checked below
// must come from clip.mxf beside it.
TEST(BrowseParse, APdFileStandsForTheFileNamedWithoutIt) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const fs::path dir = halvex::test::freshDir("pd");
    const fs::path mxf = ffmpegMake(
        ffmpegPattern("720x576", "25", "1") + std::vector<std::string>{"-c:v", "dvvideo", "-pix_fmt", "yuv420p"},
        dir / "clip.mxf");
    halvex::test::writeFile(dir / "clip.mxf.pd", "partial");
    GenericBrowse browser(tnUtils::Strings::ToWide(dir.string()) + L"/", FLAT_FILE, false, false);
    ASSERT_TRUE(browser.AddMovieClip(L"clip.mxf.pd", WinDirBrowse::kOutOfRecord));
    const auto added = browser.swapAddedList();
    ASSERT_EQ(added->size(), 1u);
    // As in Host::visit, the swapped list holds raw pointers that the receiver has to free.
    const std::unique_ptr<CTNMovie> movie(added->front());
    EXPECT_EQ(movie->m_internalName, L"clip.mxf.pd");
    // Only the .pd is dropped and .mxf stays, whereas the internal name keeps both.
    EXPECT_EQ(movie->m_name, L"clip.mxf");
    EXPECT_EQ(movie->m_duration, probedFrames(mxf));
    EXPECT_NE(movie->m_clips[0]->m_videoType, 0u);
}
