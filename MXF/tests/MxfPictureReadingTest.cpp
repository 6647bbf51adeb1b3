// What the parser makes of the picture track of every kind of MXF file the
// tests meet: ffmpeg's OP1a, D-10 and OP-Atom files, GStreamer's mxfmux files
// (some without a picture coding label), our own writers' files, and picture
// descriptors made in memory for the labels and values no tool writes. Each
// file's reading (the parse's code, the video sampling as XML text, the
// essence attributes, every track's clips with their lengths and starts, the
// start timecode and the lines logged above debug level) is held against the
// golden table mxf_picture_reading.txt, captured from the reader before its
// picture families became a table: a change of reading fails the row of its
// file.
//
// A row is updated on purpose only, in a commit that says why: run the suite
// with HALVEX_MXF_READING_OUT set to a folder; each test writes its file's
// text there ("<name>.txt"), and `cat FOLDER/*.txt` is the new table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "FakeReaderClip.h"
#include "JfifType.h"
#include "MxfFixture.h"
#include "MxfWriteSupport.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnMxf.h"
#include "tnMxfComposition.h"
#include "tnMxfOp1aAtom.h"
#include "tnMxfParser.h"
#include "tnMxfWriters.h"
#include "tnTrack.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSampling2J2K.h"
#include "tnVideoSampling2JFIF.h"
#include "tnVideoSampling2MPEG2.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;
using halvex::test::mxfwrite::essenceOn;
using halvex::test::mxfwrite::packetsOf;

// ---- the golden table ------------------------------------------------------------------------

// "== name" opens a file's block; the block runs to the next one.
const std::map<std::string, std::string>& golden() {
    // The lambda fills the table on the first call and the static keeps it, so later calls in the
    // same run get a reference to the same map and the file is read once.
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> rows;
        std::istringstream lines(test::readFile(test::buildBin() / "mxf_picture_reading.txt"));
        std::string name;
        for (std::string line; std::getline(lines, line);) {
            // rfind with start 0 can match only at the very beginning, so this asks whether the
            // line starts with "== ". For "== ffmpeg_prores" the name becomes "ffmpeg_prores", and
            // the same name must be passed to expectGolden.
            if (line.rfind("== ", 0) == 0) {
                name = line.substr(3);
                // Naming the row creates it, empty, even if no line follows. A file with an empty
                // block is then found and compared, not reported as having no row.
                rows[name];
            } else if (!name.empty()) {
                // getline took the line end off, so it is put back: the readings end each of their
                // lines with "\n" and the comparison is exact. Lines ahead of the first "== " have
                // no name to belong to and are dropped.
                rows[name] += line + "\n";
            }
        }
        return rows;
    }();
    return table;
}

// The reader's texts are wide strings and the table is narrow, so such texts pass through here
// before they join a reading.
std::string narrow(const std::wstring& text) { return tnUtils::Strings::ToNarrow(text); }

// Eight digits with leading zeros, so codes line up and zero reads "0x00000000". That takes ten
// characters and the terminator, which fit in the 16 bytes.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// One indented line for each clip, in the track's own order, so a change in that order shows in
// the row as well as a change in a number. A track without clips adds nothing below its own line.
std::string clipsOf(const tnTrack& track) {
    std::string text;
    for (const auto& clip : track.clips()) {
        text += "  clip in " + std::to_string(clip->getInPoint()) + " length " + std::to_string(clip->getLength()) +
                " position " + std::to_string(clip->getPosition()) + " offset " +
                std::to_string(clip->getStartOffset()) + " rate " + std::to_string(clip->getFrameRate()) + "\n";
    }
    // The text already ends with a line end when there are clips, so callers append it as it is.
    return text;
}

// What the reading logged above debug level (0 to 6), the file's folder
// taken out.
std::string warningsOf(const test::CapturedLog& log, const fs::path& folder) {
    // The position in this array is the level printed in the row, so the order matters. The search
    // is case-sensitive, which is why the spelling differs between the first five names and the
    // last two.
    static const char* const kLevels[] = {"EMERGENCY", "ALERT", "CRITICAL", "ERROR", "WARNING", "notice", "info"};
    std::string text;
    for (const std::string& line : log.lines()) {
        // The "] : " mark divides a log line's prefix from its message. A line without it has no
        // message that could be cut out, and is left out of the reading.
        const auto at = line.find("] : ");
        if (at == std::string::npos) continue;
        // The level's name leads the line.
        int level = 0;
        while (level < 7 && line.substr(0, 14).find(kLevels[level]) == std::string::npos) ++level;
        // The loop above stops at the first name found in the line's first 14 characters, and 7
        // means that none was there, as with a debug line. Looking no further than the prefix
        // keeps a word such as "info" inside a message from being taken for the level.
        if (level == 7) continue;
        // The 4 is the length of "] : ", so the prefix goes and the message alone is kept.
        std::string said = line.substr(at + 4);
        // The folder in its native and its stored form (backslashes).
        std::string stored = folder.string();
        // A folder /tmp/reading is looked for as \tmp\reading too, since a message may carry the
        // path in either form. Without this the row would depend on where the test ran.
        std::replace(stored.begin(), stored.end(), '/', '\\');
        for (const std::string& form : {folder.string(), stored}) {
            // The search starts again from the front after each replacement until the folder is
            // gone. The folder must not be empty: an empty text is found at position 0 each time
            // and the loop would not end. The callers pass a file's parent folder or the temporary
            // folder.
            for (auto where = said.find(form); where != std::string::npos; where = said.find(form))
                said.replace(where, form.size(), "<folder>");
        }
        // The source file and line an exception names move with every edit
        // of that file.
        static const std::regex kSourceLine(R"([^ ]*[/\\][^ ]*\(\d+\) )");
        // The pattern takes a word that has a slash or backslash in it and ends in a number in
        // brackets and a space. "src/reader.cpp(120) bad label" becomes "bad label", while a path
        // without the bracketed number stays. The expression is static because building a regex is
        // slow and this runs for every line.
        said = std::regex_replace(said, kSourceLine, "");
        text += "  log " + std::to_string(level) + " " + said + "\n";
    }
    // The lines keep the order in which they were logged, so a reading that warns about the same
    // things in another order differs from its row.
    return text;
}

