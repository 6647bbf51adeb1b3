// What a partial restore takes from the archive: two DV media made by ffmpeg
// (in QuickTime and in AVI, as the main job's system run archives them) are
// archived (absent from their share, kept in a store) with index movies at
// their KXR-INDEX paths, and an EDL of three sub-clips of them (two of the
// QuickTime movie) is transferred by the transfer engine's job (HalvexEngine
// -job, the archive among the essence servers); the fake retrieval beside
// the tests writes each sub-clip's part for the window its index clip asks
// for. Prints the archive's bytes (parts and index movies) against the
// wanted frames' bytes, against the target 1.05 x (wanted + two 0x1200000
// margins a sub-clip) + the index movies, and against restoring the whole
// files; and the job's wall time beside cp of the wanted frames' bytes and
// beside ffmpeg cutting the same frames from the files on line, in the same
// run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "tnPath.h"
#include "tnTimecode.h"

namespace {

namespace fs = std::filesystem;

// 18874368 bytes, allowed on each side of a sub-clip when the target is worked out.
constexpr std::uint64_t kMargin = 0x1200000;
// The share as the EDL, the job and the index movies name it. It leads to a local folder only once
// main has set the mapping.
const std::string kShare = "\\\\archivehost\\media";

struct Settings {
    int runs = 3;
    int seconds = 60;
    // Holds the parent folder while options are read; readSettings then replaces it with the run's
    // own folder below that parent.
    fs::path folder;
};

void usage() {
    std::fprintf(stderr, "usage: partialRestoreBench [--runs N] [--seconds S (20 or more)] [--dir FOLDER]\n");
    std::exit(2);
}

// Twenty seconds leave room for every sub-clip. File a then has 500 frames, with clips at 166 to
// 265 and 333 to 432; file b has 13 seconds, 325 frames, with its clip at 162 to 261.
Settings readSettings(int argc, char** argv) {
    Settings settings;
    const auto take = [&](const std::string& option, const char* value) {
        if (option == "--runs")
            settings.runs = std::atoi(value);
        else if (option == "--seconds")
            settings.seconds = std::atoi(value);
        else if (option == "--dir")
            settings.folder = value;
        else
            return false;
        return true;
    };
    halvex::bench::readOptions(argc, argv, take, usage);
    if (settings.runs < 1 || settings.seconds < 20) usage();
    // The process number gives each run a folder of its own, so the removal at the end of main
    // takes away nothing else in the parent. With --dir /data and process 4711 it is
    // /data/partial-restore-bench-4711.
    settings.folder = (settings.folder.empty() ? fs::temp_directory_path() : settings.folder) /
                      ("partial-restore-bench-" + std::to_string(::getpid()));
    return settings;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The command's standard output; the benchmark ends when it fails.
std::string run(const std::vector<std::string>& args, const fs::path& folder) {
    // Every call with the same folder uses this one file, so the text is read back before the next
    // command starts.
    const fs::path out = folder / "command.out";
    halvex::bench::timeProcess(args, out);
    return readText(out);
}

// Where one packet lies in its media file: byte offset and length.
struct Packet {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
};

// Lists the packets in the order ffprobe reports them. The rest of the program uses the index as
// the frame number, which holds because each DV packet is one whole frame.
std::vector<Packet> videoPackets(const fs::path& file, const fs::path& folder) {
    std::istringstream lines(run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "packet=pos,size", "-of", "csv=p=0", file.string()},
                                 folder));
    std::vector<Packet> packets;
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        // ffprobe prints the size before the position, whatever order the request names them in:
        // the line "144000,5708" gives size 144000 and pos 5708.
        packets.push_back({std::stoull(line.substr(comma + 1)), std::stoull(line.substr(0, comma))});
    }
    return packets;
}

// Escapes backslashes and quotes only, which is enough for the paths passed here; control
// characters would go through unchanged.
std::string jsonString(const std::string& text) {
    std::string escaped = "\"";
    // The braces make a string of the two characters. With parentheses the backslash would be
    // taken as a count and c repeated 92 times.
    for (const char c : text) escaped += c == '\\' || c == '"' ? std::string{'\\', c} : std::string(1, c);
    return escaped + "\"";
}

