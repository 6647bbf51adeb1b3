// Every flavour of file the writers make, pinned byte for byte. The program
// runs with fixed identifiers and dates (HALVEX_TEST_FIXED_WRITES=1, see
// core/ids/tnFixedWrites.h) and feeds the file server's writer synthetic
// frames and sound (SyntheticFrames.h), so a file's bytes depend on our
// writers alone. Each flavour is written twice, into two folders: both
// writes must give the same bytes, and each file the MD5 of its row. Each
// file also passes its outside judges: ffprobe's demuxer (and, where the
// frames are whole pictures, ffmpeg's decoders) without a word, mediainfo's
// format, and GStreamer's demuxer where it has one. Where a codec's pictures
// cannot be made by hand (DNxHD, ProRes, FFV1, JPEG 2000, AVC-Intra), the
// frames carry true headers and a pattern, and the tools only demultiplex.
//
// A row that fails names its flavour and the MD5 found. A change that is
// meant to change a flavour's bytes updates its row in a commit of its own,
// which says why the bytes changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CaptionDistributionPacket.h"
#include "CapturedLog.h"
#include "FakeReaderClip.h"
#include "NativePath.h"
#include "QtMediaFixtures.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "SyntheticFrames.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnFixedWrites.h"
#include "tnGFSWriterPlugin.h"
#include "tnH264Attr.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2FFV1.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSampling2J2K.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSampling2ProRes.h"
#include "tnVideoSampling2YUV.h"
#include "tnVideoSamplingHelper.h"
#include "tnWriteComposition.h"

namespace {

namespace fs = std::filesystem;
namespace test = halvex::test;
namespace keys = tnAttributeKeys;
using Attributes = std::list<std::pair<std::wstring, std::wstring>>;

// ---- Sources ------------------------------------------------------------------

struct Source {
    compositionInfo info;
    std::unique_ptr<FakeReaderClip> reader = std::make_unique<FakeReaderClip>();
};

// PCM of the channels at 48 kHz, served for a few frames past the end; each
// channel's samples a ramp of its own.
void addPcm(Source& s, std::uint32_t channels, std::uint32_t bits) {
    compositionInfo& info = s.info;
    info.channelCount = channels;
    info.outputChannelCount = channels;
    info.audioTrackCount = 1;
    info.bitsPerSample = bits;
    info.byteOrder = 2;
    info.audioFrameGroup = 1;
    info.audioSamplesPerGroup = 1920;
    info.audioBytesPerGroup = 1920 * channels * bits / 8;
    const std::uint32_t bytes = bits / 8;
    s.reader->audioFrameBytes = channels * bytes;
    s.reader->sampleBytes = bytes;
    for (std::uint32_t n = 0; n < 1920 * (info.duration + 4); ++n) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::uint32_t value = ((c + 1) * 0x0400 + (n % 480) * 0x20) << (bits - 16);
            for (std::uint32_t b = 0; b < bytes; ++b) s.reader->audio.push_back(static_cast<char>(value >> (8 * b)));
        }
    }
    tnWriteComposition cadence(info);
    for (std::uint32_t n = 0; n <= info.duration + 4; ++n) s.reader->samplesBefore.push_back(cadence.samplesUpTo64(n));
}

// Frames at 25 a second from 10:00:00:00, and PCM when channels are asked for.
Source source(const tnVS& sampling, std::vector<std::string> frames, std::uint32_t channels = 0,
              std::uint32_t bits = 16) {
    Source s;
    compositionInfo& info = s.info;
    info.name = L"clip";
    info.videoSamplings = {sampling};
    info.videoFrameRate = TN_FR_25;
    info.timecodeRate = TN_FR_25;
    info.startTimecode = 0x10000000;
    info.videoTrackCount = 1;
    info.duration = static_cast<std::uint32_t>(frames.size());
    info.aspect = 2;
    s.reader->frames = std::move(frames);
    if (channels) addPcm(s, channels, bits);
    return s;
}