// What the parser made of the file, as the golden table holds it.
std::string readingOf(const fs::path& file) {
    // The capture is set up before any of the reader's objects, so lines logged while they are
    // made are caught along with those of the parse.
    test::CapturedLog log;
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    auto wrapper = tnMxf::create(essence);
    // The parse fills this composition, and everything below except the frame processor and the
    // log is read back from it.
    tnComposition composition(false);
    const tnResult parsed = wrapper->parse(composition);
    std::string text = "parse " + hex(static_cast<std::uint32_t>(parsed)) + "\n";
    // After any other code the composition is not looked at, since it may be half filled. The row
    // of a refused file is then the code and the log lines alone.
    if (parsed == TN_S_OK) {
        // Duration, rate and start timecode belong to the composition as a whole, so they stand
        // once, ahead of the tracks.
        text += "duration " + std::to_string(composition.getDuration()) + " rate " +
                std::to_string(composition.getFrameRate()) + " timecode " +
                narrow(composition.getStartTimecode().toText()) + "\n";
        for (std::uint32_t n = 0; n < composition.getVideoTrackCount(); ++n) {
            const auto track = composition.getVideoTrack(n);
            const tnEssenceAttr& attr = track->essenceAttr();
            // The frame processor is asked of the parser and not of the track, so with several
            // picture tracks each line shows the same answer.
            text += "video " + std::to_string(n) + " rate " + std::to_string(attr.m_FrameRate) + " aspect " +
                    std::to_string(attr.m_Aspect) + " afd " + std::to_string(attr.m_Afd) + " frame bytes " +
                    std::to_string(attr.m_FrameBytes) + " frame processor " +
                    (wrapper->parser()->frameProcessor() ? "yes" : "no") + "\n";
            // One line: the XML text less its line ends.
            std::string xml = narrow(attr.m_Sampling.toXmlText());
            // Only "\n" is taken out. Indentation within the XML stays and is part of what is
            // compared.
            xml.erase(std::remove(xml.begin(), xml.end(), '\n'), xml.end());
            text += "  " + xml + "\n";
            text += clipsOf(*track);
        }
        // Sound and data tracks are in the row because one parse sets up all of them: a change to
        // the picture path that disturbs a sound track's clips shows here.
        for (std::uint32_t n = 0; n < composition.getAudioTrackCount(); ++n) {
            const auto track = composition.audioTrack(n);
            const tnEssenceAttr& attr = track->essenceAttr();
            text += "audio " + std::to_string(n) + " " + std::to_string(attr.m_SampleRate) + " Hz " +
                    std::to_string(attr.m_Channels) + " channels " + std::to_string(attr.m_BitsPerSample) +
                    " bits layout " + std::to_string(attr.m_AudioLayout) + "\n";
            text += clipsOf(*track);
        }
        // Data tracks are counted only; their clips are not part of the reading.
        text += "data tracks " + std::to_string(composition.getDataTrackCount()) + "\n";
    }
    // The log is taken last, so it also holds what the getters above may have logged. The file's
    // own folder is passed, because that is the path its messages would carry.
    text += warningsOf(log, file.parent_path());
    return text;
}

// All four suites end here with a name and a text. The name must match a "== " line of the table
// exactly.
void expectGolden(const std::string& name, const std::string& reading) {
    // The text is written out before the comparison, so a run gives the new text even for a file
    // that has no row or a changed one. The comparison still follows, and such a test still fails
    // in that run. The folder has to exist already, since opening a stream does not create it.
    if (const char* out = std::getenv("HALVEX_MXF_READING_OUT")) {
        // The "== " line is written in front of the reading, so the files joined together have the
        // form golden() reads. The stream is a temporary, closed at the end of the statement, so
        // the text is on disk before the checks run.
        std::ofstream(fs::path(out) / (name + ".txt")) << "== " << name << "\n" << reading;
    }
    const auto row = golden().find(name);
    // A missing row stops here, because the iterator must not be read below. ASSERT leaves this
    // function and not the test, which is enough as the tests call it last. The whole reading is
    // printed so that the row can be judged from the failure alone.
    ASSERT_NE(row, golden().end()) << "no golden row \"" << name << "\"; the file reads as:\n" << reading;
    EXPECT_EQ(reading, row->second) << "the reading of \"" << name << "\" changed";
}

// ---- ffmpeg's files --------------------------------------------------------------------------

struct FfmpegFile {
    // This one word names the file on disk, the golden row and the test case. It must be unique in
    // its table and made of letters, digits and underscores, as googletest asks of parameter
    // names.
    const char* name;
    const char* source;  // lavfi video source
    // These arguments go after the inputs, so ffmpeg takes them as options of the output file.
    std::vector<std::string> coding;
    // The name of an ffmpeg muxer: "mxf" for OP1a, "mxf_d10" or "mxf_opatom".
    const char* format;
    // The OP-Atom rows turn this off, as an OP-Atom file holds a single track and the picture is
    // that track.
    bool sound = true;  // a sound track of PCM besides the pictures
};

// Least, highest and wanted rate are all 30 Mb/s and each picture stands alone (-g 1). The buffer
// is one frame long: 30,000,000 bits a second over 25 frames is 1,200,000 bits. D-10 needs frames
// of constant size, and the rate limits work together to give them.
const std::vector<std::string> kImx30 = {"-c:v",
                                         "mpeg2video",
                                         "-pix_fmt",
                                         "yuv422p",
                                         "-g",
                                         "1",
                                         "-b:v",
                                         "30M",
                                         "-minrate",
                                         "30M",
                                         "-maxrate",
                                         "30M",
                                         "-bufsize",
                                         "1200000",
                                         "-rc_init_occupancy",
                                         "1200000",
                                         "-intra_vlc",
                                         "1",
                                         "-non_linear_quant",
                                         "1",
                                         "-flags",
                                         "+ildct+low_delay",
                                         "-dc",
                                         "10",
                                         "-ps",
                                         "1",
                                         "-qmin",
                                         "1",
                                         "-qmax",
                                         "3",
                                         "-top",
                                         "1",
                                         "-rc_max_vbv_use",
                                         "1",
                                         "-rc_min_vbv_use",
                                         "1"};

// The GOP length decides more than -g: "1" gives intra pictures only, and anything else also asks
// for two B-frames between references. So mpeg2("yuv422p", "12", "50M", true) makes an interlaced
// long-GOP stream with B-frames.
std::vector<std::string> mpeg2(const char* pixels, const char* gop, const char* rate, bool interlaced) {
    std::vector<std::string> coding = {"-c:v", "mpeg2video", "-pix_fmt", pixels, "-g", gop, "-b:v", rate};
    // The std::string is needed because comparing two char pointers would compare addresses and
    // not the characters.
    if (std::string(gop) != "1") coding.insert(coding.end(), {"-bf", "2"});
    // ildct and ilme turn on interlaced transforms and motion search, and "-top 1" puts the top
    // field first. Without them the stream would be coded as progressive.
    if (interlaced) coding.insert(coding.end(), {"-flags", "+ildct+ilme", "-top", "1"});
    return coding;
}

// x264 takes its own options as one argument, with colons between the pairs, so the options stay a
// single string and are not split into words.
std::vector<std::string> x264(const char* pixels, const std::string& options) {
    return {"-c:v", "libx264", "-pix_fmt", pixels, "-x264opts", options};
}