// One sub-clip: frames first to last of a stored file.
struct SubClip {
    // Names everything that belongs to the sub-clip: its part, its movie from the engine, its cut
    // by ffmpeg and its copy by cp. It must therefore be unique in the list.
    std::string uid;
    std::string file;
    int first;
    // Inclusive, so the length is last - first + 1: 166 to 265 is 100 frames.
    int last;
};

// Counts at 25 frames a second: frame 166 is 6 seconds and 16 frames.
std::string timecode(int frame) {
    return tnUtils::Strings::ToUtf8(tnTimecode(static_cast<std::uint32_t>(frame), TN_FR_25).toText());
}

// The EDL, the retrieval's requests, the byte count and the check after the job all take the
// part's path from here, so they cannot disagree. For a1 it is .KXRTemp\a1.part under the share.
std::string partOf(const SubClip& clip) { return kShare + "\\.KXRTemp\\" + clip.uid + ".part"; }

// Turns a path on the share into the local one through the mapping main sets, so it must not be
// called before that.
fs::path nativeOf(const std::string& path) {
    std::error_code error;
    return halvex::platform::nativePath(tn::Path::file(tnUtils::Strings::ToWide(path)), error);
}

// Each clip names the archived file by its path on the share and carries the part's path as custom
// data. End is the timecode of the last wanted frame itself, not of the one after it.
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

// The EDL's name restore.xml must match the file main writes into edls. The archive server's
// volume has the share as its root, the same prefix that the EDL's file paths begin with.
std::string jobOf(const fs::path& edls, const fs::path& destination) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Transform>\n"
           "  <eMovieType>MOVIE_TYPE_EDL</eMovieType><nOldMovieID>11</nOldMovieID><nNewMovieID>12</nNewMovieID>\n"
           "  <src><PrimaryCredentials/><TransferCredentials/><serverNameType>Tolvern</serverNameType>\n"
           "    <path>" +
           edls.string() +
           "</path><file>restore.xml</file><videoWrapper>0</videoWrapper>"
           "<possibleOutputVideoTypes><vs><attr><key>family</key><type>0</type><valstr>dv</valstr></attr></vs>"
           "</possibleOutputVideoTypes>\n"
           "    <m_EssenceSrvrs><TNServer><strName>archive</strName><PrimaryCredentials/><TransferCredentials/>"
           "<strManufacturer>GenericEssenceArchive</strManufacturer><strMetadataTempPath/>"
           "<m_serverAttributes>KXR_GREYWELL_ESSENCE_SRVR=1;</m_serverAttributes><volumeDeque><TNVolume><volID>1"
           "</volID><strName>v</strName><strRootPath>" +
           kShare +
           "\\</strRootPath><bActive>1</bActive></TNVolume></volumeDeque><serverID>3</serverID>"
           "<defVolumeID>1</defVolumeID><bDrainVisible>0</bDrainVisible><bAllowDelete>0</bAllowDelete>"
           "<m_videoWrapper>0</m_videoWrapper><bSupportsMetadata>0</bSupportsMetadata>"
           "<bSupportsFlattened>0</bSupportsFlattened><bSupportsSequence>0</bSupportsSequence>"
           "<transportType>0</transportType><bDeleteOnCompletion>0</bDeleteOnCompletion>"
           "<bArchiveOnCompletion>0</bArchiveOnCompletion><bIsBrowsable>0</bIsBrowsable>"
           "<bAcceptsInPlace>0</bAcceptsInPlace></TNServer></m_EssenceSrvrs>\n  </src>\n"
           "  <dest><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>\n"
           "    <path>" +
           destination.string() +
           "</path><file>edl.mov</file><videoWrapper>2</videoWrapper>\n  </dest>\n"
           "  <bAllowMixed>false</bAllowMixed>\n</Transform>\n";
}

// A file that is missing or cannot be measured counts as 0 bytes instead of throwing, so an absent
// part lowers the sum and does not stop the run.
std::uint64_t fileBytes(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : size;
}

