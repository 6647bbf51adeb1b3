// Times the transfer engine's rewraps and transcodes by job file
// (HalvexEngine -job between two folder servers of the file-server plug-in)
// beside ffmpeg doing the same work on the same file in the same run: the
// rewrap beside ffmpeg's stream copy, each transcode beside ffmpeg with the
// same encoder and settings. Prints the wall-time ratios and the engine's peak
// memory against their targets.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"

namespace {

namespace fs = std::filesystem;

// One job and its ffmpeg counterpart. The source is made by ffmpeg from its
// test pattern and a tone (a segment, looped by stream copy to the size
// asked for), with the time code 10:00:00:00.
struct Job {
    const char* name;  // as --job names it
    const char* what;
    bool hd;        // the memory target holds for it
    double target;  // the engine's wall time at most this many times ffmpeg's
    // A rewrap is also timed beside cp of its source: at most this many
    // times cp's wall time (0: a transcode, no cp).
    double cpTarget;
    const char* raster;
    const char* coding;  // ffmpeg's output options of the source
    const char* sourceFile;
    // The source server's one output type, the destination's default: a
    // sampling attribute and its text value.
    const char* outputKey;
    const char* outputValue;
    const char* counterpart;  // ffmpeg's options between the source and the movie
    // What both write: "mov" (QuickTime), "mxf" (OP1a) or "gxf".
    const char* container = "mov";
    // The codec ffprobe names for the engine's video where it is not
    // ffmpeg's: it knows no codec for the sample entry JPEG 2000 is written
    // under ("_j2k"), so the rest of its line is compared.
    const char* engineCodec = nullptr;
};

const char* const kImx50 =
    "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
    "-rc_init_occupancy 2000000 -intra_vlc 1 -non_linear_quant 1 -flags +ildct+low_delay -dc 10 -ps 1 -qmin 1 "
    "-qmax 3 -top 1 -rc_max_vbv_use 1 -rc_min_vbv_use 1 -c:a pcm_s16le -f mxf_d10";

// DNxHD 1080i25 at 120 Mb/s with two 24-bit tracks in an OP1a MXF.
const char* const kDnxhd1080i =
    "-map 0:v -map 1:a -map 1:a -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct+ilme -top 1 -c:a pcm_s24le "
    "-f mxf";

// XDCAM HD422: 50 Mb/s long-GOP 4:2:2 MPEG-2, 1080i25, two 24-bit tracks in
// an OP1a MXF.
const char* const kXdcamHd422 =
    "-map 0:v -map 1:a -map 1:a -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M "
    "-bufsize 17825792 -g 12 -bf 2 -flags +ildct+ilme -top 1 -c:a pcm_s24le -f mxf";

// Long-GOP 4:2:2 MPEG-2 at 50 Mb/s, 576i25, two 16-bit tracks in GXF.
const char* const kGxfSd =
    "-map 0:v -map 1:a -map 1:a -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M "
    "-bufsize 17825792 -g 12 -bf 2 -flags +ildct+ilme -top 1 -c:a pcm_s16le -f gxf";

// DNxHD 1080i25 at 120 Mb/s with two 24-bit tracks in a QuickTime movie.
const char* const kDnxhdMov =
    "-map 0:v -map 1:a -map 1:a -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct+ilme -top 1 -c:a pcm_s24le "
    "-f mov";

// ProRes HQ 1080i25 with two 24-bit tracks in a QuickTime movie.
const char* const kProResHq =
    "-map 0:v -map 1:a -map 1:a -c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -flags +ildct -top 1 "
    "-c:a pcm_s24le -f mov";

// PAL DV (25 Mb/s, 4:2:0, lower field first) with two 16-bit tracks in a
// QuickTime movie.
const char* const kDvMov =
    "-map 0:v -map 1:a -map 1:a -c:v dvvideo -pix_fmt yuv420p -flags +ildct -top 0 -c:a pcm_s16le -f mov";

// ffmpeg's MPEG-2 encoder set as the engine's IMX encoder sets it: intra
// pictures only, the 4:2:2 profile at main level, 50 Mb/s constant rate in
// the level's buffer, IMX's intra matrix as the encoder hands it to the
// library and a flat non-intra one; the 576-line picture at the foot of the
// 608-line raster, black above.
const char* const kImxCounterpart =
    "-map 0:v -map 0:a -vf pad=720:608:0:32 -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 5 -g 1 -b:v 50M "
    "-minrate 50M -maxrate 50M -bufsize 9437184 -rc_init_occupancy 9437184 -flags +ildct+ilme -top 1 "
    "-sc_threshold 1000000000 "
    "-intra_matrix 8,16,16,19,16,19,21,21,21,21,21,21,24,22,24,25,25,25,24,24,24,24,25,25,25,26,26,26,30,30,30,26,"
    "26,26,25,25,26,26,29,29,30,30,33,34,33,31,31,30,31,34,34,35,35,35,42,42,40,40,48,48,50,58,58,70 "
    "-inter_matrix 16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,"
    "16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16 -c:a pcm_s16le";

// The destination's video wrappers.
constexpr int kMovWrapper = 2;
constexpr int kGxfWrapper = 0x80000;
constexpr int kMxfWrapper = 0x80;

// A row per job.
const Job kJobs[] = {
    {"rewrap", "DNxHD 1080i25 OP1a MXF rewrapped to QuickTime", true, 0.6, 1.1, "1920x1080", kDnxhd1080i, "dnxhd.mxf",
     "family", "dnxhd", "-map 0:v -map 0:a -c copy"},
    {"xdcam-rewrap", "XDCAM HD422 (50 Mb/s long-GOP MPEG-2) 1080i25 OP1a MXF rewrapped to QuickTime", true, 0.6, 1.1,
     "1920x1080", kXdcamHd422, "xdcam.mxf", "family", "mpeg2", "-map 0:v -map 0:a -c copy"},
    {"gxf-rewrap", "MPEG-2 4:2:2 50 Mb/s 576i25 GXF (ffmpeg writes no HD GXF) rewrapped to GXF", false, 0.6, 1.1,
     "720x576", kGxfSd, "mpeg2.gxf", "family", "mpeg2", "-map 0:v -map 0:a -c copy", "gxf"},
    {"mxf-rewrap", "DNxHD 1080i25 QuickTime rewrapped to OP1a MXF", true, 0.6, 1.1, "1920x1080", kDnxhdMov, "dnxhd.mov",
     "family", "dnxhd", "-map 0:v -map 0:a -c copy -r 25", "mxf"},
    {"prores-rewrap", "ProRes HQ 1080i25 QuickTime rewrapped to QuickTime", true, 0.6, 1.1, "1920x1080", kProResHq,
     "prores.mov", "family", "prores", "-map 0:v -map 0:a -c copy"},
    // The engine's H.264 encoder sets libx264 so for the 12 Mb/s long-GOP
    // preset of 1080 lines: the option texts both write into their streams
    // are the same.
    {"dnxhd-h264", "DNxHD 1080i25 OP1a MXF transcoded to 12 Mb/s long-GOP H.264", true, 0.8, 0, "1920x1080",
     kDnxhd1080i, "dnxhd.mxf", "config name", "AVC LongGOP 12 1080i",
     "-map 0:v -map 0:a -c:v libx264 -profile:v high -level 40 -b:v 10800000 -maxrate 12000000 -bufsize 3750000 "
     "-rc-lookahead 10 -g 12 -keyint_min 12 -pix_fmt yuv420p -flags +ildct+ilme -x264-params aud=1:scenecut=0 "
     "-c:a pcm_s24be"},
    // ffmpeg's VC-3 encoder, as the engine's DNxHD wrapper, at 1242's rate;
    // the ProRes source decodes to 10 bits, coded at 8.
    {"prores-dnxhd", "ProRes HQ 1080i25 QuickTime transcoded to DNxHD 1242 (120 Mb/s 8-bit 1080i)", true, 1.0, 0,
     "1920x1080", kProResHq, "prores.mov", "config name", "DNxHD 1242",
     "-map 0:v -map 0:a -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct -c:a pcm_s24be"},
    // libopenjpeg, as the engine's wrappers: lossless (reversible 5-3), six
    // resolutions, LRCP, at 10 bits; ffmpeg codes each frame whole, the
    // engine each field, the same samples either way.
    {"dnxhd-j2k", "DNxHD 1080i25 OP1a MXF transcoded to lossless JPEG 2000", true, 1.0, 0, "1920x1080", kDnxhd1080i,
     "dnxhd.mxf", "config name", "Jpeg 2000 (Lossless) 1080i",
     "-map 0:v -map 0:a -c:v libopenjpeg -pix_fmt yuv422p10le -c:a pcm_s24be", "mov", "unknown"},
    // prores_ks, as the engine's ProRes wrapper, from the 8-bit DNxHD
    // pictures at 10 bits.
    {"dnxhd-prores", "DNxHD 1080i25 OP1a MXF transcoded to ProRes HQ", true, 1.0, 0, "1920x1080", kDnxhd1080i,
     "dnxhd.mxf", "config name", "ProRes hq 1080 interlace",
     "-map 0:v -map 0:a -c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -flags +ildct -top 1 -c:a pcm_s24be"},
    {"dv-imx", "DV 576i25 QuickTime transcoded to IMX 50 (D-10)", false, 1.0, 0, "720x576", kDvMov, "dv.mov",
     "config name", "MPEG2 IMX 50000000b", kImxCounterpart, "mxf"},
    // As the engine's XDCAM HD422 encoder: two B pictures between references
    // in closed GOPs of exactly 12, intra DC in 10 bits, the non-linear
    // quantiser, constant rate in the 4:2:2 high level's buffer.
    {"dnxhd-xdcam", "DNxHD 1080i25 OP1a MXF transcoded to XDCAM HD422 (50 Mb/s long-GOP MPEG-2)", true, 1.0, 0,
     "1920x1080", kDnxhd1080i, "dnxhd.mxf", "config name", "XDCAM HD422 50Mb 1080 interlace",
     "-map 0:v -map 0:a -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -b:v 50M -minrate 50M -maxrate 50M "
     "-bufsize 47185920 -rc_init_occupancy 47185920 -g 1048576 -force_key_frames expr:eq(mod(n,12),0) -bf 2 "
     "-flags +cgop+ildct+ilme -top 1 -dc 10 -non_linear_quant 1 -intra_vlc 1 -qmax 28 -sc_threshold 1000000000 "
     "-color_primaries bt709 -color_trc bt709 -colorspace bt709 -video_format component -c:a pcm_s24be"},
    {"imx-prores", "IMX 50 (D-10) MXF transcoded to ProRes HQ", false, 0.8, 0, "720x608", kImx50, "imx.mxf",
     "config name", "ProRes hq 2147483647",
     "-map 0:v -map 0:a -vf crop=720:576:0:32 -c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -flags +ildct "
     "-top 1 -c:a pcm_s16be"},
};

struct Settings {
    int runs = 3;
    std::uint64_t mebibytes = 128;
    fs::path folder;
    std::vector<std::string> jobs;
    std::string cpus;  // as --cpus gives them; empty: those this program may use
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: engineJobBench [--runs N] [--size-mib M] [--dir FOLDER] [--cpus LIST] [--job NAME]...\n"
                 "jobs:");
    for (const Job& job : kJobs) std::fprintf(stderr, " %s", job.name);
    std::fprintf(stderr, "\n");
    std::exit(2);
}

