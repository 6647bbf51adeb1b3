// Partial restore end to end: two DV media made by ffmpeg are archived (moved
// to a store, absent from their share) with index movies at their KXR-INDEX
// paths. An EDL of three sub-clips of them, two of one file, dropped in a
// request folder becomes a movie of the EDL plug-in's browser; the engine's
// job run transfers it with the archive among its essence servers, while a
// python3 fake retrieval has written each sub-clip's part from the store for
// the window the index clip asks for. The restores logged are exactly those
// windows, no part is left, and the movies written hold ffmpeg's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "EdlJobSupport.h"
#include "EngineTestSupport.h"
#include "Module.h"
#include "NativePath.h"
#include "SrvrBrowse.h"
#include "StringUtilities.h"
#include "tnTimecode.h"

using namespace engineTest;
using namespace edlJob;

namespace {

namespace fs = std::filesystem;

const std::string kShare = "\\\\archivehost\\media";

// One sub-clip of the EDL: frames first to last of a stored file.
struct SubClip {
    std::string uid;
    std::string file;
    int first;
    int last;
};

// The text as a JSON string, quotes included.
std::string jsonString(const std::string& text) {
    std::string escaped = "\"";
    for (const char c : text) escaped += c == '\\' || c == '"' ? std::string{'\\', c} : std::string(1, c);
    return escaped + "\"";
}

// [[pos, size], ...] of the file's video packets, as ffprobe finds them.
std::string videoPacketsJson(const fs::path& file) {
    std::istringstream lines(outputOf({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "packet=pos,size", "-of", "csv=p=0", file.string()}));
    std::string samples;
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        // ffprobe gives the size first, then the position.
        samples += (samples.empty() ? "[" : ",[") + line.substr(comma + 1) + "," + line.substr(0, comma) + "]";
    }
    return "[" + samples + "]";
}

std::string timecode(int frame) {
    return tnUtils::Strings::ToUtf8(tnTimecode(static_cast<std::uint32_t>(frame), TN_FR_25).toText());
}

std::string partOf(const SubClip& clip) { return kShare + "\\.KXRTemp\\" + clip.uid + ".part"; }

std::string edlOf(const std::vector<SubClip>& clips) {
    std::string list;
    for (const SubClip& c : clips) {
        list += "<Clip><UID>" + c.uid + "</UID><File>" + kShare + "\\" + c.file + "</File><Start>" + timecode(c.first) +
                "</Start><End>" + timecode(c.last) +
                "</End><NumberVideoTracks>1</NumberVideoTracks><NumberAudioTracks>0</NumberAudioTracks>"
                "<CustomData name=\"_partFile\">" +
                partOf(c) + "</CustomData></Clip>";
    }
    return "<TolvernEDL version=\"2.0\"><FrameRate>25</FrameRate><ClipList>" + list + "</ClipList></TolvernEDL>";
}

// The EDL plug-in's browser of the request folder, as the control server
// holds it: Init, the initial scan that starts the watcher, UnInit.
class RequestFolder {
public:
    using InitFn = SrvrBrowse* (*)(CSrvrParam*);
    using UnInitFn = void (*)();

    explicit RequestFolder(const fs::path& folder)
        : m_module(halvex::platform::Module::load("tnpTolvern.so", halvex::test::buildBin())) {
        m_record.m_volumeID = 41;
        m_record.m_path = tnUtils::Strings::ToWide(folder.string()) + L"/";
        m_browser = m_module.function<InitFn>("Init")(&m_record);
        std::list<CTNMovie*> none;
        if (m_browser) m_browser->InitialScan(m_record, &none);
    }
    ~RequestFolder() { m_module.function<UnInitFn>("UnInit")(); }

    // The first movie the browser adds within the time; none without one.
    std::unique_ptr<CTNMovie> nextMovie(std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_browser && std::chrono::steady_clock::now() < deadline) {
            const auto added = m_browser->swapAddedList();
            std::unique_ptr<CTNMovie> first;
            for (CTNMovie* movie : *added) {
                if (first)
                    delete movie;
                else
                    first.reset(movie);
            }
            if (first) return first;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return nullptr;
    }

private:
    // Kept loaded, as hosts keep the plug-ins they load.
    halvex::platform::Module m_module;
    CSrvrParam m_record;
    SrvrBrowse* m_browser = nullptr;
};

}  // namespace

