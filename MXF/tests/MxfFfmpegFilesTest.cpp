// ffmpeg's MXF flavours parsed into the header-metadata model, judged against
// what ffprobe says of the same files.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnMxf.h"
#include "tnMxfParser.h"

namespace {

namespace test = halvex::test;

// One row of the table: what ffmpeg is asked to write, and what the parser must then report about
// it.
struct Flavour {
    // Also selects the H.264 check in the test and becomes the test's name, so names must stay
    // distinct once spaces and hyphens are turned into underscores.
    const char* name;
    const char* format;
    const char* size;
    // Placed after both inputs on the command line, so ffmpeg applies them to the output.
    std::vector<std::string> options;
    tnMxfParser::OpKind pattern;
    const char* picture;  // class of the picture descriptor
    const char* sound;    // class of the sound descriptor, or ""
};

// The same codec can lead to different descriptors: mpeg2video gives "mpeg2" in the plain muxer
// but "cdci" in D-10. The OP-Atom row maps only the video input, as such a file carries a single
// essence track, and so expects no sound descriptor.
const Flavour kFlavours[] = {
    {"dv",
     "mxf",
     "720x576",
     {"-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"},
     tnMxfParser::kOp1a,
     "cdci",
     "aes"},
    {"mpeg2 long gop",
     "mxf",
     "720x576",
     {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "5M", "-c:a", "pcm_s16le"},
     tnMxfParser::kOp1a,
     "mpeg2",
     "aes"},
    {"dnxhd",
     "mxf",
     "1280x720",
     {"-c:v", "dnxhd", "-b:v", "90M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le"},
     tnMxfParser::kOp1a,
     "cdci",
     "aes"},
    {"h264",
     "mxf",
     "320x240",
     {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"},
     tnMxfParser::kOp1a,
     "cdci",
     "aes"},
    {"d10",
     "mxf_d10",
     "720x608",
     {"-c:v",
      "mpeg2video",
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
      "-flags",
      "+ildct+low_delay",
      "-top",
      "1",
      "-pix_fmt",
      "yuv422p",
      "-ac",
      "2",
      "-c:a",
      "pcm_s16le"},
     tnMxfParser::kOp1a,
     "cdci",
     "sound"},
    {"op-atom dnxhd",
     "mxf_opatom",
     "1280x720",
     {"-map", "0:v", "-c:v", "dnxhd", "-b:v", "90M", "-pix_fmt", "yuv422p"},
     tnMxfParser::kOpAtom,
     "cdci",
     ""},
};

// The flavour's name in test output, not its bytes.
void PrintTo(const Flavour& flavour, std::ostream* out) { *out << flavour.name; }

// Asks for the narrower class first: in MXF the MPEG descriptor is a kind of CDCI descriptor, so
// the reverse order could report "cdci" for both. A null set or another kind gives an empty
// string.
std::string pictureClass(const KLVset* set) {
    if (dynamic_cast<const MXFmpeg2EssenceDescriptor*>(set)) return "mpeg2";
    if (dynamic_cast<const MXFcdciEssenceDescriptor*>(set)) return "cdci";
    if (dynamic_cast<const MXFrgbaEssenceDescriptor*>(set)) return "rgba";
    return "";
}

// The general sound class comes last so that wave and AES descriptors keep their own names. Wave
// is tried before AES, so the "aes" rows hold only while the AES class does not derive from the
// wave class.
std::string soundClass(const KLVset* set) {
    if (dynamic_cast<const MXFwaveEssenceDescriptor*>(set)) return "wave";
    if (dynamic_cast<const MXFaesEssenceDescriptor*>(set)) return "aes";
    if (dynamic_cast<const MXFsoundEssenceDescriptor*>(set)) return "sound";
    return "";
}

// What the material package leads to: the tracks whose source clips reach a
// source package, and the descriptors of those packages (a multiple
// descriptor's sub-descriptors in its place).
struct Reached {
    // Goes up once for each source clip that resolves, which equals the number of tracks as long
    // as a track has one such clip.
    int linkedTracks = 0;
    // A set, because the picture and sound tracks can lead to the same source package; its
    // descriptors would otherwise be counted once per track.
    std::set<const KLVset*> descriptors;
};

// Follows the references from material package to track, sequence, source clip, source package and
// descriptor. Each step is a checked cast, so a reference that is missing or of another kind ends
// that path without failing; the loss shows in the counts that the test compares.
Reached walk(const tnMxfParser& parser) {
    Reached reached;
    for (const auto& [hash, material] : parser.materialPackages()) {
        for (tnUID* trackUid : material->tracks) {
            const auto* track = dynamic_cast<MXFtrack*>(mxfSetOf(trackUid));
            const auto* sequence = track ? dynamic_cast<MXFsequence*>(mxfSetOf(track->sequence)) : nullptr;
            if (!sequence) continue;
            for (tnUID* component : sequence->structuralComponents) {
                const auto* clip = dynamic_cast<MXFsourceClip*>(mxfSetOf(component));
                // Passes over other components, such as the timecode component of a timecode
                // track, which ffprobe does not list as video or audio either.
                if (!clip) continue;
                const auto* source = dynamic_cast<MXFsourcePackage*>(mxfPackageOf(clip->sourcePackageId));
                if (!source) continue;
                ++reached.linkedTracks;
                const KLVset* descriptor = mxfSetOf(source->descriptor);
                if (const auto* multi = dynamic_cast<const MXFmultiEssence*>(descriptor)) {
                    for (tnUID* sub : multi->subDescriptors) reached.descriptors.insert(mxfSetOf(sub));
                } else if (descriptor) {
                    reached.descriptors.insert(descriptor);
                }
            }
        }
    }
    return reached;
}

struct Probed {
    int video = 0;
    int audio = 0;
    int width = 0;
    int height = 0;
};

// Reads one line per stream. With p=0 the section name is left out, so the codec type is the first
// field: "video,720,576" adds one video stream of 720 by 576, and "audio" adds one audio stream.
Probed probe(const std::string& file) {
    const auto result = test::run(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height", "-of", "csv=p=0", file});
    Probed probed;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        if (fields.empty()) continue;
        if (fields[0] == "audio") ++probed.audio;
        // The field count is checked before fields 1 and 2 are read. With several video streams
        // the size of the last one stays.
        if (fields[0] == "video" && fields.size() >= 3) {
            ++probed.video;
            probed.width = std::stoi(fields[1]);
            probed.height = std::stoi(fields[2]);
        }
    }
    return probed;
}

class MxfFfmpegFiles : public testing::TestWithParam<Flavour> {};

TEST_P(MxfFfmpegFiles, ParseToTheirPatternLinkedPackagesTracksAndDescriptors) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const auto folder = test::freshDir("mxf");
    {
        const Flavour& flavour = GetParam();
        // Several rows share a file name, for example "mxf-cdci.mxf" for dv, dnxhd and h264; the
        // -y below lets ffmpeg overwrite without asking.
        const std::string file = (folder / (std::string(flavour.format) + "-" + flavour.picture + ".mxf")).string();
        // Input 0 is a generated picture at 25 frames per second, input 1 a 48 kHz tone. The
        // duration follows the inputs and so limits the output: 0.12 s is 3 frames.
        std::vector<std::string> argv = {"ffmpeg", "-v",    "error", "-y",
                                         "-f",     "lavfi", "-i",    std::string("testsrc=s=") + flavour.size + ":r=25",
                                         "-f",     "lavfi", "-i",    "sine=r=48000",
                                         "-t",     "0.12"};
        argv.insert(argv.end(), flavour.options.begin(), flavour.options.end());
        argv.insert(argv.end(), {"-f", flavour.format, file});
        ASSERT_EQ(test::run(argv).exitCode, 0);
        const Probed probed = probe(file);

        auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
        ASSERT_EQ(essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file))), TN_S_OK);
        ASSERT_EQ(essence->open(0), TN_S_OK);
        auto wrapper = tnMxf::create(essence);
        tnComposition composition(false);
        ASSERT_EQ(wrapper->parser()->parseModel(composition), TN_S_OK);
        const tnMxfParser& parser = *wrapper->parser();

        EXPECT_EQ(parser.opKind(), flavour.pattern);
        EXPECT_TRUE(parser.headerClosed() && parser.headerComplete());
        ASSERT_NE(parser.preface(), nullptr);
        // Compares addresses, so the preface and the partition pack must both refer to the same
        // dictionary entry.
        EXPECT_EQ(&parser.preface()->operationalPattern->label(), &parser.pack().operationalPattern->label());
        EXPECT_EQ(parser.materialPackages().size(), 1u);
        const Reached reached = walk(parser);
        // For dv this is 1 + 1 = 2; for OP-Atom it is 1 + 0.
        EXPECT_EQ(reached.linkedTracks, probed.video + probed.audio);
        std::vector<const MXFpictureEssenceDescriptor*> pictures;
        std::vector<std::string> sounds;
        for (const KLVset* descriptor : reached.descriptors) {
            if (const auto* picture = dynamic_cast<const MXFpictureEssenceDescriptor*>(descriptor)) {
                pictures.push_back(picture);
                EXPECT_EQ(pictureClass(picture), flavour.picture);
            }
            if (!soundClass(descriptor).empty()) sounds.push_back(soundClass(descriptor));
        }
        // Must stop the test on failure, as the checks below index the first picture.
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(static_cast<int>(pictures[0]->storedWidth), probed.width);
        // Field-based layouts store the height of one field.
        const int fields = pictures[0]->frameLayout == 0 ? 1 : 2;
        // A stored height of 288 in a field-based layout stands for 576 lines, the figure that
        // ffprobe gives.
        EXPECT_EQ(static_cast<int>(pictures[0]->storedHeight) * fields, probed.height);
        // ffmpeg describes H.264 further in an AVC sub-descriptor.
        const bool avc = std::string(flavour.name) == "h264";
        // Also guards the index below: the sub-descriptor is read only once its presence is
        // certain.
        ASSERT_EQ(pictures[0]->subDescriptors.size(), avc ? 1u : 0u);
        if (avc) {
            EXPECT_NE(dynamic_cast<XAVCSubDescriptor*>(mxfSetOf(pictures[0]->subDescriptors[0])), nullptr);
        }
        // Needed beside the loop, which checks nothing when the list is empty.
        EXPECT_EQ(sounds.size(), std::string(flavour.sound).empty() ? 0u : 1u);
        for (const auto& sound : sounds) EXPECT_EQ(sound, flavour.sound);
    }
}

INSTANTIATE_TEST_SUITE_P(Flavours, MxfFfmpegFiles, testing::ValuesIn(kFlavours),
                         [](const testing::TestParamInfo<Flavour>& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "op-atom dnxhd" becomes "op_atom_dnxhd".
                             for (char& c : name) {
                                 if (c == ' ' || c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