template <typename Make>
std::vector<std::string> frames(std::uint32_t count, Make make) {
    std::vector<std::string> out;
    for (std::uint32_t n = 0; n < count; ++n) out.push_back(make(n));
    return out;
}

Source dv25(std::uint32_t channels = 2) {
    return source(tnVideoSampling2::makeDV25_625(L"interlace", false), frames(10, synthetic::dv25Frame), channels);
}

Source imx50(std::uint32_t channels = 4, std::uint32_t bits = 24) {
    return source(tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608),
                  frames(10, [](std::uint32_t n) { return synthetic::mpeg2Frame({}, 'I', 0, n); }), channels, bits);
}

// Two GOPs of twelve in broadcast order.
std::vector<std::string> longGop(const synthetic::Mpeg2Picture& picture) {
    std::vector<std::string> out;
    for (const auto& [type, reference] : synthetic::longGopOrder(24, 12)) {
        out.push_back(
            synthetic::mpeg2Frame(picture, type, reference, static_cast<std::uint32_t>(out.size()), out.empty()));
    }
    return out;
}

Source xdcamHd(std::uint32_t channels = 4) {
    synthetic::Mpeg2Picture picture;
    picture.width = 1920;
    picture.height = 1080;
    picture.profileLevel = 0x82;  // 4:2:2 profile at high level
    return source(tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 12, 1080), longGop(picture), channels, 24);
}

Source longGopSd(std::uint32_t channels) {
    synthetic::Mpeg2Picture picture;
    picture.height = 576;
    picture.chroma422 = false;
    picture.profileLevel = 0x48;  // main profile at main level
    picture.bitRate = 15000000;
    return source(tnVideoSampling2::makeMPEG2_420_LongGop_SD(15000000, 12, 576, 576, L"main"), longGop(picture),
                  channels);
}

// Silent Layer II frames of each stereo pair, for the MPEG streams.
Source withLayer2(Source s) {
    for (std::uint32_t pair = 0; pair < s.info.channelCount / 2; ++pair)
        s.reader->layer2Streams.emplace_back(40, synthetic::layer2Frame());
    return s;
}

Source h264() {
    const synthetic::H264Stream stream(1280, 720);
    Source s = source(tnVideoSampling2::makeH264Generic(L"progressive", 8000000, 720, 1280, 720, 1280),
                      frames(7, [&stream](std::uint32_t n) { return stream.frame(n); }), 2);
    s.reader->aacUnits.assign(20, synthetic::aacUnit());
    return s;
}

// AVC-Intra 100 1080i: the canned parameter sets, then a slice of the
// pattern filling the class's fixed frame size.
Source avcIntra() {
    const tnVS sampling = tnVideoSampling2::makeMPEG4_AVCIntra100(L"interlace", 1080);
    const std::string sets = tnH264Attr::cannedParameterSets(sampling, TN_FR_25);
    const std::uint32_t bytes = tnVideoSamplingHelper::maxFrameBytes(sampling, TN_FR_25);
    // An IDR slice: its first macroblock, type I, the first parameter sets.
    const std::string slice("\0\0\0\1\x65\x88\x80", 7);
    const auto frame = [&](std::uint32_t n) {
        return sets + slice + synthetic::payload(n, bytes - sets.size() - slice.size());
    };
    return source(sampling, frames(4, frame), 2, 24);
}

Source dnxhd() { return source(tnVideoSampling2::makeDNxHD(1242), frames(4, synthetic::dnxhdFrame), 2); }

Source prores() {
    return source(tnVideoSampling2::makeProResWithBitRate(L"hq", L"progressive", 1080, 1920, 1080, 1920, 176000000),
                  frames(4, synthetic::proresFrame), 2, 24);
}

Source v210() {
    return source(tnVideoSampling2::makeYUV(10, L"v210", L"interlace", 720, 576, 720), frames(4, synthetic::v210Frame),
                  2);
}

