// The caption processors of an MXF output, driven frame by frame over ANC
// elements made here, with their INI files and side-cars in a fresh folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ANCCapture.h"
#include "ANCDecoder.h"
#include "CaptionDistributionPacket.h"
#include "QBRANCProcessor.h"
#include "SCCFile.h"
#include "TestSupport.h"
#include "TransferBuffer.h"
#include "tnTimecode.h"

namespace fs = std::filesystem;
using halvex::test::freshDir;
using halvex::test::writeFile;

namespace {

std::wstring wide(const fs::path& path) { return path.wstring(); }

// 90000 frames at 25 frames a second are one hour, so frame 0 is 01:00:00:00 and frame 1 is
// 01:00:00:01, the time of the one pair in Clip.scc. Changing the base moves every test frame away
// from its side-car entries.
tnTimecode frameTc(std::uint32_t frame) { return tnTimecode(90000 + frame, TN_FR_25); }

// A caption packet with its time code, sequence counter and one field-1 pair.
CaptionDistributionPacket sourcePacket(std::uint32_t frame, std::uint16_t sequence, std::uint8_t b1 = 0x94,
                                       std::uint8_t b2 = 0x2C) {
    // The default pair 0x94 0x2C shares its first byte with the side-car's 0x94 0x20, so the tests
    // that mix both sources have to look at the second byte to tell which one went in.
    CaptionDistributionPacket packet;
    packet.setTimecode(frameTc(frame));
    packet.cc608Slot(0) = {true, CaptionDistributionPacket::kField1, b1, b2};
    packet.header().sequenceCounter = sequence;
    return packet;
}

// An ANC element with one line 9 holding the packet (or a line without
// captions), as a writer hands the processor a frame.
TransferBuffer frameOf(const std::optional<CaptionDistributionPacket>& packet) {
    ANCLine line{ANCDecoder::kCaptionLine, ANCDecoder::kWrapVanc, ANCLine::kCoding8BitLuma, 0, {}};
    // A packet with other identifiers comes first, so a caption packet has to be found by its DID
    // and SDID and not by its place in the line. It also keeps the line present when there are no
    // captions.
    ANCPacket other;
    other.did = 0x41;
    other.sdid = 0x05;
    other.setData({1, 2, 3});
    line.packets.push_back(other);
    if (packet) {
        ANCPacket carried;
        carried.did = CaptionDistributionPacket::kDid;
        carried.sdid = CaptionDistributionPacket::kSdid;
        carried.setData(packet->serialize());
        line.packets.push_back(carried);
    }
    ANCDecoder element;
    element.replaceLine(line);
    TransferBuffer frame(64, 0);
    element.encode(frame);
    return frame;
}

// The bytes are copied, so a snapshot taken before processFrame still holds the old content when
// the buffer is rewritten in place.
std::vector<std::uint8_t> bytesOf(const TransferBuffer& frame) { return {frame.data(), frame.data() + frame.length()}; }

// The caption packet a processed frame carries, or none.
std::optional<CaptionDistributionPacket> packetOf(const TransferBuffer& frame) {
    // The frame is decoded anew from its bytes, so the tests see what was really written and not
    // what the processor holds in memory.
    const auto line = ANCDecoder(frame).findCaptionLine();
    if (!line) return std::nullopt;
    for (const ANCPacket& p : line->packets) {
        if (p.did != CaptionDistributionPacket::kDid || p.sdid != CaptionDistributionPacket::kSdid) continue;
        CaptionDistributionPacket packet;
        // A packet that fails to parse is recorded as a failure but still returned, because the
        // expectation does not end the function. An ASSERT could not stand here, as it needs a
        // function returning void.
        EXPECT_TRUE(packet.parse(p.data, p.dataCount));
        return packet;
    }
    return std::nullopt;
}

// The first field-1 entry counts, whether or not it is marked valid. Without one the result is a
// default entry, whose bytes read as 0, 0 in the side-car test below.
CaptionDistributionPacket::CcEntry field1Of(const CaptionDistributionPacket& packet) {
    for (const auto& entry : packet.ccData()) {
        if (entry.type == CaptionDistributionPacket::kField1) return entry;
    }
    return {};
}

class CaptionProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = freshDir("captions");
        fs::create_directories(m_dir / "scc");
        // The side-car has a single pair, at frame 1. Frames 0, 2 and later therefore show what
        // the processor does when the side-car has nothing for a frame. Its name matches the movie
        // name Clip.mxf that configured() passes on.
        writeFile(m_dir / "scc" / "Clip.scc", "Scenarist_SCC V1.0\r\n\r\n01:00:00:01\t9420\r\n");
    }

    // Each call overwrites the same insert.ini, so a test that needs two configurations must have
    // the first processor configured before it writes the second text.
    std::wstring ini(const std::string& text) {
        writeFile(m_dir / "insert.ini", text);
        return wide(m_dir / "insert.ini");
    }
    std::string sccFolder() const { return (m_dir / "scc").string(); }

    std::shared_ptr<QBRANCProcessor> configured(const std::string& text) {
        auto processor = std::make_shared<QBRANCProcessor>();
        // An expectation is used since an ASSERT does not compile in a function that returns a
        // value. A failed configuration is reported, and the test goes on with the processor as it
        // is.
        EXPECT_EQ(processor->configure(ini(text), TN_FR_25, L"Clip.mxf"), 0);
        return processor;
    }

    fs::path m_dir;
};