Settings readSettings(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (option == "--runs") {
            settings.runs = std::atoi(value);
        } else if (option == "--size-mib") {
            settings.mebibytes = std::strtoull(value, nullptr, 10);
        } else if (option == "--dir") {
            settings.folder = value;
        } else if (option == "--cpus") {
            settings.cpus = value;
        } else if (option == "--job") {
            const bool known = std::any_of(std::begin(kJobs), std::end(kJobs),
                                           [&](const Job& job) { return job.name == std::string(value); });
            if (!known) usage();
            settings.jobs.emplace_back(value);
        } else {
            usage();
        }
    }
    if (settings.runs < 1 || settings.mebibytes < 1) usage();
    if (settings.jobs.empty()) {
        for (const Job& job : kJobs) settings.jobs.emplace_back(job.name);
    }
    settings.folder = (settings.folder.empty() ? fs::temp_directory_path() : settings.folder) /
                      ("engine-job-bench-" + std::to_string(::getpid()));
    return settings;
}

// The processors of a list such as taskset takes ("0-7", "0,2,4-6"); false
// for a word of another form or a processor out of the set's reach.
bool cpuSetOf(const std::string& list, cpu_set_t& set) {
    CPU_ZERO(&set);
    std::istringstream in(list);
    for (std::string range; std::getline(in, range, ',');) {
        unsigned first = 0;
        unsigned last = 0;
        char dash = 0;
        std::istringstream words(range);
        if (!(words >> first)) return false;
        last = first;
        if (words >> dash && (dash != '-' || !(words >> last))) return false;
        if (!words.eof() && words.peek() != EOF) return false;
        if (last < first || last >= CPU_SETSIZE) return false;
        for (unsigned cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    }
    return CPU_COUNT(&set) > 0;
}

// The processors this program and every command it starts may run on.
int allowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                         : static_cast<int>(std::thread::hardware_concurrency());
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

void ffmpeg(const std::vector<std::string>& arguments, const fs::path& log) {
    std::vector<std::string> command{"ffmpeg", "-v", "error", "-nostdin", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    halvex::bench::timeProcess(command, log);
}

// Four seconds coded by ffmpeg, then as many of them as reach the size, by
// stream copy: coding the whole of a large file would take far longer than
// the runs.
fs::path makeSource(const Job& job, const fs::path& folder, std::uint64_t bytes) {
    const fs::path segment = folder / (std::string("segment-") + job.sourceFile);
    const std::string raster = std::string("testsrc=size=") + job.raster + ":rate=25:duration=4";
    std::vector<std::string> making{"-f", "lavfi", "-i", raster,
                                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4"};
    for (std::string& word : words(job.coding)) making.push_back(std::move(word));
    making.push_back(segment.string());
    ffmpeg(making, folder / "ffmpeg.txt");
    const std::uint64_t segmentBytes = fs::file_size(segment);
    const auto loops = static_cast<long>((bytes + segmentBytes - 1) / segmentBytes);
    const fs::path source = folder / "source" / job.sourceFile;
    const std::string format = words(job.coding).back();
    std::vector<std::string> looping{"-stream_loop", std::to_string(std::max(0L, loops - 1)), "-i", segment.string()};
    // GXF's own data streams cannot be copied; MXF's and QuickTime's go along.
    for (const char* map : format == "gxf" ? std::vector<const char*>{"0:v", "0:a"} : std::vector<const char*>{"0"})
        looping.insert(looping.end(), {"-map", map});
    looping.insert(looping.end(), {"-c", "copy", "-timecode", "10:00:00:00", "-f", format, source.string()});
    ffmpeg(looping, folder / "ffmpeg.txt");
    fs::remove(segment);
    // A file changed within the record test's pause (2 s) is watched for that
    // long in case it is still being recorded: the runs start once it is not.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return source;
}

std::string folderServer(const char* element, const fs::path& folder, const std::string& file, int wrapper,
                         const std::string& more) {
    return std::string("  <") + element + ">\n    <PrimaryCredentials/>\n    <TransferCredentials/>\n" +
           "    <serverNameType>GenericFileServer</serverNameType>\n    <path>" + folder.string() +
           "</path>\n    <file>" + file + "</file>\n    <videoWrapper>" + std::to_string(wrapper) +
           "</videoWrapper>\n" + more + "  </" + element + ">\n";
}

int wrapperOf(const std::string& container) {
    if (container == "gxf") return kGxfWrapper;
    return container == "mxf" ? kMxfWrapper : kMovWrapper;
}

void writeJob(const fs::path& jobFile, const Job& job, const fs::path& source, const fs::path& destination) {
    const std::string outputs = std::string("    <possibleOutputVideoTypes><vs><attr><key>") + job.outputKey +
                                "</key><type>0</type><valstr>" + job.outputValue +
                                "</valstr></attr><attr><key>config default</key><type>1</type><valint>1</valint>"
                                "</attr></vs></possibleOutputVideoTypes>\n";
    std::ofstream(jobFile) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Transform>\n"
                              "  <eMovieType>MOVIE_TYPE_FLAT</eMovieType>\n  <nOldMovieID>1</nOldMovieID>\n"
                              "  <nNewMovieID>2</nNewMovieID>\n"
                           << folderServer("src", source.parent_path(), source.filename().string(), 0, outputs)
                           << folderServer("dest", destination, "engine", wrapperOf(job.container), "")
                           << "  <bAllowMixed>false</bAllowMixed>\n</Transform>\n";
}

// What ffprobe reads of a movie's video: codec, size and packets.
std::string probeVideo(const fs::path& movie, const fs::path& folder) {
    const fs::path out = folder / "probe.txt";
    halvex::bench::timeProcess({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v", "-show_entries",
                                "stream=codec_name,width,height,nb_read_packets", "-of", "csv=p=0", movie.string()},
                               out);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    return line;
}

// The settings libx264 writes into the first picture of its stream (the text
// after "options: "), found in the movie's first bytes; empty for a stream
// of another encoder.
std::string x264Settings(const fs::path& movie) {
    std::ifstream in(movie, std::ios::binary);
    std::string head(8 << 20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const std::size_t banner = head.find("x264 - core");
    if (banner == std::string::npos) return {};
    const std::size_t options = head.find("options: ", banner);
    if (options == std::string::npos) return {};
    const std::size_t end = head.find('\0', options);
    return head.substr(options + 9, end == std::string::npos ? std::string::npos : end - options - 9);
}

// Runs one job and its counterpart in turns; false when the engine's movie
// is not what ffmpeg's is (codec, size, frames).
bool bench(const Job& job, const Settings& settings, const fs::path& engine) {
    const fs::path folder = settings.folder / job.name;
    const fs::path destination = folder / "engine";
    for (const auto& made : {folder / "source", destination}) fs::create_directories(made);
    const fs::path source = makeSource(job, folder, settings.mebibytes << 20);
    const std::uint64_t bytes = fs::file_size(source);
    const fs::path jobFile = folder / "job.xml";
    writeJob(jobFile, job, source, destination);
    const fs::path engineMovie = destination / (std::string("engine.") + job.container);
    const fs::path ffmpegMovie = folder / (std::string("ffmpeg.") + job.container);

    const std::vector<std::string> engineCommand{engine.string(), "-nologservice", "-nologconsole", "-loglevel", "3",
                                                 "-job",          jobFile.string()};
    std::vector<std::string> ffmpegCommand{"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", source.string()};
    for (std::string& word : words(job.counterpart)) ffmpegCommand.push_back(std::move(word));
    ffmpegCommand.push_back(ffmpegMovie.string());

    const fs::path output = folder / "output.txt";
    // The commands in turns: the engine, ffmpeg, and for a rewrap cp of the
    // source (the disk's own speed for the same bytes).
    const fs::path cpCopy = folder / "cp-copy";
    std::vector<std::vector<std::string>> commands{engineCommand, ffmpegCommand};
    std::vector<fs::path> outputs{engineMovie, ffmpegMovie};
    if (job.cpTarget != 0) {
        commands.push_back({"cp", source.string(), cpCopy.string()});
        outputs.push_back(cpCopy);
    }
    const std::size_t count = commands.size();
    // One turn of each first, not counted: the first run after the source
    // is made reads a file the system has only just written back, and takes
    // up to twice as long as the next.
    for (std::size_t which = 0; which < count; ++which) {
        halvex::bench::startClean({outputs[which]}, folder, bytes);
        halvex::bench::timeProcess(commands[which], output);
    }
    std::vector<std::vector<halvex::bench::Sample>> samples(count);
    std::vector<double> ratios;
    std::vector<double> cpRatios;
    for (int run = 0; run < settings.runs; ++run) {
        std::vector<halvex::bench::Sample> turn(count);
        for (std::size_t step = 0; step < count; ++step) {
            const std::size_t which = (step + static_cast<std::size_t>(run)) % count;
            // The others' outputs stay: the movies are judged after the runs.
            halvex::bench::startClean({outputs[which]}, folder, bytes);
            turn[which] = halvex::bench::timeProcess(commands[which], output);
        }
        for (std::size_t which = 0; which < count; ++which) samples[which].push_back(turn[which]);
        ratios.push_back(turn[0].wall / turn[1].wall);
        if (count > 2) cpRatios.push_back(turn[0].wall / turn[2].wall);
    }
    auto medianOf = [](const std::vector<halvex::bench::Sample>& runs, auto field) {
        std::vector<double> values;
        for (const auto& sample : runs) values.push_back(static_cast<double>(sample.*field));
        return halvex::bench::median(values);
    };
    const std::vector<halvex::bench::Sample>& engineSamples = samples[0];
    long peakKib = 0;
    for (const auto& sample : engineSamples) peakKib = std::max(peakKib, sample.peakKib);
    std::printf("\n%s: %s\n  source %.1f MB, %d runs (medians)\n", job.name, job.what, static_cast<double>(bytes) / 1e6,
                settings.runs);
    const char* const names[] = {"engine job", "ffmpeg", "cp"};
    for (std::size_t which = 0; which < count; ++which) {
        std::printf("  %-10s  %8.3f s  cpu %8.3f s  peak %6.1f MB\n", names[which],
                    medianOf(samples[which], &halvex::bench::Sample::wall),
                    medianOf(samples[which], &halvex::bench::Sample::cpu),
                    which == 0 ? static_cast<double>(peakKib) / 1024
                               : medianOf(samples[which], &halvex::bench::Sample::peakKib) / 1024);
    }
    const double ratio = halvex::bench::median(ratios);
    std::printf("  ratio engine/ffmpeg wall time %.2f (target %.2f or less): %s\n", ratio, job.target,
                ratio <= job.target ? "met" : "missed");
    if (count > 2) {
        const double cpRatio = halvex::bench::median(cpRatios);
        std::printf("  ratio engine/cp wall time %.2f (target %.2f or less): %s\n", cpRatio, job.cpTarget,
                    cpRatio <= job.cpTarget ? "met" : "missed");
    }
    // The work done, whatever the machine's load made of the wall time.
    std::printf("  ratio engine/ffmpeg processor time %.2f\n", medianOf(engineSamples, &halvex::bench::Sample::cpu) /
                                                                   medianOf(samples[1], &halvex::bench::Sample::cpu));
    if (job.hd) {
        std::printf("  engine peak memory %.1f MB (target 512 MB or less): %s\n", static_cast<double>(peakKib) / 1024,
                    peakKib <= 512 * 1024 ? "met" : "missed");
    }
    // A transcode holds no more than ffmpeg's pictures in flight, give or take.
    if (job.cpTarget == 0) {
        const double ffmpegKib = medianOf(samples[1], &halvex::bench::Sample::peakKib);
        std::printf("  engine peak memory %.2f of ffmpeg's (target 1.10 or less): %s\n",
                    static_cast<double>(peakKib) / ffmpegKib,
                    static_cast<double>(peakKib) <= 1.1 * ffmpegKib ? "met" : "missed");
    }

    const std::string engineSeen = probeVideo(engineMovie, folder);
    const std::string ffmpegSeen = probeVideo(ffmpegMovie, folder);
    std::string engineWanted = ffmpegSeen;
    if (job.engineCodec != nullptr && ffmpegSeen.find(',') != std::string::npos) {
        engineWanted = job.engineCodec + ffmpegSeen.substr(ffmpegSeen.find(','));
    }
    std::printf("  ffprobe: engine %s, ffmpeg %s\n", engineSeen.c_str(), ffmpegSeen.c_str());
    // Where libx264 codes, the comparison holds only for the same settings.
    const std::string engineSettings = x264Settings(engineMovie);
    const bool sameSettings = engineSettings == x264Settings(ffmpegMovie);
    if (!engineSettings.empty()) {
        std::printf("  libx264 settings: %s\n", sameSettings ? "the same" : "differ");
        if (!sameSettings)
            std::printf("  engine's: %s\n  ffmpeg's: %s\n", engineSettings.c_str(), x264Settings(ffmpegMovie).c_str());
    }
    fs::remove_all(folder);
    return !engineSeen.empty() && engineSeen == engineWanted && sameSettings;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = readSettings(argc, argv);
    const fs::path engine = fs::canonical("/proc/self/exe").parent_path() / "HalvexEngine";
    // Kept to the processors asked for, as taskset would keep it: the engine,
    // ffmpeg and cp inherit the set, and each sizes its threads by it.
    if (!settings.cpus.empty()) {
        cpu_set_t set;
        if (!cpuSetOf(settings.cpus, set)) usage();
        if (::sched_setaffinity(0, sizeof set, &set) != 0) {
            std::fprintf(stderr, "cannot keep to processors %s: %s\n", settings.cpus.c_str(), std::strerror(errno));
            return 2;
        }
    }
    std::printf("engineJobBench: %d of %u cores%s%s, load before %s\n", allowedProcessors(),
                std::thread::hardware_concurrency(), settings.cpus.empty() ? "" : ", processors ",
                settings.cpus.c_str(), halvex::bench::loadText().c_str());
    bool same = true;
    for (const std::string& name : settings.jobs) {
        for (const Job& job : kJobs) {
            if (name == job.name) same = bench(job, settings, engine) && same;
        }
    }
    std::printf("\nload after %s\n", halvex::bench::loadText().c_str());
    fs::remove_all(settings.folder);
    if (!same) std::printf("an engine movie differs from ffmpeg's in codec, size, frames or encoder settings\n");
    return same ? 0 : 1;
}