Source ffv1() {
    tnVS sampling = tnVideoSampling2::makeFFV1Sized(1920, 1080, L"progressive");
    sampling.set(keys::kBitDepth, 8);
    return source(sampling, frames(4, [](std::uint32_t n) { return synthetic::payload(n, 30000); }));
}

Source j2k() {
    tnVS sampling = tnVideoSampling2::makeJ2K(L"progressive", 1920, 1080, 1920, 1080, kJ2kDefault, 100000000);
    sampling.set(keys::kBitDepth, 10);
    sampling.set(keys::kChromaSampling, L"422");
    return source(sampling, frames(4, synthetic::j2kFrame), 2);
}

// ---- Writing ------------------------------------------------------------------

// Where a flavour is written: the folder as the writer is told it, on a
// drive mapped to the run's folder, so that a path written into a file (a
// GXF material name) is the same in every run and every test process; and
// the same folder as this program reaches it.
struct Folder {
    std::wstring path;
    fs::path native;
};

// The file server's writer as the engine drives it, into the folder, the
// output named "clip"; the identifiers start their fixed sequence afresh.
tnResult writeThroughPlugin(Source s, const Folder& folder, std::uint32_t wrapper, const std::wstring& attributes) {
    SrvrParam d;
    d.path = folder.path;
    d.file = L"clip";
    d.videoWrapper = wrapper;
    d.serverAttributes = attributes;
    d.transportType = TRANSPORT_SMB;
    tn::restartFixedIdentifiers();
    tnGFSWriterPlugin writer;
    return writer.transfer(s.info, d, s.reader.get());
}

const Attributes kAs11Metadata = {
    {L"AS_11_Series_Title", L"Coastal Walks"},
    {L"AS_11_Programme_Title", L"The North Cliffs"},
    {L"AS_11_Episode_Title_Number", L"Episode 3"},
    {L"AS_11_Audio_Track_Layout", L"3"},
    {L"AS_11_Primary_Audio_Language", L"eng"},
    {L"AS_11_Closed_Captions_Type", L"1"},
    {L"AS_11_Caption_Language", L"eng"},
    {L"UKDPP_Production_Number", L"PN-0042"},
    {L"UKDPP_Synopsis", L"Cliffs and birds."},
    {L"UKDPP_Originator", L"Halvex Tests"},
    {L"UKDPP_Copyright_Year", L"2026"},
    {L"UKDPP_Picture_Ratio", L"4:3"},
    {L"UKDPP_Total_Number_Of_Parts", L"2"},
    {L"UKDPP_Product_Placement", L"False"},
    {L"UKDPP_Completion_Date", L"2026-12-17"},
    {L"UKDPP_Contact_Email", L"a@example.org"},
    {L"UKDPP_Contact_Telephone_Number", L"0100"},
    {L"SourceSOM", L"10:00:00:00"},
    {L"UKDPP_Line_Up_Start", L"10:00:00:00"},
    {L"UKDPP_Total_Programme_Duration", L"8"},
};

const std::wstring kAs11Parts =
    L"<TVELocatorItems><Marker><Comment>BOP1</Comment><Position>1</Position></Marker>"
    L"<Marker><Comment>EOP1</Comment><Position>4</Position></Marker>"
    L"<Marker><Comment>BOP2</Comment><Position>5</Position></Marker>"
    L"<Marker><Comment>EOP2</Comment><Position>8</Position></Marker></TVELocatorItems>";

// The AS-11 UK DPP metadata and two parts, as the description's linked sources.
Source withAs11Metadata(Source s) {
    auto lists =
        std::make_shared<std::vector<Attributes>>(std::vector<Attributes>{kAs11Metadata, {{L"locators", kAs11Parts}}});
    s.info.sourceEnumerator = [lists](int kind, compositionInfo::LinkedSource& entry) {
        Attributes& list = (*lists)[kind];
        if (list.empty()) return false;
        entry.first = list.front().first;
        entry.second = list.front().second;
        list.pop_front();
        return true;
    };
    return s;
}