constexpr char kNoSources[] =
    "[SCC_Source_FOlders]\nCC_FIELD_1=none\nCC_FIELD_2=none\nDTV_DATA=none\n[ServiceDescriptors]\nsource=mxf\n";

}  // namespace

// Nothing to insert: packets pass unchanged until a frame has none; it gets a
// blanked copy of the last, and from then on every packet is renumbered.
TEST_F(CaptionProcessorTest, WithoutSourcesAFrameWithoutPacketGetsTheHeldOneBlanked) {
    auto processor = configured(kNoSources);
    std::vector<std::uint16_t> sequences;
    for (std::uint32_t frame = 0; frame < 5; ++frame) {
        std::optional<CaptionDistributionPacket> in;
        // Frame 2 is the gap. The packets around it carry 101 and 103, which leaves exactly 102
        // for the inserted one.
        if (frame != 2) in = sourcePacket(frame, static_cast<std::uint16_t>(100 + frame));
        TransferBuffer buffer = frameOf(in);
        const auto before = bytesOf(buffer);
        ASSERT_EQ(processor->processFrame(frameTc(frame), buffer), 0);
        // Up to the gap the whole buffer must match byte for byte. From frame 2 on only the
        // sequence counter, the pair and the time code are checked, as the packets are rewritten
        // from there.
        if (frame < 2) {
            EXPECT_EQ(bytesOf(buffer), before) << frame;
        }
        const auto out = packetOf(buffer);
        ASSERT_TRUE(out) << frame;
        sequences.push_back(out->header().sequenceCounter);
        const auto pair = field1Of(*out);
        // 0x80 is a zero byte with its odd parity bit set, the CEA-608 null. The held packet of
        // frame 1 had 0x94 here, so this shows that the copy does not repeat its caption command.
        EXPECT_EQ(pair.byte1, frame == 2 ? 0x80 : 0x94) << frame;
        EXPECT_EQ(out->timecode().toFrames(), frameTc(frame).toFrames());
    }
    // The inserted packet continues from 101 with 102, and the renumbered packets follow as 103
    // and 104, so a reader of the counter sees no jump at the gap.
    EXPECT_EQ(sequences, (std::vector<std::uint16_t>{100, 101, 102, 103, 104}));
}