// For DV the size, rate and pixel format together choose the flavour: 720x576 is DV25 as yuv420p
// but DVCPRO50 as yuv422p. The D-10 rows have 608 lines, which is the 576 visible ones and 32
// above them. A new row needs a block of the same name in the golden table.
const FfmpegFile kFfmpegFiles[] = {
    {"ffmpeg_dv25_625", "testsrc=s=720x576:r=25", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}, "mxf"},
    {"ffmpeg_dv25_525", "testsrc=s=720x480:r=30000/1001", {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"}, "mxf"},
    {"ffmpeg_dvcpro50_625", "testsrc=s=720x576:r=25", {"-c:v", "dvvideo", "-pix_fmt", "yuv422p"}, "mxf"},
    {"ffmpeg_dvcpro50_525", "testsrc=s=720x480:r=30000/1001", {"-c:v", "dvvideo", "-pix_fmt", "yuv422p"}, "mxf"},
    {"ffmpeg_dvcprohd_1080i25", "testsrc=s=1440x1080:r=25", {"-c:v", "dvvideo", "-pix_fmt", "yuv422p"}, "mxf"},
    {"ffmpeg_dvcprohd_1080i2997",
     "testsrc=s=1280x1080:r=30000/1001",
     {"-c:v", "dvvideo", "-pix_fmt", "yuv422p"},
     "mxf"},
    {"ffmpeg_dvcprohd_720p50", "testsrc=s=960x720:r=50", {"-c:v", "dvvideo", "-pix_fmt", "yuv422p"}, "mxf"},
    {"ffmpeg_imx50_625", "testsrc=s=720x608:r=25", halvex::test::mxfwrite::kImx, "mxf_d10"},
    {"ffmpeg_imx30_625", "testsrc=s=720x608:r=25", kImx30, "mxf_d10"},
    {"ffmpeg_mpeg2_422_iframe_hd", "testsrc=s=1920x1080:r=25", mpeg2("yuv422p", "1", "100M", true), "mxf"},
    {"ffmpeg_mpeg2_422_iframe_sd", "testsrc=s=720x576:r=25", mpeg2("yuv422p", "1", "50M", true), "mxf"},
    {"ffmpeg_xdcam_hd422", "testsrc=s=1920x1080:r=25", mpeg2("yuv422p", "12", "50M", true), "mxf"},
    {"ffmpeg_mpeg2_422_ml_long_gop", "testsrc=s=720x576:r=25", mpeg2("yuv422p", "12", "30M", true), "mxf"},
    {"ffmpeg_mpeg2_420_hl_long_gop", "testsrc=s=1920x1080:r=25", mpeg2("yuv420p", "12", "25M", false), "mxf"},
    {"ffmpeg_mpeg2_420_h14_long_gop", "testsrc=s=1440x1080:r=25", mpeg2("yuv420p", "12", "35M", true), "mxf"},
    {"ffmpeg_mpeg2_420_ml_long_gop", "testsrc=s=720x576:r=25", mpeg2("yuv420p", "12", "8M", false), "mxf"},
    {"ffmpeg_dnxhd_1080i",
     "testsrc=s=1920x1080:r=25",
     {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-flags", "+ildct"},
     "mxf"},
    {"ffmpeg_dnxhd_1080p", "testsrc=s=1920x1080:r=25", {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"}, "mxf"},
    {"ffmpeg_dnxhd_720p50", "testsrc=s=1280x720:r=50", {"-c:v", "dnxhd", "-b:v", "180M", "-pix_fmt", "yuv422p"}, "mxf"},
    {"ffmpeg_dnxhr_hq",
     "testsrc=s=1920x1080:r=25",
     {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p"},
     "mxf"},
    {"ffmpeg_avc_intra_100_1080i", "testsrc=s=1920x1080:r=25",
     x264("yuv422p10le", "avcintra-class=100:interlaced=1:tff=1"), "mxf"},
    {"ffmpeg_avc_intra_50_1080i", "testsrc=s=1440x1080:r=25",
     x264("yuv420p10le", "avcintra-class=50:interlaced=1:tff=1"), "mxf"},
    {"ffmpeg_avc_intra_100_720p50", "testsrc=s=1280x720:r=50", x264("yuv422p10le", "avcintra-class=100"), "mxf"},
    {"ffmpeg_h264_high_1080p", "testsrc=s=1920x1080:r=25", x264("yuv420p", "keyint=12"), "mxf"},
    {"ffmpeg_h264_high_1080i", "testsrc=s=1920x1080:r=25", x264("yuv420p", "keyint=12:interlaced=1:tff=1"), "mxf"},
    {"ffmpeg_h264_high422_long_gop", "testsrc=s=1920x1080:r=25", x264("yuv422p10le", "keyint=12"), "mxf"},
    {"ffmpeg_h264_high422_intra", "testsrc=s=1920x1080:r=25", x264("yuv422p10le", "keyint=1"), "mxf"},
    {"ffmpeg_h264_high10_intra", "testsrc=s=1920x1080:r=25", x264("yuv420p10le", "keyint=1"), "mxf"},
    {"ffmpeg_jpeg2000", "testsrc=s=1920x1080:r=25", {"-c:v", "jpeg2000", "-pix_fmt", "yuv422p"}, "mxf"},
    {"ffmpeg_prores",
     "testsrc=s=1920x1080:r=25",
     {"-c:v", "prores", "-profile:v", "2", "-pix_fmt", "yuv422p10le"},
     "mxf"},
    {"ffmpeg_atom_dnxhd",
     "testsrc=s=1920x1080:r=25",
     {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"},
     "mxf_opatom",
     false},
    {"ffmpeg_atom_dv25", "testsrc=s=720x576:r=25", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}, "mxf_opatom", false},
    {"ffmpeg_atom_imx50", "testsrc=s=720x608:r=25", halvex::test::mxfwrite::kImx, "mxf_opatom", false},
};

// googletest finds this overload through the type's namespace and prints the name in its messages.
// Without it a failing case would show the struct as raw bytes.
void PrintTo(const FfmpegFile& f, std::ostream* out) { *out << f.name; }

// The fixture is empty and only ties the parameter type to the suite, so the cases share no state
// through it.
class MxfPictureReadingFfmpeg : public testing::TestWithParam<FfmpegFile> {};

TEST_P(MxfPictureReadingFfmpeg, ReadsAsTheGoldenTableSays) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const FfmpegFile& f = GetParam();
    const fs::path file = test::freshDir("reading") / (std::string(f.name) + ".mxf");
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", f.source};
    // The sound is a second input and has to come before the output's options, because ffmpeg
    // applies an option to the next file named. The codec stands behind the last input and so
    // belongs to the output.
    if (f.sound) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=r=48000:f=440", "-c:a", "pcm_s16le"});
    arguments.insert(arguments.end(), f.coding.begin(), f.coding.end());
    // Both generated inputs are endless, so -t is what ends the run: 0.2 seconds is 5 frames at
    // 25, 10 at 50 and 6 at 29.97. A start timecode other than zero shows whether the reader found
    // the file's value or fell back to a zero default.
    arguments.insert(arguments.end(), {"-t", "0.2", "-timecode", "10:00:00:00", "-f", f.format});
    test::ffmpegMake(arguments, file);
    expectGolden(f.name, readingOf(file));
}

// The last argument names each case after its row, so a single file can be run with a test filter
// on its name. The default would be a bare index that shifts when a row is inserted.
INSTANTIATE_TEST_SUITE_P(Files, MxfPictureReadingFfmpeg, testing::ValuesIn(kFfmpegFiles),
                         [](const testing::TestParamInfo<FfmpegFile>& info) { return std::string(info.param.name); });

// ---- GStreamer's mxfmux files ----------------------------------------------------------------

struct MuxedFile {
    const char* name;
    // These caps sit between the test source and the encoder, so they fix the size, rate and pixel
    // format the encoder is given.
    const char* caps;  // of the test pattern
    // Each word of the pipeline is an entry of its own, the "!" links too. The links before the
    // first and after the last element are added by the test.
    std::vector<std::string> elements;
};

// capssetter changes how the stream is described and leaves its data alone: here it marks the
// encoder's DV output as a system stream before it reaches the muxer.
const std::vector<std::string> kDvEncoder = {"avenc_dvvideo", "!", "capssetter",
                                             "caps=video/x-dv,systemstream=(boolean)true"};

// The three DV rows share one encoder, and the caps choose the flavour: I420 is 4:2:0, Y41B is
// 4:1:1 and Y42B is 4:2:2. The uncompressed row uses identity, which passes the raw pictures on,
// because the pipeline is built to have an element in that place.
const MuxedFile kMuxedFiles[] = {
    {"mxfmux_dv25_625", "video/x-raw,width=720,height=576,framerate=25/1,format=I420", kDvEncoder},
    {"mxfmux_dvcpro25_525", "video/x-raw,width=720,height=480,framerate=30000/1001,format=Y41B", kDvEncoder},
    {"mxfmux_dvcpro50", "video/x-raw,width=720,height=576,framerate=25/1,format=Y42B", kDvEncoder},
    {"mxfmux_dnxhd_1080p",
     "video/x-raw,width=1920,height=1080,framerate=25/1,format=Y42B",
     {"avenc_dnxhd", "bitrate=120000000"}},
    {"mxfmux_dnxhd_1080i",
     "video/x-raw,width=1920,height=1080,framerate=25/1,format=Y42B",
     {"avenc_dnxhd", "bitrate=120000000", "flags=ildct"}},
    {"mxfmux_uncompressed", "video/x-raw,width=320,height=240,framerate=25/1,format=UYVY", {"identity"}},
    {"mxfmux_mpeg2", "video/x-raw,width=720,height=576,framerate=25/1,format=I420", {"mpeg2enc"}},
    {"mxfmux_h264", "video/x-raw,width=1280,height=720,framerate=25/1,format=I420", {"x264enc", "!", "h264parse"}},
    {"mxfmux_jpeg2000", "video/x-raw,width=720,height=576,framerate=25/1,format=I420", {"openjpegenc"}},
};

void PrintTo(const MuxedFile& f, std::ostream* out) { *out << f.name; }

class MxfPictureReadingMxfmux : public testing::TestWithParam<MuxedFile> {};

TEST_P(MxfPictureReadingMxfmux, ReadsAsTheGoldenTableSays) {
    HALVEX_NEED_TOOLS("gst-launch-1.0");
    const MuxedFile& f = GetParam();
    const fs::path file = test::freshDir("reading") / (std::string(f.name) + ".mxf");
    // Five buffers are 0.2 seconds at 25 frames. The limit also ends the pipeline, since the test
    // source would otherwise go on for ever.
    std::vector<std::string> argv = {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=5", "!", f.caps, "!"};
    argv.insert(argv.end(), f.elements.begin(), f.elements.end());
    argv.insert(argv.end(), {"!", "mxfmux", "!", "filesink", "location=" + file.string()});
    const auto made = test::run(argv);
    // A pipeline that failed stops the test here with the tool's own message. Reading on would
    // blame the parser for a file that was never finished.
    ASSERT_EQ(made.exitCode, 0) << made.err;
    expectGolden(f.name, readingOf(file));
}

INSTANTIATE_TEST_SUITE_P(Files, MxfPictureReadingMxfmux, testing::ValuesIn(kMuxedFiles),
                         [](const testing::TestParamInfo<MuxedFile>& info) { return std::string(info.param.name); });

// ---- our own writers' files ------------------------------------------------------------------

enum class Writer { kLegacy, kXDCam, kAtom };

struct WrittenFile {
    // Besides naming the row, the file and the case, the name starts with the writer used, since
    // the same sampling goes through several writers.
    const char* name;
    Writer writer;
    // A function and not a value, so the sampling is made when describe() runs for the test and
    // not while the program's globals are set up.
    tnVS (*sampling)();
    EFrameRate rate;
    const char* size;
    // The same rate as the enumerator above, written for ffmpeg: TN_FR_29_97 goes with
    // "30000/1001". The two must agree, or the frames are coded at one rate and described to the
    // writer at another.
    const char* rateText;
    std::vector<std::string> coding;  // ffmpeg's, of the frames handed over
    // Used both as ffmpeg's output format and as the extension of the intermediate file.
    const char* rawFormat;
};

// The encoder's frame limit, the described duration and the atom writer's loop all take this
// number, and they have to agree.
constexpr std::uint32_t kWrittenFrames = 6;

tnVS dv25() { return tnVideoSampling2::makeDV25_625(L"interlace", false); }
tnVS dvcpro50() { return tnVideoSampling2::makeDVCPRO50(L"interlace", false, 576); }
tnVS dvcproHd() { return tnVideoSampling2::makeDVCPROHD(L"interlace", 1440, 1080); }
tnVS imx50() { return tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608); }
// The stored picture has 32 lines more than the visible one, 512 against 480, just as 608 stands
// against 576 at 25 frames. The ffmpeg size in the row using this is the stored one, 720x512.
tnVS imx50At2997() { return tnVideoSampling2::makeMPEG2_IMX(50000000, 480, 512); }
tnVS iFrameHd() {
    return tnVideoSampling2::makeMPEG2_422_IFrame(L"interlace", 100000000, 1080, 1920, 1080, 1920,
                                                  L"resolutiondefault");
}
tnVS xdcamHd422() { return tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 12, 1080); }
tnVS xdcamHd420() { return tnVideoSampling2::makeXDCAM_HD420_35(L"interlace", 12); }
tnVS dnxhd1080i() { return tnVideoSampling2::makeDNxHD(1242); }
tnVS dnxhrHq() { return tnVideoSampling2::makeDNxHDSized(1272, 1920, 1080); }
tnVS avcIntra100() { return tnVideoSampling2::makeMPEG4_AVCIntra100(L"interlace", 1080); }
tnVS avcIntra50() { return tnVideoSampling2::makeMPEG4_AVCIntra50(L"interlace", 1080); }
tnVS xavcIntra() { return tnVideoSampling2::makeXAVC(L"progressive", 112000000, 1, 1080, 1920, 1080, 1920, L"422"); }
tnVS jfif() { return tnVideoSampling::JFIFForType(JfifType(2, kJfifNormal, kJfifRate25)); }
tnVS jpeg2000() { return tnVideoSampling2::makeJ2K(L"progressive", 1920, 1080, 1920, 1080, kJ2kDefault, 200000000); }

// These lists are copied into the table below while the globals are set up, which happens in the
// order of definition within a source file. They have to stay above the table, or it would copy
// vectors that are not built yet.
const std::vector<std::string> kDv = {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"};
const std::vector<std::string> kDv50 = {"-c:v", "dvvideo", "-pix_fmt", "yuv422p"};
const std::vector<std::string> kDnxhd = {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-flags", "+ildct"};
const std::vector<std::string> kDnxhr = {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p"};
const std::vector<std::string> kLongGop422 = {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g",     "12",
                                              "-bf",  "2",          "-b:v",     "8M",      "-flags", "+ildct"};
const std::vector<std::string> kLongGop420 = {"-c:v", "mpeg2video", "-pix_fmt", "yuv420p", "-g",     "12",
                                              "-bf",  "2",          "-b:v",     "8M",      "-flags", "+ildct"};
const std::vector<std::string> kIFrame = {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g", "1", "-b:v", "50M"};
const std::vector<std::string> kAvcIntra100 = x264("yuv422p10le", "avcintra-class=100:interlaced=1:tff=1");
const std::vector<std::string> kAvcIntra50 = x264("yuv420p10le", "avcintra-class=50:interlaced=1:tff=1");
const std::vector<std::string> kXavcIntra = x264("yuv422p10le", "keyint=1");
const std::vector<std::string> kMjpeg = {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"};
const std::vector<std::string> kJ2k = {"-c:v", "jpeg2000", "-pix_fmt", "yuv422p"};

// Several samplings appear once for each writer, such as dv25 under kLegacy and kXDCam, so each
// writer's way of labelling the same pictures has its own row. The size is the coded one that
// ffmpeg is given.
const WrittenFile kWrittenFiles[] = {
    {"legacy_dv25", Writer::kLegacy, dv25, TN_FR_25, "720x576", "25", kDv, "dv"},
    {"xdcam_dv25", Writer::kXDCam, dv25, TN_FR_25, "720x576", "25", kDv, "dv"},
    {"xdcam_dvcpro50", Writer::kXDCam, dvcpro50, TN_FR_25, "720x576", "25", kDv50, "dv"},
    {"xdcam_dvcprohd_1080i", Writer::kXDCam, dvcproHd, TN_FR_25, "1440x1080", "25", kDv50, "dv"},
    {"legacy_imx50", Writer::kLegacy, imx50, TN_FR_25, "720x608", "25", halvex::test::mxfwrite::kImx, "mpeg2video"},
    {"xdcam_imx50", Writer::kXDCam, imx50, TN_FR_25, "720x608", "25", halvex::test::mxfwrite::kImx, "mpeg2video"},
    // ffmpeg's D-10 muxer cannot make these: its frames at 29.97 miss the
    // constant edit-unit size by a byte.
    {"xdcam_imx50_525", Writer::kXDCam, imx50At2997, TN_FR_29_97, "720x512", "30000/1001", halvex::test::mxfwrite::kImx,
     "mpeg2video"},
    {"xdcam_mpeg2_422_iframe_hd", Writer::kXDCam, iFrameHd, TN_FR_25, "1920x1080", "25", kIFrame, "mpeg2video"},
    {"legacy_xdcam_hd422", Writer::kLegacy, xdcamHd422, TN_FR_25, "1920x1080", "25", kLongGop422, "mpeg2video"},
    {"xdcam_xdcam_hd422", Writer::kXDCam, xdcamHd422, TN_FR_25, "1920x1080", "25", kLongGop422, "mpeg2video"},
    {"xdcam_xdcam_hd420_35", Writer::kXDCam, xdcamHd420, TN_FR_25, "1440x1080", "25", kLongGop420, "mpeg2video"},
    {"legacy_dnxhd_1080i", Writer::kLegacy, dnxhd1080i, TN_FR_25, "1920x1080", "25", kDnxhd, "dnxhd"},
    {"xdcam_dnxhd_1080i", Writer::kXDCam, dnxhd1080i, TN_FR_25, "1920x1080", "25", kDnxhd, "dnxhd"},
    {"xdcam_dnxhr_hq", Writer::kXDCam, dnxhrHq, TN_FR_25, "1920x1080", "25", kDnxhr, "dnxhd"},
    {"legacy_avc_intra_100", Writer::kLegacy, avcIntra100, TN_FR_25, "1920x1080", "25", kAvcIntra100, "h264"},
    {"xdcam_avc_intra_100", Writer::kXDCam, avcIntra100, TN_FR_25, "1920x1080", "25", kAvcIntra100, "h264"},
    {"xdcam_avc_intra_50", Writer::kXDCam, avcIntra50, TN_FR_25, "1440x1080", "25", kAvcIntra50, "h264"},
    {"xdcam_xavc_intra", Writer::kXDCam, xavcIntra, TN_FR_25, "1920x1080", "25", kXavcIntra, "h264"},
    {"xdcam_jfif", Writer::kXDCam, jfif, TN_FR_25, "720x576", "25", kMjpeg, "mjpeg"},
    {"xdcam_jpeg2000", Writer::kXDCam, jpeg2000, TN_FR_25, "1920x1080", "25", kJ2k, "image2pipe"},
    {"atom_dnxhd_1080i", Writer::kAtom, dnxhd1080i, TN_FR_25, "1920x1080", "25", kDnxhd, "dnxhd"},
};

void PrintTo(const WrittenFile& f, std::ostream* out) { *out << f.name; }

compositionInfo describe(const WrittenFile& f) {
    compositionInfo info;
    info.name = L"reading";
    info.firstLabel = std::wstring(L"Written clip");
    info.videoSamplings.push_back(f.sampling());
    info.videoFrameRate = f.rate;
    info.timecodeRate = f.rate;
    info.videoTrackCount = 1;
    info.duration = kWrittenFrames;
    // Each byte holds two decimal digits, hours in the highest, so ten hours is 0x10 and not 0x0A.
    info.startTimecode = 0x10000000;  // 10:00:00:00
    info.channelCount = 2;
    info.outputChannelCount = 2;
    info.audioTrackCount = 1;
    info.bitsPerSample = 16;
    info.byteOrder = 2;
    // Any rate other than 29.97 gets the numbers for 25 frames. A row at another rate needs its
    // own: 50 frames, for example, would be 960 samples in each.
    const bool ntsc = f.rate == TN_FR_29_97;
    info.audioFrameGroup = ntsc ? 5 : 1;
    // At 48 kHz a frame of 29.97 lasts 1601.6 samples, which is not whole, but five frames are
    // exactly 8008. At 25 the division comes out even, 48000 / 25 = 1920, so a group is one frame.
    info.audioSamplesPerGroup = ntsc ? 8008 : 1920;
    return info;
}

// The file as the writer leaves it; the write's code, 0 when it went well.
tnResult writeFile(const fs::path& file, const WrittenFile& f, FakeReaderClip& source) {
    tnMxfComposition composition(describe(f), &source);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns nothing.
    // The writing goes on, and the test is marked as failed.
    EXPECT_EQ(composition.makePackageIds(nullptr), TN_S_OK);
    // The atom writer is handed the coded frames one by one and gets no sound, so this branch
    // returns before the audio of the source is set up.
    if (f.writer == Writer::kAtom) {
        auto writer = tnMxfOp1aAtomVideoFile::create(essenceOn(file));
        tnResult result = writer->init(composition, tnMxf::kMonoTracks | 0x400000000);
        // The loop ends at the first write that fails, and that code is kept in result for the
        // return below.
        for (std::uint32_t n = 0; n < kWrittenFrames && result == TN_S_OK; ++n) {
            const std::string& frame = source.frames.at(n);
            result = writer->write(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                   static_cast<std::uint32_t>(frame.size()));
        }
        // The file is closed after a failure too, and the writer is told of it through the flag.
        // The earlier failure is what is returned; the code of the close counts only when the
        // writing went well.
        const tnResult closed = writer->close(tnFailed(result));
        return tnFailed(result) ? result : closed;
    }
    // The table of sample counts is built from the composition itself, so the source and the
    // writer agree on where each frame's sound begins. It runs from frame 0 to 14, eight past the
    // last, so a request beyond the end still finds an entry.
    source.samplesBefore.clear();
    for (std::uint32_t n = 0; n <= kWrittenFrames + 8; ++n)
        source.samplesBefore.push_back(composition.samplesUpTo64(n));
    // Four bytes are one 16-bit sample of each of the two channels. At 1920 samples a frame the 14
    // frames come to 26,880 samples, or 107,520 bytes.
    source.audio.assign(source.samplesBefore.back() * 4, '\x11');
    source.audioFrameBytes = 4;
    // Both writers are driven through their common base from here on, so one sequence of calls
    // serves the two styles.
    std::shared_ptr<tnMxfOp1aFileEx> writer;
    if (f.writer == Writer::kLegacy)
        writer = tnMxfOp1aFileExLegacy::create(essenceOn(file));
    else
        writer = tnMxfOp1aFileExXDCamStyle::create(essenceOn(file));
    writer->closedHeader = true;
    // The grid is set before init, and each step runs only if the one before it succeeded. The
    // first failing code is therefore the one that reaches the return.
    tnResult result = writer->setKag(-1);
    if (result == TN_S_OK) result = writer->init(composition, tnMxf::kMonoTracks | 0x400000000);
    if (result == TN_S_OK) result = writer->writeEssence(composition, &source);
    // Closing is not skipped after a failure, so the file is let go before the test opens it for
    // reading. As in the atom branch, the first failure outranks the code of the close.
    const tnResult closed = writer->closeFile(tnFailed(result));
    return tnFailed(result) ? result : closed;
}

class MxfPictureReadingWritten : public testing::TestWithParam<WrittenFile> {};

TEST_P(MxfPictureReadingWritten, ReadsAsTheGoldenTableSays) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const WrittenFile& f = GetParam();
    const fs::path folder = test::freshDir("reading");
    // ffmpeg first makes a bare stream, not an MXF file, so that the MXF structure read later is
    // entirely the work of the writer under test.
    const fs::path source = folder / (std::string("source.") + f.rawFormat);
    std::vector<std::string> arguments = test::ffmpegPattern(f.size, f.rateText, "30");
    // A count of frames and not a time, so that rows at 25 and at 29.97 get the same number.
    arguments.insert(arguments.end(), {"-frames:v", std::to_string(kWrittenFrames)});
    arguments.insert(arguments.end(), f.coding.begin(), f.coding.end());
    arguments.insert(arguments.end(), {"-f", f.rawFormat});
    test::ffmpegMake(arguments, source);
    FakeReaderClip reader;
    reader.frames = packetsOf(source);
    // describe() promises this many frames and the atom loop asks for each of them, so a stream
    // that was split differently must not reach the writer.
    ASSERT_EQ(reader.frames.size(), kWrittenFrames);
    const fs::path file = folder / (std::string(f.name) + ".mxf");
    const tnResult written = writeFile(file, f, reader);
    // The write's code is part of the row and is not asserted. A sampling that a writer refuses is
    // then recorded too, along with what the parser makes of the file left behind.
    expectGolden(f.name, "write " + hex(static_cast<std::uint32_t>(written)) + "\n" + readingOf(file));
}

INSTANTIATE_TEST_SUITE_P(Files, MxfPictureReadingWritten, testing::ValuesIn(kWrittenFiles),
                         [](const testing::TestParamInfo<WrittenFile>& info) { return std::string(info.param.name); });

// ---- descriptors no outside tool makes ---------------------------------------------------------

// A picture descriptor made in memory, for the labels and values that no file
// above carries (Avid labels, guesses, refusals), read through the parser's
// picture path over a small hand-made file's model.
struct HandMadePicture {
    // The golden row is this name with "descriptor_" in front, while the test case has the name
    // alone.
    const char* name;
    bool mpeg;  // an MPEG-2 descriptor, else CDCI
    // Without a value the descriptor gets no coding label at all, and the container's label is all
    // the parser has to go by.
    std::optional<ul::Id> coding;
    // Bytes 12 to 15 of the coding label; -1 keeps the entry's own.
    std::array<int, 4> tail;
    ul::Id container;
    EFrameRate rate;
    // The display size is set to the same width and height, so no row describes a picture with
    // hidden lines.
    std::uint32_t storedWidth;
    std::uint32_t storedHeight;  // of a field when interlaced
    // MXF's own codes: 0 is a full frame and 1 is separate fields. That is why 1080 interlaced
    // lines are given as 1 with a height of 540.
    std::uint8_t frameLayout;
    std::uint32_t horizontalSubsampling;
    // Read together with the horizontal value: 2 and 1 are 4:2:2, 2 and 2 are 4:2:0, and 4 and 1
    // are 4:1:1.
    std::uint32_t verticalSubsampling;
    std::uint32_t bitRate;  // the MPEG-2 descriptor's, or the CDCI's Avid one
    // This and the profile byte go into an MPEG-2 descriptor only. In a row with mpeg false they
    // have no effect.
    std::uint16_t maxGop;
    // The upper half holds the profile and the lower half the level, as in an MPEG-2 sequence
    // extension. 0x46 is 4 for Main and 6 for High 1440, while 0x44 is Main at High level.
    std::uint8_t profileAndLevel;
    std::uint32_t resolutionId;  // Avid's
    // A bit rate handed to the parser from outside the file, as against the one in the descriptor.
    std::int32_t seedBitRate;    // 0: none
};

// Leaves all four bytes as the dictionary has them.
constexpr std::array<int, 4> kOwn = {-1, -1, -1, -1};
// Bytes are counted from 0 in the 16-byte label, so tailByte(15, 1) gives {-1, -1, -1, 1} and
// changes the last byte only. The position must be 12 to 15, as anything else falls outside the
// array.
constexpr std::array<int, 4> tailByte(int n, int value) {
    std::array<int, 4> tail = kOwn;
    tail[static_cast<std::size_t>(n - 12)] = value;
    return tail;
}

// The values are matched to the fields by position, so a new field belongs at the end of the
// struct or every row has to change. In d10_container_any_coding the run "720, 304, 1, 2, 1,
// 40000000, 1" is width, field height (half of 608), layout, the two subsamplings, bit rate and
// GOP length.
const HandMadePicture kHandMadePictures[] = {
    {"avid_dnxhd_coding", false, ul::AvidDNxHDCoding, kOwn, ul::AvidDNxHDContainer, TN_FR_25, 1920, 1080, 0, 2, 1, 0, 0,
     0, 1237, 0},
    {"vc3_id_from_coding", false, ul::SMPTEVC3DNxHDCoding, tailByte(13, 3), ul::SMPTEVC3DNxHDContainer, TN_FR_25, 1920,
     1080, 0, 2, 1, 0, 0, 0, 0, 0},
    {"vc3_unknown_id", false, ul::SMPTEVC3DNxHDCoding, kOwn, ul::SMPTEVC3DNxHDContainer, TN_FR_25, 1920, 1080, 0, 2, 1,
     0, 0, 0, 9999, 0},
    {"vc3_container_without_pictures", false, std::nullopt, kOwn, ul::SMPTEVC3DNxHDContainer, TN_FR_25, 1920, 1080, 0,
     2, 1, 0, 0, 0, 0, 0},
    // The D-10 container's label wins over the I-frame coding's bit rate (40
    // against 50 Mb/s), and over DV, but not over VC-3.
    {"d10_container_any_coding", true, ul::MPEG2422PMLIFrame, tailByte(15, 1), ul::D10, TN_FR_25, 720, 304, 1, 2, 1,
     40000000, 1, 0, 0, 0},
    {"d10_container_dv_coding", false, ul::DVIEC61834, tailByte(15, 5), ul::D10, TN_FR_25, 720, 304, 1, 2, 1, 0, 0, 0,
     0, 0},
    {"vc3_coding_in_d10_container", false, ul::AvidDNxHDCoding, kOwn, ul::D10, TN_FR_25, 1920, 1080, 0, 2, 1, 0, 0, 0,
     1237, 0},
    {"d10_unknown_rate_byte", false, ul::D10422PML, tailByte(15, 9), ul::D10, TN_FR_25, 720, 304, 1, 2, 1, 0, 0, 0, 0,
     0},
    {"avid_long_gop_35", false, ul::MPEG2420PMLLongGOPAVID, kOwn, ul::MPEGES, TN_FR_25, 1920, 540, 1, 2, 2, 35000000, 0,
     0, 0, 0},
    {"avid_long_gop_50", true, ul::MPEG2420PMLLongGOPAVID, kOwn, ul::MPEGES, TN_FR_29_97, 1920, 540, 1, 2, 1, 50000000,
     15, 0, 0, 0},
    {"avid_long_gop_other_rate", false, ul::MPEG2420PMLLongGOPAVID, kOwn, ul::MPEGES, TN_FR_25, 1920, 540, 1, 2, 2,
     40000000, 0, 0, 0, 0},
    {"avid_long_gop_without_rate", false, ul::MPEG2420PMLLongGOPAVID, kOwn, ul::MPEGES, TN_FR_25, 1920, 540, 1, 2, 2, 0,
     0, 0, 0, 0},
    {"iframe_imx_rate", true, ul::MPEG2422PMLIFrame, kOwn, ul::MPEGES, TN_FR_25, 720, 304, 1, 2, 1, 40000000, 1, 0, 0,
     0},
    {"iframe_without_mpeg_values", false, ul::MPEG2422PHLIFrame, kOwn, ul::MPEGES, TN_FR_25, 1920, 540, 1, 2, 1, 0, 0,
     0, 0, 0},
    {"xdcam_hd_seeded_rate", false, ul::MPEG2420PMLHP14LongGOP, kOwn, ul::MPEGES, TN_FR_25, 1440, 540, 1, 2, 2, 0, 0, 0,
     0, 35000000},
    {"xdcam_hd_odd_rate_progressive", true, ul::MPEG2420PMLHP14, kOwn, ul::MPEGES, TN_FR_25, 1440, 1080, 0, 2, 2,
     18000000, 12, 0, 0, 0},
    {"xdcam_hd_unknown_layout", true, ul::MPEG2420PMLHP14, kOwn, ul::MPEGES, TN_FR_25, 1440, 540, 3, 2, 2, 25000000, 12,
     0, 0, 0},
    {"main_hl_long_gop", true, ul::MPEG2MainHL, kOwn, ul::MPEGES, TN_FR_25, 1920, 1080, 0, 2, 2, 25000000, 12, 0x44, 0,
     0},
    {"main_hl_intra_only", true, ul::MPEG2MainHL, kOwn, ul::MPEGES, TN_FR_25, 1920, 1080, 0, 2, 2, 25000000, 1, 0x44, 0,
     0},
    {"any_hl_cdci_avid_rate", false, ul::MPEG2AnyHLLongGOP, kOwn, ul::MPEGES, TN_FR_25, 1920, 540, 1, 2, 2, 30000000, 0,
     0, 0, 0},
    {"any_hl_main_high1440", true, ul::MPEG2AnyHLLongGOP, kOwn, ul::MPEGES, TN_FR_25, 1440, 540, 1, 2, 2, 25000000, 12,
     0x46, 0, 0},
    {"any_hl_422_main", true, ul::MPEG2AnyHLLongGOP, kOwn, ul::MPEGES, TN_FR_25, 720, 288, 1, 2, 1, 30000000, 12, 0x05,
     0, 0},
    {"any_hl_unsupported_profile", true, ul::MPEG2AnyHLLongGOP, kOwn, ul::MPEGES, TN_FR_25, 1920, 540, 1, 2, 2,
     25000000, 12, 0x14, 0, 0},
    {"any_hl_unsupported_level", true, ul::MPEG2AnyHLLongGOP, kOwn, ul::MPEGES, TN_FR_25, 1920, 540, 1, 2, 1, 25000000,
     12, 0x03, 0, 0},
    {"long_gop_422_guessed_rate", false, ul::MPEG2422PMLLongGOP, kOwn, ul::MPEGES, TN_FR_25, 1920, 540, 1, 2, 1, 0, 0,
     0, 0, 0},
    {"dvcpro_411_hinted_420", false, ul::DVCPRO, tailByte(14, 1), ul::DV, TN_FR_25, 720, 288, 1, 2, 2, 0, 0, 0, 0, 0},
    {"dvcpro_25_525", false, ul::DVCPRO, tailByte(14, 2), ul::DV, TN_FR_29_97, 720, 240, 1, 4, 1, 0, 0, 0, 0, 0},
    {"dvcpro_hd_unknown_height", false, ul::DVCPRO, tailByte(14, 5), ul::DV, TN_FR_25, 1440, 600, 1, 2, 1, 0, 0, 0, 0,
     0},
    {"dvcpro_hd_720_type_6", false, ul::DVCPRO, tailByte(14, 6), ul::DV, TN_FR_25, 960, 720, 0, 2, 1, 0, 0, 0, 0, 0},
    {"dvcpro_unknown_type", false, ul::DVCPRO, tailByte(14, 9), ul::DV, TN_FR_25, 720, 288, 1, 2, 1, 0, 0, 0, 0, 0},
    {"avid_legacy_dv_iec", false, ul::DV, tailByte(14, 2), ul::DV, TN_FR_25, 720, 288, 1, 2, 2, 0, 0, 0, 0, 0},
    {"avid_legacy_dv_dvcpro", false, ul::DV, tailByte(14, 0x40), ul::DV, TN_FR_29_97, 720, 240, 1, 4, 1, 0, 0, 0, 0, 0},
    {"dv_container_without_pictures", false, std::nullopt, kOwn, ul::DV, TN_FR_25, 720, 288, 1, 2, 2, 0, 0, 0, 0, 0},
    {"mpeg_es_sd_without_rate", true, std::nullopt, kOwn, ul::MPEGES, TN_FR_25, 720, 288, 1, 2, 1, 0, 12, 0, 0, 0},
    {"mpeg_es_hd_without_rate", true, std::nullopt, kOwn, ul::MPEGES, TN_FR_25, 1920, 1080, 0, 2, 1, 0, 12, 0, 0, 0},
    {"mpeg_es_cdci", false, std::nullopt, kOwn, ul::MPEGES, TN_FR_25, 720, 288, 1, 2, 1, 0, 0, 0, 0, 0},
    {"avc_intra_class_by_subsampling",
     false,
     ul::AVCH264Coding,
     {0x01, 0x32, 0x20, 0x01},
     ul::MPEGES,
     TN_FR_25,
     1920,
     540,
     1,
     2,
     1,
     0,
     0,
     0,
     0,
     0},
    {"avc_intra_class_by_bit_rate",
     true,
     ul::AVCH264Coding,
     {0x01, 0x32, 0x20, 0x01},
     ul::MPEGES,
     TN_FR_25,
     1280,
     720,
     0,
     2,
     2,
     54000000,
     1,
     0,
     0,
     0},
    {"avc_intra_class_by_width",
     true,
     ul::AVCH264Coding,
     {0x01, 0x32, 0x20, 0x01},
     ul::MPEGES,
     TN_FR_25,
     1440,
     540,
     1,
     4,
     4,
     0,
     1,
     0,
     0,
     0},
    {"avc_intra_class_unknown",
     false,
     ul::AVCH264Coding,
     {0x01, 0x32, 0x20, 0x01},
     ul::MPEGES,
     TN_FR_25,
     1920,
     540,
     1,
     4,
     4,
     0,
     0,
     0,
     0,
     0},
    {"avc_intra_50_1080p_544",
     false,
     ul::AVCH264Coding,
     {0x01, 0x32, 0x21, 0x01},
     ul::MPEGES,
     TN_FR_25,
     1920,
     544,
     0,
     2,
     2,
     0,
     0,
     0,
     0,
     0},
    {"xavc_intra_unknown_layout",
     false,
     ul::AVCH264Coding,
     {0x01, 0x32, 0x30, 0x01},
     ul::MPEGES,
     TN_FR_25,
     1920,
     1080,
     3,
     2,
     1,
     0,
     0,
     0,
     0,
     0},
    {"xavc_intra_interlaced",
     true,
     ul::AVCH264Coding,
     {0x01, 0x32, 0x30, 0x01},
     ul::MPEGES,
     TN_FR_25,
     1920,
     540,
     1,
     2,
     1,
     111000000,
     1,
     0,
     0,
     0},
    {"h264_long_gop_unknown_layout",
     false,
     ul::AVCH264Coding,
     {0x01, 0x31, 0x40, 0x01},
     ul::MPEGES,
     TN_FR_25,
     1920,
     1080,
     2,
     2,
     2,
     0,
     0,
     0,
     0,
     0},
    {"h264_long_gop_main",
     true,
     ul::AVCH264Coding,
     {0x01, 0x31, 0x20, 0x01},
     ul::MPEGES,
     TN_FR_25,
     1920,
     1080,
     0,
     2,
     2,
     20000000,
     12,
     0,
     0,
     0},
    {"jfif_two_to_one",
     false,
     ul::JFIFCoding,
     {0x01, 0x01, 0x02, 0x01},
     ul::JFIF,
     TN_FR_25,
     720,
     296,
     1,
     2,
     1,
     0,
     0,
     0,
     0,
     0},
    {"jfif_unknown_type",
     false,
     ul::JFIFCoding,
     {0x7F, 0x7F, 0x7F, 0x7F},
     ul::JFIF,
     TN_FR_25,
     720,
     296,
     1,
     2,
     1,
     0,
     0,
     0,
     0,
     0},
    {"jpeg2000_avid_without_sub_descriptor", false, ul::JPEG2000CodingAvid, kOwn, ul::JPEG2000, TN_FR_25, 1920, 1080, 0,
     2, 1, 0, 0, 0, 0, 0},
    {"unknown_coding", false, ul::Picture, kOwn, ul::MPEGES, TN_FR_25, 720, 288, 1, 2, 1, 0, 0, 0, 0, 0},
};

void PrintTo(const HandMadePicture& p, std::ostream* out) { *out << p.name; }

// What the picture path made of the descriptor: the essence attributes and
// the sampling, or the exception that refused it.
std::string pictureReadingOf(const HandMadePicture& p) {
    test::CapturedLog log;
    mxf_test::Model model;
    mxf_test::File file;
    // The model's metadata makes a file just large enough to parse. It is there to bring the
    // parser into the state it has after a header, and its own picture description is not the one
    // tested.
    file.partition(ul::PartitionPackHeader, true, true, model.metadata());
    mxf_test::Parsed parsed(file.bytes);
    // This parse has to come first: the seeds and the direct call below act on the parser that it
    // leaves behind. EXPECT is used because the function returns a string.
    EXPECT_EQ(parsed.parse(), TN_S_OK);
    tnMxfParser& parser = *parsed.parser;
    tnUtils::UtilValue<std::int32_t> seed;
    // The seed stays unset for 0, so the parser can tell "no rate given" from a rate. The frame
    // rate is passed in every row.
    if (p.seedBitRate != 0) seed.set(p.seedBitRate);
    parser.setReadSeeds({}, seed, p.rate);

    tnMxf& wrapper = *parsed.wrapper;
    // The MPEG-2 descriptor is a kind of CDCI descriptor, so after the branch one pointer to the
    // base serves for the fields the two have in common.
    std::unique_ptr<MXFcdciEssenceDescriptor> descriptor;
    if (p.mpeg) {
        auto mpeg = std::make_unique<MXFmpeg2EssenceDescriptor>(wrapper);
        // These three exist only in the derived type, so they are set before the pointer is moved
        // into the base one.
        mpeg->bitRate = p.bitRate;
        mpeg->maxGop = p.maxGop;
        mpeg->profileAndLevel = p.profileAndLevel;
        descriptor = std::move(mpeg);
    } else {
        descriptor = std::make_unique<MXFcdciEssenceDescriptor>(wrapper);
        // The same number of the row lands in another property here. A CDCI descriptor has no
        // MPEG-2 bit rate, and the parser can find it only in the Avid one.
        descriptor->avidBitRate = p.bitRate;
    }
    // The package further down refers to the descriptor by this identifier and not by pointer, so
    // it must be given before it is copied there.
    descriptor->newInstanceUid();
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(p.rate, numerator, denominator);
    // The rate is stored as a fraction because 29.97 is exactly 30000/1001 and has no finite
    // decimal form.
    descriptor->sampleRate = mxfRational(numerator, denominator);
    descriptor->essenceContainer = std::make_unique<tnULRef>(tnULDictionary::entry(p.container));
    if (p.coding) {
        auto coding = std::make_unique<tnULRef>(tnULDictionary::entry(*p.coding));
        // Only the bytes that are not -1 are overwritten. With {0x01, 0x32, 0x20, 0x01} all four
        // are replaced, while tailByte(15, 5) leaves bytes 12 to 14 as the entry has them.
        for (std::size_t i = 0; i < 4; ++i)
            if (p.tail[i] >= 0) coding->tail()[i] = static_cast<std::uint8_t>(p.tail[i]);
        descriptor->pictureEssenceCoding = std::move(coding);
    }
    descriptor->storedWidth = p.storedWidth;
    descriptor->storedHeight = p.storedHeight;
    descriptor->displayWidth = p.storedWidth;
    descriptor->displayHeight = p.storedHeight;
    descriptor->frameLayout = p.frameLayout;
    descriptor->horizontalSubsampling = p.horizontalSubsampling;
    descriptor->verticalSubsampling = p.verticalSubsampling;
    // The same depth in every row, whatever the coding, so it cannot be what makes two rows
    // differ.
    descriptor->componentDepth = 10;
    descriptor->avidResolutionId = p.resolutionId;

    // The package takes the source identifier of the parsed model but names the descriptor made
    // here, so the picture path meets this descriptor in place of the model's.
    MXFsourcePackage package;
    package.newInstanceUid();
    package.packageUid = &model.sourceUmid;
    package.descriptor = descriptor->instanceUid();
    tnTrack track;
    std::string text;
    // A refusal is a valid result here: its code and message become the first line of the row. An
    // exception of any other type is not caught and fails the test.
    try {
        parser.BTSProcessVideoTrack(package, model.materialClip, track);
        text = "read\n";
    } catch (const tnException& e) {
        text = "throws " + hex(static_cast<std::uint32_t>(e.code())) + " " + narrow(e.message()) + "\n";
    }
    // The attributes are printed after an exception as well, so the row also records how much the
    // parser had filled in before it gave up.
    const tnEssenceAttr& attr = track.essenceAttr();
    std::string xml = narrow(attr.m_Sampling.toXmlText());
    xml.erase(std::remove(xml.begin(), xml.end(), '\n'), xml.end());
    text += "video rate " + std::to_string(attr.m_FrameRate) + " aspect " + std::to_string(attr.m_Aspect) + " afd " +
            std::to_string(attr.m_Afd) + " frame bytes " + std::to_string(attr.m_FrameBytes) + " frame processor " +
            (parser.frameProcessor() ? "yes" : "no") + "\n  " + xml + "\n";
    // There is no file on disk in this case, so the temporary folder is passed merely to give the
    // replacement a path that is not empty.
    return text + warningsOf(log, fs::temp_directory_path());
}

class MxfPictureReadingDescriptors : public testing::TestWithParam<HandMadePicture> {};

// No outside tool is needed, so unlike the three suites above this one has no tool check and runs
// on any machine.
TEST_P(MxfPictureReadingDescriptors, ReadsAsTheGoldenTableSays) {
    const HandMadePicture& p = GetParam();
    // The prefix keeps these rows apart from those of real files in the one table they share.
    expectGolden(std::string("descriptor_") + p.name, pictureReadingOf(p));
}

INSTANTIATE_TEST_SUITE_P(Pictures, MxfPictureReadingDescriptors, testing::ValuesIn(kHandMadePictures),
                         [](const testing::TestParamInfo<HandMadePicture>& info) {
                             // As in the other suites, the row's name replaces the index in the
                             // test's name, here without the "descriptor_" prefix.
                             return std::string(info.param.name);
                         });

}  // namespace