Source withAncTrack(Source s) {
    tnAuxDataSampling anc;
    anc.set(tnAttributeKeys::lowered(L"auxtracktype"), 2);
    s.info.dataSamplings.push_back(anc);
    return s;
}

// An MCC line of a caption distribution packet with a CEA-608 pair and DTVCC
// bytes; the two hexadecimal digits after the packet are the ANC checksum.
std::string mccLine(const std::string& timecode, std::uint8_t first, std::uint8_t second) {
    CaptionDistributionPacket packet;
    packet.setFrameRate(TN_FR_25);
    packet.cc608Slot(0) = {true, CaptionDistributionPacket::kField1, first, second};
    packet.putDtvccBytes({0x03, 0x22, static_cast<std::uint8_t>(first & 0x7F), 0x41});
    const auto bytes = packet.serialize();
    static const char* const kDigits = "0123456789ABCDEF";
    std::string line = timecode + "\tT";
    const auto hex = [&line](std::uint8_t b) {
        line += kDigits[b >> 4];
        line += kDigits[b & 15];
    };
    hex(static_cast<std::uint8_t>(bytes.size()));
    for (const std::uint8_t b : bytes) hex(b);
    return line + "00\r\n";
}

// The captions' side-cars and set-ups, in a folder beside the written ones.
std::wstring captionAttributes(const Folder& written, bool mcc) {
    const fs::path& folder = written.native;
    const fs::path sidecars = folder.parent_path() / (folder.filename().string() + "-captions");
    fs::create_directories(sidecars);
    test::writeFile(sidecars / "clip.scc",
                    "Scenarist_SCC V1.0\r\n\r\n10:00:00:01\t9420 9420\r\n\r\n10:00:00:03\tc1c2 c180\r\n\r\n"
                    "10:00:00:06\t942f 942f\r\n\r\n");
    test::writeFile(sidecars / "clip.sc1", "Scenarist_SCC V1.0\r\n\r\n10:00:00:02\t1520 1520\r\n\r\n");
    test::writeFile(sidecars / "clip.mcc", "File Format=MacCaption_MCC V1.0\r\n\r\nTime Code Rate=25\r\n\r\n" +
                                               mccLine("10:00:00:02", 0x94, 0x20) + mccLine("10:00:00:05", 0xC1, 0xC2));
    std::string insert = "[SCC_Source_FOlders]\n";
    if (mcc) {
        insert += "CC_FIELD_1=none\nCC_FIELD_2=none\nDTV_DATA=" + sidecars.string() + "\n";
        insert +=
            "[ServiceDescriptors]\nsource=ini\n[ServiceDescriptor1]\ndigital_cc=true\nlanguage=eng\n"
            "service_number=1\n";
    } else {
        insert +=
            "CC_FIELD_1=" + sidecars.string() + "\nCC_FIELD_2=" + sidecars.string() + "\nCC_FIELD_2_match=\\1.sc1\n";
    }
    test::writeFile(sidecars / "insert.ini", insert);
    std::wstring attributes = L"MXF_SCC_INSERT=" + (sidecars / "insert.ini").wstring() + L";";
    if (!mcc) {
        test::writeFile(sidecars / "capture.ini", "[ClosedCaptions]\nField1CaptureFolder=" + folder.string() +
                                                      "\nField2CaptureFolder=" + folder.string() + "\n");
        attributes += L"SCC_CAPTURE=" + (sidecars / "capture.ini").wstring() + L";";
    }
    return attributes;
}

// ---- Judges -------------------------------------------------------------------

// What the outside tools must say of a written file.
struct Judge {
    // ffprobe: the format, then each stream's codec and packets, as
    // "format: codec packets, codec packets".
    const char* probe;
    // mediainfo: "General;%Format%|%Format_Profile%".
    const char* mediainfo;
    // The GStreamer demuxer that reads it to its end, if there is one.
    const char* gstreamer = nullptr;
    // Every stream decodes (the frames are whole pictures): ffprobe may look
    // into the frames, and ffmpeg decodes every stream without a word.
    bool decodes = true;
};