// No earlier frame has supplied a packet to hold, so there is nothing to copy into this one and
// the bytes must not change.
TEST_F(CaptionProcessorTest, WithoutSourcesOrPacketsTheFramesStayAsTheyAre) {
    auto processor = configured(kNoSources);
    TransferBuffer buffer = frameOf(std::nullopt);
    const auto before = bytesOf(buffer);
    ASSERT_EQ(processor->processFrame(frameTc(0), buffer), 0);
    EXPECT_EQ(bytesOf(buffer), before);
}

// A field-1 side-car creates packets in frames without any, numbered from
// 1235; field 2 alone creates none.
TEST_F(CaptionProcessorTest, AFieldOneSidecarMakesPacketsNumberedFrom1235) {
    struct Case {
        const char* field1;
        const char* field2;
        bool packets;
    } cases[] = {{"scc", "none", true}, {"none", "scc", false}};
    for (const Case& c : cases) {
        // The words in the case table are turned into INI values here: "scc" becomes the folder
        // path and "none" switches the field off. Comparing with a std::string compares the text,
        // where two char pointers would compare addresses.
        auto processor = configured(std::string("[SCC_Source_FOlders]\nCC_FIELD_1=") +
                                    (c.field1 == std::string("scc") ? sccFolder() : "none") +
                                    "\nCC_FIELD_2=" + (c.field2 == std::string("scc") ? sccFolder() : "none") + "\n");
        for (std::uint32_t frame = 0; frame < 3; ++frame) {
            TransferBuffer buffer = frameOf(std::nullopt);
            ASSERT_EQ(processor->processFrame(frameTc(frame), buffer), 0);
            const auto out = packetOf(buffer);
            // The assertion covers both directions: the first case must have a packet in each of
            // the three frames, and the second must have none in any. It ends the test before a
            // missing packet could be read.
            ASSERT_EQ(out.has_value(), c.packets) << c.field1;
            if (!out) continue;
            EXPECT_EQ(out->header().sequenceCounter, 1235 + frame);
            EXPECT_EQ(out->frameRate(), TN_FR_25);
            // A new packet has no cc_data until a pair goes in; the next
            // frame's copy has its pairs blanked.
            const std::uint8_t expected[3][2] = {{0, 0}, {0x94, 0x20}, {0x80, 0x80}};
            // Frame 1 gets the 9420 of Clip.scc. Frame 2 has no side-car pair and shows 0x80 0x80,
            // so the command of frame 1 is not sent twice.
            const auto pair = field1Of(*out);
            EXPECT_EQ(out->header().ccdataPresent, frame != 0);
            EXPECT_EQ(pair.byte1, expected[frame][0]) << frame;
            EXPECT_EQ(pair.byte2, expected[frame][1]) << frame;
        }
    }
}

// In overwrite mode a frame without a side-car pair loses its own; in merge
// mode it keeps it. Either way the side-car's pair goes in where it has one.
TEST_F(CaptionProcessorTest, OverwriteBlanksFieldOneWhereTheSidecarHasNoPair) {
    // The frame 0 bytes are where the modes differ, since the side-car has no pair there. An empty
    // mode counts as merge. An unknown word sets no field-1 bit at all, and the frame then keeps
    // its own pair as in merge.
    struct Case {
        const char* mode;
        std::uint32_t bits;
        std::uint8_t frame0[2];
    } cases[] = {{"overwrite", QBRANCProcessor::kField1Overwrite, {0x80, 0x80}},
                 {"merge", QBRANCProcessor::kField1Merge, {0x94, 0x2C}},
                 {"", QBRANCProcessor::kField1Merge, {0x94, 0x2C}},
                 {"other", 0, {0x94, 0x2C}}};
    for (const Case& c : cases) {
        auto processor = configured("[SCC_Source_FOlders]\nCC_FIELD_1=" + sccFolder() + "\nCC_FIELD_1_mode=" + c.mode +
                                    "\nCC_FIELD_2=none\n");
        // The INI text names no mode for field 2 or DTVCC, so both merge bits are expected in each
        // case beside the field-1 bits under test.
        EXPECT_EQ(processor->mode(), c.bits | QBRANCProcessor::kField2Merge | QBRANCProcessor::kDtvMerge) << c.mode;
        // Frame 1 is the same for all modes: the side-car's 0x94 0x20 replaces the 0x94 0x2C that
        // the frame brought along.
        const std::uint8_t expected[2][2] = {{c.frame0[0], c.frame0[1]}, {0x94, 0x20}};
        for (std::uint32_t frame = 0; frame < 2; ++frame) {
            TransferBuffer buffer = frameOf(sourcePacket(frame, 7));
            ASSERT_EQ(processor->processFrame(frameTc(frame), buffer), 0);
            const auto pair = field1Of(packetOf(buffer).value());
            EXPECT_EQ(pair.byte1, expected[frame][0]) << c.mode << " frame " << frame;
            EXPECT_EQ(pair.byte2, expected[frame][1]) << c.mode << " frame " << frame;
        }
    }
}