TEST(EnginePartialRestore, AnEdlOfTheRequestFolderReadsOnlyTheWindowsItsFramesNeed) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
    const fs::path root = halvex::test::freshDir("partial");
    const fs::path share = root / "share";
    const fs::path store = root / "store";
    const fs::path requests = root / "requests";
    const fs::path metadata = root / "meta";
    const fs::path destination = root / "dest";
    for (const fs::path& folder : {share / ".KXRTemp", share / "KXR-INDEX", store, requests, metadata, destination})
        fs::create_directories(folder);
    ASSERT_TRUE(halvex::platform::setShareMapping(tnUtils::Strings::ToWide(kShare), share));

    // Long enough that a window of two margins around a sub-clip is a part of
    // the file: a DV frame is 144000 bytes, a margin 131 of them.
    const auto dv = [](const char* pattern, const char* seconds) {
        return std::vector<std::string>{
            "-f",   "lavfi",   "-i",       std::string(pattern) + "=size=720x576:rate=25:duration=" + seconds,
            "-c:v", "dvvideo", "-pix_fmt", "yuv420p"};
    };
    auto raw = dv("testsrc", "16");
    raw.insert(raw.end(), {"-f", "dv"});
    halvex::test::ffmpegMake(raw, store / "a.dv");
    auto movie = dv("testsrc2", "12");
    movie.insert(movie.end(), {"-f", "mov"});
    halvex::test::ffmpegMake(movie, store / "b.mov");
    // The index movie of each: its samples where ffprobe finds the packets of
    // the archived file, its reference the file's path on the share.
    for (const char* name : {"a.dv", "b.mov"}) {
        const fs::path description = root / (std::string(name) + ".json");
        halvex::test::writeFile(
            description, R"({"rate": 25, "width": 720, "height": 576, "format": "dvcp", "form": "url ", )"
                         R"("path": )" +
                             jsonString(kShare + "\\" + name) + R"(, "samples": )" + videoPacketsJson(store / name) +
                             "}");
        outputOf({"python3", (halvex::test::buildBin() / "ref_movie.py").string(), description.string(),
                  (share / "KXR-INDEX" / (fs::path(name).stem().string() + ".mov")).string()});
    }

    const std::vector<SubClip> clips = {{"a1", "a.dv", 200, 224}, {"a2", "a.dv", 330, 349}, {"b1", "b.mov", 150, 169}};
    std::string requestsJson;
    for (const SubClip& c : clips) {
        std::error_code error;
        const fs::path part = halvex::platform::nativePath(tn::Path::file(tnUtils::Strings::ToWide(partOf(c))), error);
        requestsJson += std::string(requestsJson.empty() ? "" : ",") +
                        "{\"store\": " + jsonString((store / c.file).string()) +
                        ", \"part\": " + jsonString(part.string()) + ", \"first\": " + std::to_string(c.first) +
                        ", \"last\": " + std::to_string(c.last) + "}";
    }
    halvex::test::writeFile(root / "requests.json", "[" + requestsJson + "]");
    const std::string restored = outputOf(
        {"python3", (halvex::test::buildBin() / "fake_retrieval.py").string(), (root / "requests.json").string()});
    // (source, start, length) of each part written.
    std::multiset<std::tuple<std::string, std::uint64_t, std::uint64_t>> windows;
    const std::regex entry(R"re(\{"store": "[^"]*/([^"/]+)", "part": "[^"]*", "start": (\d+), "length": (\d+)\})re");
    for (std::sregex_iterator it(restored.begin(), restored.end(), entry), end; it != end; ++it) {
        windows.emplace(kShare + "\\" + (*it)[1].str(), std::stoull((*it)[2].str()), std::stoull((*it)[3].str()));
    }
    ASSERT_EQ(windows.size(), clips.size()) << restored;

    RequestFolder folder(requests);
    // Written beside, then renamed in: the watcher never sees half an EDL.
    halvex::test::writeFile(requests / "restore.tmp", edlOf(clips));
    fs::rename(requests / "restore.tmp", requests / "restore.xml");
    const std::unique_ptr<CTNMovie> edl = folder.nextMovie(std::chrono::seconds(60));
    ASSERT_TRUE(edl);
    EXPECT_EQ(edl->m_internalName, L"restore.xml");
    EXPECT_EQ(edl->m_movieType, CTNMovie::kEdl);
    EXPECT_EQ(edl->m_duration, 65);

    const fs::path job = root / "job.xml";
    halvex::test::writeFile(
        job, edlJob::job(requests, tnUtils::Strings::ToUtf8(edl->m_internalName), metadata, destination,
                         essenceServer("GenericEssenceArchive", "KXR_GREYWELL_ESSENCE_SRVR=1;", kShare + "\\")));
    EngineProcess engine({"-nologservice", "-loglevel", "7", "-job", job.string()});
    ASSERT_EQ(engine.exitCode(std::chrono::seconds(300)), 0) << engine.output();

    std::multiset<std::tuple<std::string, std::uint64_t, std::uint64_t>> logged;
    const std::regex restoring(R"re(Restoring start (\d+), length (\d+) of "([^"]+)")re");
    for (const std::string& line : engine.lines()) {
        std::smatch match;
        if (std::regex_search(line, match, restoring))
            logged.emplace(match[3].str(), std::stoull(match[1].str()), std::stoull(match[2].str()));
    }
    EXPECT_EQ(logged, windows) << engine.output();
    EXPECT_TRUE(fs::is_empty(share / ".KXRTemp"));

    // Each sub-clip is a movie of its own, named by its clip.
    for (const SubClip& c : clips) {
        SCOPED_TRACE(c.uid);
        const fs::path made = destination / (c.uid + ".mov");
        ASSERT_TRUE(fs::exists(made)) << engine.output();
        const int count = c.last - c.first + 1;
        EXPECT_EQ(videoFramesRead(made), std::to_string(count) + "\n");
        EXPECT_EQ(decodedFrameHashes(made), decodedFrameHashes(store / c.file, c.first, count));
    }
}