// The value of a line of ffprobe's flat output (key="value").
std::string flatValue(const std::string& line) {
    const auto quote = line.find('"');
    return quote == std::string::npos ? line : line.substr(quote + 1, line.size() - quote - 2);
}

std::string probed(const fs::path& file, bool decodes, std::string& errors) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    if (!decodes) argv.push_back("-nofind_stream_info");
    argv.insert(argv.end(), {"-count_packets", "-show_entries", "stream=codec_name,nb_read_packets:format=format_name",
                             "-of", "flat", file.string()});
    const auto run = test::run(argv);
    errors = run.err;
    if (run.exitCode != 0) return "exit " + std::to_string(run.exitCode);
    // Streams as the file lists them (not again under their program).
    std::string format;
    std::string streams;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("format.format_name=")) format = flatValue(line);
        if (!line.starts_with("streams.stream.")) continue;
        if (line.find(".codec_name=") != std::string::npos) streams += (streams.empty() ? " " : ", ") + flatValue(line);
        if (line.find(".nb_read_packets=") != std::string::npos) streams += " " + flatValue(line);
    }
    return format + ":" + streams;
}

void judge(const fs::path& file, const Judge& j) {
    std::string errors;
    EXPECT_EQ(probed(file, j.decodes, errors), j.probe) << "ffprobe";
    EXPECT_EQ(errors, "") << "ffprobe";
    if (j.decodes) {
        const auto decoded = test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0", "-f", "null", "-"});
        EXPECT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(decoded.err, "") << "ffmpeg's decoders";
    }
    const auto info = test::run({"mediainfo", "--Inform=General;%Format%|%Format_Profile%", file.string()});
    EXPECT_EQ(info.out, std::string(j.mediainfo) + "\n") << "mediainfo";
    if (j.gstreamer) {
        const auto read = test::gstDemux(file, j.gstreamer);
        EXPECT_TRUE(read.ok()) << j.gstreamer << "\n" << read.output;
    }
}

// ---- The table ----------------------------------------------------------------

struct WrittenFile {
    const char* name;
    const char* md5;
    Judge judge;
};

struct Row {
    const char* flavour;
    tnResult (*write)(const Folder& folder);
    std::vector<WrittenFile> files;
};