TEST_F(CaptionProcessorTest, ThreeIniDescriptorsGoOnePerFrame) {
    auto processor = configured(
        "[SCC_Source_FOlders]\nCC_FIELD_1=none\nCC_FIELD_2=none\n[ServiceDescriptors]\nsource=INI\n"
        "[ServiceDescriptor1]\ndigital_cc=false\nservice_number=1\nlanguage=eng\nline21_field=1\n"
        "[ServiceDescriptor2]\ndigital_cc=true\nservice_number=2\nlanguage=fra\neasy_reader=true\n"
        "[ServiceDescriptor3]\ndigital_cc=true\nservice_number=40\nwide_aspect_ratio=false\n"
        "[ServiceDescriptor5]\ndigital_cc=true\nservice_number=5\n");
    const auto& services = processor->serviceDescriptors();
    // Descriptor 5 is in the text but must not be loaded, because reading stops at the first
    // missing number. The assertion is fatal since the lines below index up to services[2].
    ASSERT_EQ(services.size(), 3u);  // the gap at 4 ends the list
    EXPECT_EQ(services[0].language[0], 'e');
    EXPECT_EQ(services[0].line21Field, 1);
    EXPECT_EQ(services[1].easyReader, 1);
    // Descriptor 2 does not mention wide_aspect_ratio and still reads 1, so the default is on.
    // Descriptor 3 switches it off explicitly.
    EXPECT_EQ(services[1].wideAspectRatio, 1);
    EXPECT_EQ(services[2].wideAspectRatio, 0);
    EXPECT_EQ(services[2].csnSize, 0);
    // With no language key the code stays zero and is not filled with some default language.
    EXPECT_EQ(services[2].language[0], 0);

    // The descriptors go round in order, so frame 3 is back at service 0. Start marks the first of
    // a round and complete the last, here the third. Change is set on the very first packet and
    // not when the same list starts again in frame 3.
    struct Expected {
        std::size_t service;
        bool start, complete, change;
    } expected[] = {{0, true, false, true}, {1, false, false, false}, {2, false, true, false}, {0, true, false, false}};
    for (std::uint32_t frame = 0; frame < 4; ++frame) {
        // Descriptors alone do not change a packet: frames without one get
        // the processor's own, which always changes.
        TransferBuffer buffer = frameOf(std::nullopt);
        ASSERT_EQ(processor->processFrame(frameTc(frame), buffer), 0);
        const auto out = packetOf(buffer).value();
        const Expected& e = expected[frame];
        ASSERT_EQ(out.serviceInfo().services.size(), 1u);
        EXPECT_EQ(out.serviceInfo().services[0].captionServiceNumber, services[e.service].captionServiceNumber);
        // The flags are held twice, in the packet header and in the service information section.
        // Both copies are compared, since a reader may look at either.
        EXPECT_TRUE(out.header().svcinfoPresent);
        EXPECT_EQ(out.header().svcInfoStart, e.start) << frame;
        EXPECT_EQ(out.header().svcInfoComplete, e.complete) << frame;
        EXPECT_EQ(out.header().svcInfoChange, e.change) << frame;
        EXPECT_EQ(out.serviceInfo().start, e.start) << frame;
        EXPECT_EQ(out.serviceInfo().complete, e.complete) << frame;
        EXPECT_EQ(out.serviceInfo().change, e.change) << frame;
    }
}