// The video frames ffprobe counts in the movie; -1 when it reads none.
long framesOf(const fs::path& movie, const fs::path& folder) {
    // With -count_frames ffprobe decodes the stream and counts what comes out, rather than taking
    // a number from the movie's header.
    const std::string text = run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                                  "stream=nb_read_frames", "-of", "csv=p=0", movie.string()},
                                 folder);
    return text.empty() ? -1 : std::atol(text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = readSettings(argc, argv);
    // The engine and the Python helpers are looked for beside this program, wherever it was
    // started from.
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const fs::path& root = settings.folder;
    const fs::path share = root / "share";
    const fs::path store = root / "store";
    const fs::path edls = root / "edls";
    const fs::path destination = root / "dest";
    const fs::path cuts = root / "cuts";
    for (const fs::path& folder : {share / ".KXRTemp", share / "KXR-INDEX", store, edls, destination, cuts})
        fs::create_directories(folder);
    // The share's mapping, in a registry of the run's own that the engine inherits.
    ::setenv("HALVEX_REGISTRY_DIR", (root / "registry").c_str(), 1);
    // Has to come after the registry folder is set, so that the mapping lands in the run's own
    // registry, and before the first use of nativeOf.
    if (!halvex::platform::setShareMapping(tnUtils::Strings::ToWide(kShare), share)) {
        std::fprintf(stderr, "cannot map the share\n");
        return 1;
    }
    std::printf("partialRestoreBench: %u cores, load before %s\n", std::thread::hardware_concurrency(),
                halvex::bench::loadText().c_str());

    // Two files of PAL DV (144000 bytes a frame): in QuickTime and in AVI.
    const std::string secondsA = std::to_string(settings.seconds);
    // Whole seconds, rounded down: 60 gives 40, 20 gives 13.
    const std::string secondsB = std::to_string(settings.seconds * 2 / 3);
    // The order counts: packets is filled in it, and the sub-clip loop takes entry 0 for a.mov and
    // entry 1 for any other file. The seconds are held by reference, so the two strings above must
    // outlive the array.
    const struct {
        const char* name;
        const char* pattern;
        const std::string& seconds;
        const char* format;
    } media[] = {{"a.mov", "testsrc", secondsA, "mov"}, {"b.avi", "testsrc2", secondsB, "avi"}};
    std::uint64_t wholeBytes = 0;
    std::uint64_t indexBytes = 0;
    std::vector<std::vector<Packet>> packets;
    for (const auto& m : media) {
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             std::string(m.pattern) + "=size=720x576:rate=25:duration=" + m.seconds, "-c:v", "dvvideo", "-pix_fmt",
             "yuv420p", "-f", m.format, (store / m.name).string()},
            root);
        wholeBytes += fileBytes(store / m.name);
        packets.push_back(videoPackets(store / m.name, root));
        // Collects pairs such as [5708,144000],[149708,144000]. The outer brackets are added when
        // the description is written.
        std::string samples;
        for (const Packet& p : packets.back()) {
            samples += (samples.empty() ? "[" : ",[") + std::to_string(p.pos) + "," + std::to_string(p.size) + "]";
        }
        const fs::path description = root / (std::string(m.name) + ".json");
        // The path written is the one on the share, where no media file lies; the bytes stay in
        // the store. The stream is a temporary that closes at the end of the statement, so the
        // description is complete before ref_movie.py reads it.
        std::ofstream(description) << R"({"rate": 25, "width": 720, "height": 576, "format": "dvcp", "form": "url ", )"
                                   << R"("path": )" << jsonString(kShare + "\\" + m.name) << R"(, "samples": [)"
                                   << samples << "]}";
        // The index movie takes the media's stem and is always a .mov, so b.avi gets b.mov.
        const fs::path index = share / "KXR-INDEX" / (fs::path(m.name).stem().string() + ".mov");
        run({"python3", (bin / "ref_movie.py").string(), description.string(), index.string()}, root);
        indexBytes += fileBytes(index);
    }

    // Four seconds from the first third of a, four from its last third, four
    // from the middle of b.
    const int framesA = settings.seconds * 25;
    // Evaluated from the left, so it starts from the same rounded seconds as the file: 20 gives 13
    // * 25 = 325. Multiplying by 25 first would give 333, more frames than b holds.
    const int framesB = settings.seconds * 2 / 3 * 25;
    // Each spans 100 frames. At the default 60 seconds, a has 1500 frames with clips at 500 to 599
    // and 1000 to 1099, and b has 1000 with its clip at 500 to 599.
    const std::vector<SubClip> clips = {{"a1", "a.mov", framesA / 3, framesA / 3 + 99},
                                        {"a2", "a.mov", framesA * 2 / 3, framesA * 2 / 3 + 99},
                                        {"b1", "b.avi", framesB / 2, framesB / 2 + 99}};
    // Sums the video packets alone: 300 frames of 144000 bytes make 43200000.
    std::uint64_t wantedBytes = 0;
    std::string requests;
    const fs::path wanted = root / "wanted";
    const fs::path wantedCopies = root / "wanted-copies";
    fs::create_directories(wanted);
    fs::create_directories(wantedCopies);
    // Grows into one cp command: each sub-clip's extract first, the target folder added last, as
    // cp requires with several sources.
    std::vector<std::string> copyWanted = {"cp"};
    for (const SubClip& c : clips) {
        const std::vector<Packet>& of = packets[c.file == "a.mov" ? 0 : 1];
        for (int n = c.first; n <= c.last; ++n) wantedBytes += of[static_cast<std::size_t>(n)].size;
        // The sub-clip's frames as they lie in the file, for cp.
        const Packet& first = of[static_cast<std::size_t>(c.first)];
        const Packet& last = of[static_cast<std::size_t>(c.last)];
        std::ifstream in(store / c.file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(first.pos));
        // Runs from the first frame's start to the last frame's end, so whatever the container
        // puts between the frames is copied too and the extract can be slightly larger than the
        // wanted bytes.
        std::string bytes(last.pos + last.size - first.pos, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Writes what was really read, which is less than the buffer if the file ends early.
        std::ofstream(wanted / c.uid, std::ios::binary).write(bytes.data(), in.gcount());
        copyWanted.push_back((wanted / c.uid).string());
        // The retrieval works on local paths, so the part's path on the share is translated here.
        // The first entry opens the JSON list, which is closed when the file is written.
        requests += std::string(requests.empty() ? "[" : ",") + "{\"store\": " + jsonString((store / c.file).string()) +
                    ", \"part\": " + jsonString(nativeOf(partOf(c)).string()) +
                    ", \"first\": " + std::to_string(c.first) + ", \"last\": " + std::to_string(c.last) + "}";
    }
    std::ofstream(root / "requests.json") << requests << "]";
    std::ofstream(edls / "restore.xml") << edlOf(clips);
    std::ofstream(root / "job.xml") << jobOf(edls, destination);

    copyWanted.push_back(wantedCopies.string());

    std::vector<double> engineTimes;
    std::vector<double> ffmpegTimes;
    std::vector<double> ratios;
    std::vector<double> cpTimes;
    std::vector<double> cpRatios;
    // Set afresh in every run; the report uses the last run's value, as it does for restores.
    std::uint64_t partBytes = 0;
    std::size_t restores = 0;
    // Stays false once any check in any run has failed.
    bool sound = true;
    for (int n = 0; n < settings.runs; ++n) {
        // The archive's retrieval, outside the time: the parts the job reads.
        run({"python3", (bin / "fake_retrieval.py").string(), (root / "requests.json").string()}, root);
        partBytes = 0;
        // Measured before the job starts, because the job is expected to remove the parts.
        for (const SubClip& c : clips) partBytes += fileBytes(nativeOf(partOf(c)));
        halvex::bench::startClean({}, root, 0);
        // The output is kept because the number of restores is counted from it below.
        const halvex::bench::Sample engine = halvex::bench::timeProcess(
            {(bin / "HalvexEngine").string(), "-nologservice", "-loglevel", "5", "-job", (root / "job.xml").string()},
            root / "engine.out");
        // The sum of three separate ffmpeg starts, set against one engine job that delivers all
        // three sub-clips.
        double ffmpeg = 0;
        for (const SubClip& c : clips) {
            halvex::bench::startClean({cuts / (c.uid + ".mov")}, root, 0);
            // Dividing by 25.0 keeps the fraction: frame 166 is 6.64 seconds, where whole division
            // would give 6 and start 16 frames early. The streams are copied, not encoded again.
            ffmpeg += halvex::bench::timeProcess(
                          {"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(c.first / 25.0), "-i",
                           (store / c.file).string(), "-frames:v", std::to_string(c.last - c.first + 1), "-c", "copy",
                           "-f", "mov", (cuts / (c.uid + ".mov")).string()},
                          root / "ffmpeg.out")
                          .wall;
        }
        std::vector<fs::path> copies;
        // The files cp will create, named after their sources.
        for (const SubClip& c : clips) copies.push_back(wantedCopies / c.uid);
        halvex::bench::startClean(copies, root, 0);
        const double cp = halvex::bench::timeProcess(copyWanted, root / "cp.out").wall;
        engineTimes.push_back(engine.wall);
        ffmpegTimes.push_back(ffmpeg);
        // Kept for each run, so the ratio reported is the median of these and can differ from the
        // quotient of the two median times printed beside it.
        ratios.push_back(engine.wall / ffmpeg);
        cpTimes.push_back(cp);
        cpRatios.push_back(engine.wall / cp);
        const std::string log = readText(root / "engine.out");
        const std::regex restoring("Restoring start \\d+, length \\d+ of");
        // Counts the matches in the log by walking the iterator to its end.
        restores = static_cast<std::size_t>(
            std::distance(std::sregex_iterator(log.begin(), log.end(), restoring), std::sregex_iterator()));
        for (const SubClip& c : clips) {
            // A part still there after the job counts as a failure.
            if (fs::exists(nativeOf(partOf(c)))) sound = false;
            // Expects one movie for each sub-clip, named by its UID, with exactly the wanted
            // frames. The -1 for an unreadable movie fails here too.
            if (framesOf(destination / (c.uid + ".mov"), root) != c.last - c.first + 1) sound = false;
        }
        // One restore is expected for each sub-clip, even though two of them come from the same
        // file.
        if (restores != clips.size()) sound = false;
    }

    // Three sub-clips with two margins each allow 113246208 bytes.
    const double margins = 2.0 * static_cast<double>(kMargin) * static_cast<double>(clips.size());
    const double archive = static_cast<double>(partBytes + indexBytes);
    // The 5 percent applies to frames and margins, while the index movies are added as they are.
    // With 43.2 MB wanted and 113.2 MB of margins, this is about 164.3 MB plus the index movies.
    const double target = 1.05 * (static_cast<double>(wantedBytes) + margins) + static_cast<double>(indexBytes);
    const auto mb = [](double bytes) { return bytes / 1e6; };
    std::printf("\n%zu sub-clips of %d s of DV in QuickTime and %d s in AVI, %zu restores a run, %d runs\n",
                clips.size(), settings.seconds, settings.seconds * 2 / 3, restores, settings.runs);
    std::printf("  wanted frames    %10.1f MB\n", mb(static_cast<double>(wantedBytes)));
    std::printf("  parts            %10.1f MB\n", mb(static_cast<double>(partBytes)));
    std::printf("  index movies     %10.3f MB\n", mb(static_cast<double>(indexBytes)));
    std::printf("  whole files      %10.1f MB\n", mb(static_cast<double>(wholeBytes)));
    std::printf(
        "  archive/wanted %.2f; archive %.1f MB against the target %.1f MB (1.05 x (wanted + margins) + "
        "index): %s\n",
        archive / static_cast<double>(wantedBytes), mb(archive), mb(target), archive <= target ? "met" : "missed");
    std::printf("  archive/whole files %.2f\n", archive / static_cast<double>(wholeBytes));
    std::printf("  engine job %.3f s, cp of the wanted frames' bytes %.3f s: ratio %.2f (medians)\n",
                halvex::bench::median(engineTimes), halvex::bench::median(cpTimes), halvex::bench::median(cpRatios));
    std::printf("  engine job %.3f s, ffmpeg's cuts of the files on line %.3f s: ratio %.2f (medians)\n",
                halvex::bench::median(engineTimes), halvex::bench::median(ffmpegTimes), halvex::bench::median(ratios));
    std::printf("load after %s\n", halvex::bench::loadText().c_str());
    // A run with a failed check keeps its folder, so the logs and movies can be looked at. A
    // missed size target alone does not keep it.
    if (!sound)
        std::printf("a sub-clip's movie, restore or part was not as expected: see %s\n", root.c_str());
    else
        fs::remove_all(root);
    // Only the checks and the size target decide the exit code; the times are just reported.
    return sound && archive <= target ? 0 : 1;
}