// MXF, with the captions that go into its ANC track.
const std::vector<Row> kMxfRows = {
    {"MXF OP1a plain",
     [](const Folder& f) { return writeThroughPlugin(dv25(), f, 0x80, L"MXF_CLOSED_HEADER=yes;"); },
     {{"clip.mxf", "425ec54bf847b1c0f2992779d20c4755", {"mxf: dvvideo 10, pcm_s16le 10", "MXF|OP-1a", "mxfdemux"}}}},
    // GStreamer's demuxer takes the one body stream that a package per track
    // names for the first package's alone.
    {"MXF OP1a spine",
     [](const Folder& f) { return writeThroughPlugin(dv25(), f, 0x80, L"MXF_PRESET=OP1A-SPINE;"); },
     {{"clip.mxf", "7972b4439dac1e070470c7645f23f7d5", {"mxf: dvvideo 10, pcm_s16le 10", "MXF|OP-1a"}}}},
    {"MXF OP1a XDCAM style",
     [](const Folder& f) { return writeThroughPlugin(xdcamHd(), f, 0x20000, L""); },
     {{"clip.mxf",
       "b178b931544772e0fdd89897896d63cb",
       {"mxf: mpeg2video 24, pcm_s24le 24, pcm_s24le 24", "MXF|OP-1a", "mxfdemux"}}}},
    {"MXF D-10",
     [](const Folder& f) { return writeThroughPlugin(imx50(), f, 0x40, L""); },
     {{"clip.mxf", "d20f4d0ad1f3179e62bbef63ee42f235", {"mxf: mpeg2video 10, pcm_s24le 10", "MXF|OP-1a", "mxfdemux"}}}},
    {"MXF AS-11 UK DPP",
     [](const Folder& f) { return writeThroughPlugin(withAs11Metadata(imx50()), f, 0x400000, L""); },
     {{"clip.mxf", "e420f374c2366866e4c00791709245f5", {"mxf: mpeg2video 10, pcm_s24le 10", "MXF|OP-1a", "mxfdemux"}}}},
    // Each file of the set holds one track; ffprobe lists the others unknown.
    {"MXF OP-Atom",
     [](const Folder& f) { return writeThroughPlugin(dv25(), f, 0x1, L""); },
     {{"clip.mxf",
       "9269d5194ef3b30f2955d9384cb9868d",
       {"mxf: dvvideo 10, unknown N/A, unknown N/A", "MXF|OP-Atom", "mxfdemux"}},
      {"clip_01.mxf",
       "64495bf176b8552239618442f7f49a61",
       {"mxf: unknown N/A, pcm_s16le 10, unknown N/A", "MXF|OP-Atom", "mxfdemux"}},
      {"clip_02.mxf",
       "ef4a3de18593cea196c5b68714004def",
       {"mxf: unknown N/A, unknown N/A, pcm_s16le 10", "MXF|OP-Atom", "mxfdemux"}}}},
    // Field 1 and 2 side-cars into the ANC track, captured again as SCC files.
    {"SCC captions inserted and captured",
     [](const Folder& f) { return writeThroughPlugin(withAncTrack(dv25()), f, 0x20000, captionAttributes(f, false)); },
     {{"clip.mxf",
       "073738edc9b4ba3b74bce32c4583d4f9",
       {"mxf: dvvideo 10, pcm_s16le 10, unknown 10", "MXF|OP-1a", "mxfdemux"}},
      {"clip.sc1", "886a0ab3dc62fc3f4590606ce7ca82bc", {"scc: eia_608 1", "SCC|", nullptr, false}},
      {"clip.scc", "6cfc3702c2b0051b2b7ef09ab55ce466", {"scc: eia_608 2", "SCC|", nullptr, false}}}},
    {"MCC captions inserted",
     [](const Folder& f) { return writeThroughPlugin(withAncTrack(dv25()), f, 0x20000, captionAttributes(f, true)); },
     {{"clip.mxf",
       "d7d2595faf9d4e77632e95a82276ce0c",
       {"mxf: dvvideo 10, pcm_s16le 10, unknown 10", "MXF|OP-1a", "mxfdemux"}}}},
};