TEST_F(CaptionProcessorTest, AStaleTimeCodeIsReplacedAndABrokenPacketFailsTheFrame) {
    auto processor = configured(kNoSources);
    // The packet claims frame 3 while it is processed as frame 8. The time code given to
    // processFrame wins.
    TransferBuffer stale = frameOf(sourcePacket(3, 1));
    ASSERT_EQ(processor->processFrame(frameTc(8), stale), 0);
    EXPECT_EQ(packetOf(stale)->timecode().toFrames(), frameTc(8).toFrames());

    std::vector<std::uint8_t> cut = sourcePacket(0, 1).serialize();
    // Six bytes are too few for a whole packet, yet the ANC packet around them is well formed. The
    // failure therefore comes from parsing the caption data and not from decoding the element. The
    // line is built by hand as frameOf takes only complete packets.
    cut.resize(6);
    ANCLine line{ANCDecoder::kCaptionLine, ANCDecoder::kWrapVanc, ANCLine::kCoding8BitLuma, 0, {}};
    ANCPacket carried;
    carried.did = CaptionDistributionPacket::kDid;
    carried.sdid = CaptionDistributionPacket::kSdid;
    carried.setData(cut);
    line.packets.push_back(carried);
    ANCDecoder element;
    element.replaceLine(line);
    TransferBuffer broken(64, 0);
    element.encode(broken);
    const auto before = bytesOf(broken);
    EXPECT_EQ(processor->processFrame(frameTc(9), broken), kCaptionLoadError);
    // A failing frame is left as it came in, so the caller still holds the original bytes after
    // the error.
    EXPECT_EQ(bytesOf(broken), before);
}

// DTVCC data of an MCC side-car goes in after the frame's two CEA-608
// entries; a packet then holding more than the 31 entries it can count
// fails the frame and leaves it as it was, instead of dropping captions.
TEST_F(CaptionProcessorTest, DtvccDataBeyondWhatAPacketCountsFailsTheFrame) {
    // With two CEA-608 entries in the frame, 29 DTVCC entries make 31 and just fit, while 30 make
    // 32 and do not.
    const struct {
        std::size_t dtvccEntries;
        tnResult result;
    } cases[] = {{29, 0}, {30, kCaptionLoadError}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dtvccEntries);
        CaptionDistributionPacket source;
        source.setFrameRate(TN_FR_25);
        std::vector<std::uint8_t> dtvcc;
        // Each entry carries two bytes, the first counting up. A dropped, doubled or reordered
        // entry would show in the comparison at the end.
        for (std::size_t i = 0; i < c.dtvccEntries; ++i)
            dtvcc.insert(dtvcc.end(), {static_cast<std::uint8_t>(i), 0x41});
        source.putDtvccBytes(dtvcc);
        // The side-car line is the time code, a tab, T in place of the packet's two identifiers,
        // the data count in hex, the packet bytes and a closing byte.
        std::string line = "01:00:00:00\tT" + fmt::format("{:02X}", source.serialize().size());
        for (std::uint8_t b : source.serialize()) line += fmt::format("{:02X}", b);
        fs::create_directories(m_dir / "mcc");
        writeFile(m_dir / "mcc" / "Clip.mcc",
                  "File Format=MacCaption_MCC V1.0\r\n\nTime Code Rate=25\r\n\r\n" + line + "00\r\n");
        auto processor = configured(
            "[SCC_Source_FOlders]\nCC_FIELD_1=none\nCC_FIELD_2=none\nDTV_DATA=" + (m_dir / "mcc").string() + "\n");

        CaptionDistributionPacket carried = sourcePacket(0, 7);
        // The second pair, for field 2, uses up another entry. With field 1 alone, 30 DTVCC
        // entries would still fit and the second case would not fail.
        carried.cc608Slot(1) = {true, CaptionDistributionPacket::kField2, 0x15, 0x20};
        TransferBuffer buffer = frameOf(carried);
        const auto before = bytesOf(buffer);
        ASSERT_EQ(processor->processFrame(frameTc(0), buffer), c.result);
        if (c.result != 0) {
            EXPECT_EQ(bytesOf(buffer), before);
            continue;
        }
        std::vector<std::uint8_t> written;
        ASSERT_TRUE(packetOf(buffer).value().dtvccBytes(written));
        // All 58 bytes of the 29 entries must come back in order, which also shows that the
        // CEA-608 pairs are not mixed into the DTVCC data.
        EXPECT_EQ(written, dtvcc);
    }
}

TEST_F(CaptionProcessorTest, ConfigurationErrors) {
    // A missing CC_FIELD_1, an empty value or an unusable combination is a configuration error. A
    // folder that exists but holds no matching side-car is a load error. DTV_DATA may be left out,
    // as other tests do, but an empty value is refused. Descriptors from mcc are refused when
    // DTV_DATA is none.
    struct Case {
        std::string text;
        tnResult result;
    } cases[] = {
        {"[SCC_Source_FOlders]\nCC_FIELD_2=none\n", kCaptionConfigError},
        {"[SCC_Source_FOlders]\nCC_FIELD_1=none\nCC_FIELD_2=\n", kCaptionConfigError},
        {"[SCC_Source_FOlders]\nCC_FIELD_1=none\nCC_FIELD_2=none\nDTV_DATA=\n", kCaptionConfigError},
        {"[SCC_Source_FOlders]\nCC_FIELD_1=none\nCC_FIELD_2=none\n[ServiceDescriptors]\nsource=\n",
         kCaptionConfigError},
        {"[SCC_Source_FOlders]\nCC_FIELD_1=none\nCC_FIELD_2=none\nDTV_DATA=none\n[ServiceDescriptors]\nsource=mcc\n",
         kCaptionConfigError},
        {"[SCC_Source_FOlders]\nCC_FIELD_1=none\nCC_FIELD_2=none\nDTV_DATA=" + (m_dir / "empty").string() + "\n",
         kCaptionLoadError},
        {"[SCC_Source_FOlders]\nCC_FIELD_1=" + (m_dir / "empty").string() + "\nCC_FIELD_2=none\n", kCaptionLoadError},
    };
    fs::create_directories(m_dir / "empty");
    for (const Case& c : cases) {
        std::shared_ptr<ANCDataPostProcessor> processor;
        EXPECT_EQ(createCaptionInsertProcessor(ini(c.text), TN_FR_25, L"Clip.mxf", processor), c.result) << c.text;
        // On failure the output pointer stays empty, so a caller cannot go on with a
        // half-configured processor.
        EXPECT_FALSE(processor) << c.text;
    }
    // The same call with a valid text must succeed. Without this check a function that fails every
    // time would pass part of the loop above.
    std::shared_ptr<ANCDataPostProcessor> processor;
    EXPECT_EQ(createCaptionInsertProcessor(ini(kNoSources), TN_FR_25, L"Clip.mxf", processor), 0);
    EXPECT_TRUE(processor);
}