// QuickTime and MP4, a movie per codec family. ffprobe does not know the
// JPEG 2000 sample entry ('_j2k').
const std::vector<Row> kMovieRows = {
    {"QuickTime DV",
     [](const Folder& f) { return writeThroughPlugin(dv25(), f, 0x2, L""); },
     {{"clip.mov",
       "75b552ce7f1bad63ae42d6daf3e3744e",
       {"mov,mp4,m4a,3gp,3g2,mj2: dvvideo 10, pcm_s16be 19, unknown 1", "MPEG-4|QuickTime", "qtdemux"}}}},
    {"QuickTime IMX",
     [](const Folder& f) { return writeThroughPlugin(imx50(), f, 0x2, L""); },
     {{"clip.mov",
       "1845de9a79d3fcc6b6ce49f48f980cae",
       {"mov,mp4,m4a,3gp,3g2,mj2: mpeg2video 10, pcm_s24be 19, unknown 1", "MPEG-4|QuickTime", "qtdemux"}}}},
    {"QuickTime XDCAM HD",
     [](const Folder& f) { return writeThroughPlugin(xdcamHd(2), f, 0x2, L"MOV_PRESET=XDCAM;"); },
     {{"clip.mov",
       "22e9cd9a3f44fdac3a35797899beb8ab",
       {"mov,mp4,m4a,3gp,3g2,mj2: mpeg2video 24, pcm_s24be 46, unknown 1", "MPEG-4|QuickTime", "qtdemux"}}}},
    {"MP4 H.264 and AAC",
     [](const Folder& f) { return writeThroughPlugin(h264(), f, 0x800000, L""); },
     {{"clip.mp4",
       "a6b6f5c9cee2283d8d408cabc6310dbb",
       {"mov,mp4,m4a,3gp,3g2,mj2: h264 7, aac 14, unknown 1", "MPEG-4|Base Media / Version 2", "qtdemux"}}}},
    {"QuickTime AVC-Intra",
     [](const Folder& f) { return writeThroughPlugin(avcIntra(), f, 0x2, L""); },
     {{"clip.mov",
       "8df4551f95496ec24e411bd4cbd9067b",
       {"mov,mp4,m4a,3gp,3g2,mj2: h264 4, pcm_s24be 8, unknown 1", "MPEG-4|QuickTime", "qtdemux", false}}}},
    {"QuickTime DNxHD",
     [](const Folder& f) { return writeThroughPlugin(dnxhd(), f, 0x2, L""); },
     {{"clip.mov",
       "99db3f1d3118808526caf9a6504aa7b5",
       {"mov,mp4,m4a,3gp,3g2,mj2: dnxhd 4, pcm_s16be 8, unknown 1", "MPEG-4|QuickTime", "qtdemux", false}}}},
    {"QuickTime ProRes",
     [](const Folder& f) { return writeThroughPlugin(prores(), f, 0x2, L""); },
     {{"clip.mov",
       "cae45584e6e729c457638e0a7cfb463b",
       {"mov,mp4,m4a,3gp,3g2,mj2: prores 4, pcm_s24be 8, unknown 1", "MPEG-4|QuickTime", "qtdemux", false}}}},
    {"QuickTime v210",
     [](const Folder& f) { return writeThroughPlugin(v210(), f, 0x2, L""); },
     {{"clip.mov",
       "0ff523a53bad2f88940fe72c56bdfc15",
       {"mov,mp4,m4a,3gp,3g2,mj2: v210 4, pcm_s16be 8, unknown 1", "MPEG-4|QuickTime", "qtdemux"}}}},
    {"QuickTime FFV1",
     [](const Folder& f) { return writeThroughPlugin(ffv1(), f, 0x2, L""); },
     {{"clip.mov",
       "100ce11d58ba42416655860efd119654",
       {"mov,mp4,m4a,3gp,3g2,mj2: ffv1 4, unknown 1", "MPEG-4|QuickTime", "qtdemux", false}}}},
    {"QuickTime JPEG 2000",
     [](const Folder& f) { return writeThroughPlugin(j2k(), f, 0x2, L""); },
     {{"clip.mov",
       "c31623f11c851e55f8e075a32ed68370",
       {"mov,mp4,m4a,3gp,3g2,mj2: unknown 4, pcm_s16be 8, unknown 1", "MPEG-4|QuickTime", "qtdemux", false}}}},
};