// Captions inserted from the side-car, captured again into .scc and .sc1.
TEST_F(CaptionProcessorTest, CaptureWritesBothFieldsBesideEachOther) {
    // Field 2 has its pair at frame 2, one frame after field 1, so a capture that mixes up fields
    // or times is noticed.
    writeFile(m_dir / "scc" / "Clip.sc2", "Scenarist_SCC V1.0\r\n\r\n01:00:00:02\t1520\r\n");
    // The match value in the INI is \1.sc2, where \1 stands for the movie's name without
    // extension. Field 2 thus reads Clip.sc2 from the same folder in which field 1 finds Clip.scc.
    auto insert = configured("[SCC_Source_FOlders]\nCC_FIELD_1=" + sccFolder() + "\nCC_FIELD_2=" + sccFolder() +
                             "\nCC_FIELD_2_match=\\1.sc2\n");
    fs::create_directories(m_dir / "out1");
    fs::create_directories(m_dir / "out2");
    // One folder is given without a trailing slash and the other with one. Both forms must lead to
    // a file inside the folder.
    writeFile(m_dir / "capture.ini", "[ClosedCaptions]\nField1CaptureFolder=" + (m_dir / "out1").string() +
                                         "\nField2CaptureFolder=" + (m_dir / "out2").string() + "/\n");
    std::shared_ptr<ANCDataPostProcessor> capture;
    ASSERT_EQ(createCaptionCapture(wide(m_dir / "capture.ini"), L"../x/Clip.mxf", capture), 0);
    for (std::uint32_t frame = 0; frame < 4; ++frame) {
        TransferBuffer buffer = frameOf(std::nullopt);
        ASSERT_EQ(insert->processFrame(frameTc(frame), buffer), 0);
        const auto before = bytesOf(buffer);
        ASSERT_EQ(capture->processFrame(frameTc(frame), buffer), 0);
        // Capturing reads the frame and must not alter it, as the same buffer goes on to be
        // written.
        EXPECT_EQ(bytesOf(buffer), before);
    }
    // The files are looked at after finish, once the capture has ended.
    EXPECT_EQ(capture->finish(0), 0);

    // The movie's separators and dots are made legal: both files stay in
    // their folders.
    const fs::path field1 = m_dir / "out1" / "..-x-Clip.scc";
    const fs::path field2 = m_dir / "out2" / "..-x-Clip.sc1";
    ASSERT_TRUE(fs::exists(field1));
    ASSERT_TRUE(fs::exists(field2));
    SCCFile one;
    SCCFile two;
    ASSERT_TRUE(one.load(wide(field1), TN_FR_25));
    ASSERT_TRUE(two.load(wide(field2), TN_FR_25));
    std::uint8_t b1 = 0;
    std::uint8_t b2 = 0;
    ASSERT_TRUE(one.pairAt(frameTc(1), b1, b2));
    EXPECT_EQ(b1, 0x94);
    EXPECT_EQ(b2, 0x20);
    ASSERT_TRUE(two.pairAt(frameTc(2), b1, b2));
    EXPECT_EQ(b1, 0x15);
    EXPECT_EQ(b2, 0x20);
}

// A missing folder for either field fails the whole configuration. Naming no folder at all is
// accepted and still yields a capture object, so a caller need not treat that case apart.
TEST_F(CaptionProcessorTest, ABadCaptureFolderFailsTheConfiguration) {
    struct Case {
        std::string text;
        tnResult result;
    } cases[] = {
        {"[ClosedCaptions]\nField1CaptureFolder=" + (m_dir / "missing").string() + "\n", TN_E_FAIL},
        {"[ClosedCaptions]\nField2CaptureFolder=" + (m_dir / "missing").string() + "\n", TN_E_FAIL},
        {"[ClosedCaptions]\n", 0},
    };
    for (const Case& c : cases) {
        writeFile(m_dir / "capture.ini", c.text);
        std::shared_ptr<ANCDataPostProcessor> capture;
        EXPECT_EQ(createCaptionCapture(wide(m_dir / "capture.ini"), L"Clip.mxf", capture), c.result) << c.text;
        EXPECT_EQ(capture != nullptr, c.result == 0);
    }
}