// GXF (GStreamer has no demuxer of its own for it), the MPEG streams, WAV,
// and raw essence with AIFF sound.
const std::vector<Row> kOtherRows = {
    {"GXF",
     [](const Folder& f) { return writeThroughPlugin(longGopSd(2), f, 0x80000, L""); },
     {{"clip.gxf",
       "c5efcfff02fc30db7f9ecd6be0175d45",
       {"gxf: mpeg2video 24, pcm_s16le 2, pcm_s16le 2, unknown 1", "GXF|"}}}},
    {"MPEG program stream",
     [](const Folder& f) { return writeThroughPlugin(withLayer2(longGopSd(2)), f, 0x800, L""); },
     {{"clip.mpg", "4981b8f52d66842fbcf8489420cea22a", {"mpeg: mpeg2video 24, mp2 40", "MPEG-PS|", "mpegpsdemux"}}}},
    {"MPEG transport stream",
     [](const Folder& f) { return writeThroughPlugin(withLayer2(imx50(4, 16)), f, 0x400, L""); },
     {{"clip.m2t",
       "7a8d066f53b3100dafa13d1bd5502c34",
       {"mpegts: mpeg2video 10, mp2 17, mp2 17", "MPEG-TS|", "tsdemux"}}}},
    {"WAV",
     [](const Folder& f) { return writeThroughPlugin(dv25(4), f, 0x2000, L""); },
     {{"clip.wav", "0923a1767b023e589b396b5a8a6ad789", {"wav: pcm_s16le 38", "Wave|", "wavparse"}}}},
    {"Raw essence and AIFF",
     [](const Folder& f) {
         return writeThroughPlugin(dv25(), f, 0x10000, L"AUDIO_FILE_LAYOUT=MONO;AUDIO_FILE_TYPE=AIFF;");
     },
     {{"clip.dv", "6f22cde42351693dab7158a0d2eca21b", {"dv: dvvideo 10", "DV|", "dvdemux"}},
      {"clip_01.aiff", "27442e5e77edb84f2762c441dddbcbc3", {"aiff: pcm_s16be 10", "AIFF|", "aiffparse"}},
      {"clip_02.aiff", "27d270efa3e09e12f9ce2cfee18474ac", {"aiff: pcm_s16be 10", "AIFF|", "aiffparse"}}}},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.flavour; }

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

// One flavour: written twice, the bytes alike, the row's MD5, the judges.
// The second write serves its frames as ranges of a file to a writer that
// copies frames file to file: those copies must give the same bytes.
class WrittenChecksums : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-inspect-1.0"); }
};

TEST_P(WrittenChecksums, WritesTheBytesOfItsRow) {
    ASSERT_TRUE(tn::fixedWrites()) << "HALVEX_TEST_FIXED_WRITES=1 must be set before any writer runs";
    const Row& row = GetParam();
    SCOPED_TRACE(row.flavour);
    const fs::path root = test::freshDir("checksums");
    std::vector<fs::path> folders;
    for (const char* run : {"first", "second"}) {
        ASSERT_TRUE(halvex::platform::setDriveMapping(L"M:", (root / run).wstring()));
        folders.push_back(root / run / row.flavour);
        fs::create_directories(folders.back());
        test::CapturedLog log;
        FakeReaderClip::rangeFramesFolder = run == std::string("second") ? root / "frames" : fs::path();
        fs::create_directories(root / "frames");
        const tnResult written = row.write({L"M:\\" + tnUtils::Strings::ToWide(row.flavour), folders.back()});
        FakeReaderClip::rangeFramesFolder.clear();
        ASSERT_EQ(written, TN_S_OK) << log.text();
    }
    std::vector<fs::path> expected;
    for (const WrittenFile& file : row.files) expected.emplace_back(file.name);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(filesIn(folders[0]), expected);
    ASSERT_EQ(filesIn(folders[1]), expected);
    for (const WrittenFile& file : row.files) {
        SCOPED_TRACE(file.name);
        const std::string bytes = test::readFile(folders[0] / file.name);
        EXPECT_TRUE(bytes == test::readFile(folders[1] / file.name)) << "two writes differ";
        EXPECT_EQ(qt_media::md5Of(bytes), file.md5) << row.flavour << ": " << file.name << " changed";
        judge(folders[0] / file.name, file.judge);
    }
}

// The flavour as a test name: its letters and digits.
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char c : std::string(info.param.flavour)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name;
}

// Three suites, which ctest runs side by side.
INSTANTIATE_TEST_SUITE_P(Mxf, WrittenChecksums, ::testing::ValuesIn(kMxfRows), rowName);
INSTANTIATE_TEST_SUITE_P(Movies, WrittenChecksums, ::testing::ValuesIn(kMovieRows), rowName);
INSTANTIATE_TEST_SUITE_P(Others, WrittenChecksums, ::testing::ValuesIn(kOtherRows), rowName);

}  // namespace

// The fixed writes are this program's whole purpose: on before any writer runs.
static const int kFixedWritesSet = ::setenv("HALVEX_TEST_FIXED_WRITES", "1", 0);
