// The byte layouts of the GXF packets as the writer makes them and as the
// reader takes them apart.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "StringUtilities.h"
#include "tnGXFPackets.h"

namespace {

// Compares serialised packets with expected bytes at fixed offsets, then feeds such bytes, or
// hand-made ones, to the parsing side. A serialised packet starts with a 16-byte header, so
// offsets into it begin at 16 and parsePayload() gets the span behind the header. A packet is
// filled first, then updateLength() fixes its size, and only then is it serialised. Field locator
// tables and UMF data are little-endian and read with le32(); the UMF size ahead of that data and
// the media header's numbers are big-endian and read with be32().
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// The first byte is widened before its shift by 24, since a value of 0x80 or more would otherwise
// reach the sign bit of int. The smaller shifts fit an int as they are.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

TEST(GxfPackets, HeaderAlwaysWritesTheLeaderAndKeepsTheTrailer) {
    tnGxfPacketHeader header = tnGxfPacketHeader::make(gxf::kTypeMedia, 0x01020304);
    // Both fields get values that must not reach the output: the expected bytes still start with
    // 0, 0, 0, 0, 1 and hold four zeros after the length.
    header.leader = 7;
    header.reserved = 0xFFFFFFFF;
    std::uint8_t bytes[16];
    header.serialise(bytes);
    const std::uint8_t expected[16] = {0, 0, 0, 0, 1, 0xBF, 1, 2, 3, 4, 0, 0, 0, 0, 0xE1, 0xE2};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
    // fromBytes() takes the 11 bytes behind the five-byte leader, so the caller has to step over
    // the leader itself.
    const tnGxfPacketHeader back = tnGxfPacketHeader::fromBytes(std::span<const std::uint8_t, 11>(bytes + 5, 11));
    EXPECT_EQ(back.type, 0xBF);
    EXPECT_EQ(back.length, 0x01020304u);
    EXPECT_EQ(gxfPacketKind(back.type), gxf::kKindMedia);
    EXPECT_EQ(gxfPacketKind(0x00), gxf::kKindUnknown);
}

struct TrackTypeCase {
    std::uint16_t word;
    std::uint8_t code;
    std::uint8_t trackId;
    const char* name;
};

TEST(GxfPackets, TrackTypeWordsDecode) {
    // The high byte of the word is the type and the low byte the track id. A plain type gains 128:
    // 0x0C01 has type 12, which becomes 140, with id 1. An unrecognised type gives code 0 but
    // still keeps its id, as 0x14C0 does with 0xC0.
    const TrackTypeCase cases[] = {
        {0x14C0, 0, 0xC0, "MEDIA_UNKNOWN"},  // plain type 20 is not recognised
        {0x94C0, 148, 0xC0, "MPEG_HD"},      // the code itself is
        {0x0C01, 140, 0x01, "MPEG625"},      // plain type 12
        {0x0903, 137, 0x03, "PCM_24"},      {0x8800, 136, 0x00, "TC625"},       {0x98C5, 152, 0xC5, "TC_HD"},
        {0x1200, 0, 0x00, "MEDIA_UNKNOWN"},  // Dolby E and ancillary data are written only
        {0x9500, 0, 0x00, "MEDIA_UNKNOWN"}, {0x9200, 0, 0x00, "MEDIA_UNKNOWN"},
    };
    for (const auto& c : cases) {
        const gxfTrackType type = gxfTrackTypeFromCode(c.word);
        EXPECT_EQ(type.code, c.code) << std::hex << c.word;
        EXPECT_EQ(type.trackId, c.trackId) << std::hex << c.word;
        EXPECT_STREQ(type.name, c.name) << std::hex << c.word;
    }
}

TEST(GxfPackets, TextItemAndItsFit) {
    const strDataItem item(0x4C, "ab");
    std::uint8_t out[8] = {};
    // On the way in this is the room in the buffer, after a success the bytes written. It is
    // therefore set again before each further call.
    std::uint32_t bytes = sizeof out;
    ASSERT_EQ(item.serialise(out, bytes), 0);
    EXPECT_EQ(bytes, 5u);
    // Tag, length, text and a closing zero. The length counts the zero, so "ab" has length 3 and
    // the item takes 2 + 3 = 5 bytes.
    const std::uint8_t expected[5] = {0x4C, 3, 'a', 'b', 0};
    EXPECT_EQ(0, std::memcmp(out, expected, 5));
    bytes = 4;
    EXPECT_EQ(item.serialise(out, bytes), gxf::kBufferMismatch);
    bytes = 3;
    EXPECT_EQ(uint32DataItem(0x4E, 8).serialise(out, bytes), gxf::kBufferMismatch);
    bytes = 3;
    EXPECT_EQ(dataItem(1, 0).serialise(out, bytes), gxf::kBufferMismatch);
    bytes = 4;
    EXPECT_EQ(dataItem(1, 0).serialise(out, bytes), 0);
}

mapPacket makeMap(const std::string& name) {
    mapPacket map;
    map.material.setName(name);
    map.material.lastField = 1200;
    auto track = std::make_unique<trackData>(gxf::kCodePcm24, 1, name + ".A0");
    track->addItem(std::make_unique<uint32DataItem>(0x4E, 8));
    const std::uint8_t zeros[8] = {};
    track->addItem(std::make_unique<binaryDataItem>(0x4D, zeros));
    map.tracks.tracks.push_back(std::move(track));
    // Has to follow the last change to the name and the tracks. A test that alters the map
    // afterwards must call it again.
    map.updateLength();
    return map;
}

TEST(GxfPackets, MapOfALongNameIsPaddedAndReadsBack) {
    const std::string name(200, 'n');
    mapPacket map = makeMap(name);
    // The name item takes 200 + 3 bytes for its tag, length, text and zero; the section's other
    // items take 46. The section's marker and its own length word are not counted.
    EXPECT_EQ(map.material.sectionLength(), 249);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(map.serialise(bytes), 0);
    ASSERT_EQ(bytes.size(), map.header().length);
    EXPECT_EQ(bytes.size() % 16, 0u);
    const std::size_t payload = 16;
    EXPECT_EQ(bytes[payload] << 8 | bytes[payload + 1], 0xE0FF);
    EXPECT_EQ(bytes[payload + 2] << 8 | bytes[payload + 3], 249);
    EXPECT_EQ(bytes[payload + 4], 0x40);
    EXPECT_EQ(bytes[payload + 5], 201);
    // t = L + 4 with L = (203 + 3) + 6 + 10
    const std::size_t tracks = payload + 4 + 249;
    // The name with ".A0" has 203 characters and takes 206 bytes, the number item 6 and the binary
    // item 10, together 222. The entry's type, id and length word add 4. The section's own length
    // word is not included.
    EXPECT_EQ(bytes[tracks] << 8 | bytes[tracks + 1], 226);
    // This comes to 16 + 4 + 249 + 2 + 226 = 497. The next multiple of 16 is 512, so fill bytes of
    // 0xFF follow the last track.
    const std::size_t end = tracks + 2 + 226;
    ASSERT_LT(end, bytes.size());
    for (std::size_t i = end; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xFF) << i;

    // The reading side gets its type and length from the header, which is not part of the span
    // passed to parsePayload().
    mapPacket back(tnGxfPacketHeader::make(gxf::kTypeMap, map.header().length));
    ASSERT_EQ(back.parsePayload(std::span(bytes).subspan(16)), 0);
    EXPECT_EQ(back.material.name(), name);
    EXPECT_EQ(back.material.lastField, 1200u);
    ASSERT_EQ(back.tracks.tracks.size(), 1u);
    EXPECT_EQ(back.tracks.tracks[0]->code, gxf::kCodePcm24);
    EXPECT_EQ(back.tracks.tracks[0]->trackNumber, 1);
    EXPECT_EQ(back.tracks.tracks[0]->name, name + ".A0");
}

TEST(GxfPackets, MapAlreadyOnASixteenByteBoundaryHasNoFill) {
    // m = n + 49, t = 0: m + 6 is a multiple of 16 for n = 9.
    mapPacket map;
    map.material.setName("123456789");
    // The material section is 9 + 49 = 58 bytes. With its marker and length word (4) and the empty
    // track section's length word (2) the payload is exactly 64.
    map.updateLength();
    EXPECT_EQ(map.payloadSize(), 64u);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(map.serialise(bytes), 0);
    EXPECT_EQ(bytes[16 + 2 + 58 + 0], 0x00);  // the track section's length word, no 0xFF after it
    EXPECT_EQ(bytes.size(), 80u);
}

TEST(GxfPackets, MapWithoutLengthIsUninitialised) {
    mapPacket map;
    // The byte put in beforehand shows that serialise() empties the output even when it fails.
    std::vector<std::uint8_t> bytes{1};
    EXPECT_EQ(map.serialise(bytes), gxf::kUninitialisedPacket);
    EXPECT_TRUE(bytes.empty());
}

TEST(GxfPackets, TrackNamesAreCutSoTheEntryLengthFitsItsByte) {
    // With ".A0" the track name has 257 characters, more than a one-byte length can hold together
    // with the other two items.
    mapPacket map = makeMap(std::string(254, 'x'));
    ASSERT_EQ(map.tracks.tracks[0]->dataLength(), 255);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(map.serialise(bytes), 0);
    mapPacket back(map.header());
    ASSERT_EQ(back.parsePayload(std::span(bytes).subspan(16)), 0);
    // Of the 255 bytes, 3 go to the name item's tag, length and zero and 16 to the number and
    // binary items (6 + 10), which leaves 236 characters. The items behind the name are kept
    // whole; the name gives way.
    EXPECT_EQ(back.tracks.tracks[0]->name.size(), 255u - 3 - 16);
}

std::vector<std::uint8_t> materialSection(std::initializer_list<std::uint8_t> items) {
    // The section length is written into its low byte only, so the items passed in may take at
    // most 255 bytes.
    std::vector<std::uint8_t> bytes{0xE0, 0xFF, 0, static_cast<std::uint8_t>(items.size())};
    bytes.insert(bytes.end(), items);
    bytes.insert(bytes.end(), {0, 0});  // no tracks
    return bytes;
}

TEST(GxfPackets, MaterialItemsOfUnknownTagsAreSkippedByTheirLength) {
    // Tag 0x30 is skipped by its length of 3, which puts the reader on 0x42. That item's bytes 0,
    // 0, 1, 0 are big-endian, hence 256, and the name follows.
    const auto payload = materialSection({0x30, 3, 9, 9, 9, 0x42, 4, 0, 0, 1, 0, 0x40, 3, 'h', 'i', 0});
    mapPacket map(tnGxfPacketHeader::make(gxf::kTypeMap));
    ASSERT_EQ(map.parsePayload(payload), 0);
    EXPECT_EQ(map.material.lastField, 256u);
    EXPECT_EQ(map.material.name(), "hi");
}

TEST(GxfPackets, NumberItemsTakeFourBytesWhateverTheirLengthSays) {
    // 0x4E claims 2 bytes but four are taken; the 0x4C after them is still found.
    const std::vector<std::uint8_t> payload{0xE0, 0xFF, 0, 0, 0, 16,   0x8A, 0xC2, 0,   12, 0x4E,
                                            2,    0,    0, 0, 8, 0x4C, 3,    'a',  '1', 0,  0};
    mapPacket map(tnGxfPacketHeader::make(gxf::kTypeMap));
    // The entry is 12 bytes long: 6 for the number item as it is really taken, 5 for the name item
    // and one zero. Stepping by the claimed length of 2 would land on the number's last two bytes,
    // 0 and 8, instead of on 0x4C.
    ASSERT_EQ(map.parsePayload(payload), 0);
    ASSERT_EQ(map.tracks.tracks.size(), 1u);
    const auto& track = *map.tracks.tracks[0];
    EXPECT_EQ(track.code, gxf::kCodePcm16);
    EXPECT_EQ(track.trackNumber, 2);
    EXPECT_EQ(track.name, "a1");
    // item() gives null for a tag the track lacks, so this check has to stop the test before the
    // cast below. The cast itself is unchecked and relies on 0x4E being held as a uint32DataItem.
    ASSERT_NE(track.item(0x4E), nullptr);
    EXPECT_EQ(static_cast<const uint32DataItem*>(track.item(0x4E))->value(), 8u);
}

TEST(GxfPackets, SectionLengthsBeyondThePayloadAreRefused) {
    // In turn: 4096 bytes claimed with 2 left, an item of 9 bytes in a section of 2, an entry of
    // 256 bytes in a section of 8, and a payload that ends inside the section marker.
    const std::vector<std::vector<std::uint8_t>> payloads = {
        {0xE0, 0xFF, 0x10, 0x00, 0x40, 3},                       // material section longer than the payload
        {0xE0, 0xFF, 0, 2, 0x40, 9},                             // item longer than its section
        {0xE0, 0xFF, 0, 0, 0x00, 0x08, 0x8A, 0xC1, 0x01, 0x00},  // track entry longer than its section
        {0xE0},
    };
    for (const auto& payload : payloads) {
        mapPacket map(tnGxfPacketHeader::make(gxf::kTypeMap));
        EXPECT_EQ(map.parsePayload(payload), gxf::kReadFailed);
    }
}

TEST(GxfPackets, FieldLocatorTableOf2500Frames) {
    fltPacket flt;
    // 2500 frames are 5000 fields. At 4 fields an entry that would make 1250 entries, more than
    // the 1000 the table has room for (8 + 4 * 1000 = 4008 bytes); at 6 fields it makes 833.
    for (std::uint64_t i = 0; i < 2500; ++i) flt.offsets.push_back(i * 4096 + 100);
    flt.updateLength();
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(flt.serialise(bytes), 0);
    ASSERT_EQ(bytes.size(), 16u + 4008);
    EXPECT_EQ(le32(bytes, 16), 6u);
    EXPECT_EQ(le32(bytes, 20), 833u);
    EXPECT_EQ(le32(bytes, 24), 0u);
    // An entry stands for three frames and holds the offset in units of 1024 bytes, rounded down.
    // For k = 1 that is frame 3 at 12388, so 12. Entry 0 comes on top of the count, so 834 values
    // are written and the last one, k = 833, points at frame 2499.
    for (std::uint32_t k = 1; k <= 833; ++k) ASSERT_EQ(le32(bytes, 24 + 4 * k), (3 * k * 4096 + 100) / 1024) << k;
    const std::size_t rest = 16 + 8 + 4 * 834;
    EXPECT_EQ(bytes.size() - rest, 664u);
    for (std::size_t i = rest; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;

    fltPacket back(flt.header());
    ASSERT_EQ(back.parsePayload(std::span(bytes).subspan(16)), 0);
    EXPECT_EQ(back.fieldsPerEntry, 6u);
    EXPECT_EQ(back.entryCount, 833u);
}

TEST(GxfPackets, FieldLocatorTablesOfFewFramesAndNone) {
    for (std::uint64_t frames : {0, 1, 1000, 1001}) {
        fltPacket flt;
        for (std::uint64_t i = 0; i < frames; ++i) flt.offsets.push_back(i * 2048);
        flt.updateLength();
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(flt.serialise(bytes), 0) << frames;
        // 1000 frames are 2000 fields and still fit at 2 fields an entry. One frame more makes
        // 2002, which forces the step to 4 and the count down to 500, the odd half entry being
        // dropped.
        const std::uint32_t e = frames <= 1000 ? 2 : 4;
        EXPECT_EQ(le32(bytes, 16), e) << frames;
        EXPECT_EQ(le32(bytes, 20), 2 * frames / e) << frames;
        // With one frame or none there is no second frame whose offset entry 1 could be compared
        // with.
        if (frames > 1) {
            EXPECT_EQ(le32(bytes, 28), e / 2 * 2048u / 1024) << frames;
        }
    }
}

TEST(GxfPackets, FieldLocatorTableCountsBeyondItsPayloadAreRefused) {
    std::vector<std::uint8_t> payload(4008, 0);
    // The two bytes make a count of 65535 entries, while this payload has room for 1000.
    payload[4] = 0xFF;
    payload[5] = 0xFF;
    fltPacket flt(tnGxfPacketHeader::make(gxf::kTypeFlt));
    EXPECT_EQ(flt.parsePayload(payload), gxf::kReadFailed);
}

// The start timecode of a time-code track's 0x4D item, in each writer's form.
TEST(GxfPackets, MapStartTimecodeInEachForm) {
    struct Case {
        const char* what;
        std::array<std::uint8_t, 8> item;
        EFrameRate rate;
        std::uint32_t fieldsPerFrame;
        std::uint32_t h, m, s, f;
    };
    // The binary form counts fields, so 8 is frame 4 at two fields a frame. Bit 0x20 of its hours
    // byte is the drop flag: 0x37 is 0x20 plus 23. In the BCD form the top bit of the hours byte
    // is set and has to be masked off too: 0x92 is hour 12, 0xA1 is hour 1. With a digit per byte
    // the units come first, so 9, 1 is frame 19.
    const Case cases[] = {
        {"ffmpeg at 25: fields, seconds, minutes, hours", {8, 3, 2, 1, 0, 0, 0, 0}, TN_FR_25, 2, 1, 2, 3, 4},
        {"ffmpeg at 25, ten hours", {0, 0, 0, 10, 0, 0, 0, 0}, TN_FR_25, 2, 10, 0, 0, 0},
        {"ffmpeg at 29.97 with the drop flag", {8, 3, 2, 0x21, 0, 0, 0, 0}, TN_FR_29_97, 2, 1, 2, 3, 4},
        {"ffmpeg at 29.97, last frame of the day", {58, 59, 59, 0x37, 0, 0, 0, 0}, TN_FR_29_97, 2, 23, 59, 59, 29},
        {"ffmpeg at 29.97, a non-drop label", {0, 0, 2, 1, 0, 0, 0, 0}, TN_FR_29_97, 2, 1, 2, 0, 0},
        {"one field per frame", {4, 3, 2, 1, 0, 0, 0, 0}, TN_FR_50, 1, 1, 2, 3, 4},
        {"older writers' BCD at 25", {0x24, 0x56, 0x34, 0x92, 0, 0, 0, 0}, TN_FR_25, 2, 12, 34, 56, 24},
        {"older writers' BCD at 25, ten hours", {0, 0, 0, 0x90, 0, 0, 0, 0}, TN_FR_25, 2, 10, 0, 0, 0},
        {"older writers' BCD at 29.97", {0x04, 0x03, 0x02, 0xA1, 0, 0, 0, 0}, TN_FR_29_97, 2, 1, 2, 3, 4},
        {"digit per byte", {4, 0, 3, 0, 2, 0, 1, 0}, TN_FR_25, 2, 1, 2, 3, 4},
        {"digit per byte, twenty hours", {9, 1, 9, 5, 9, 5, 0, 2}, TN_FR_25, 2, 20, 59, 59, 19},
        // Digits of a start below one minute always read as a whole binary
        // value too (here 00:00:12:18); the binary one is what writers use.
        {"both readings whole", {8, 1, 2, 1, 0, 0, 0, 0}, TN_FR_29_97, 2, 1, 2, 1, 4},
    };
    for (const Case& c : cases) {
        const tnTimecode tc = gxf::mapStartTimecode(c.item, c.rate, c.fieldsPerFrame);
        EXPECT_EQ(tc.hours(), c.h) << c.what;
        EXPECT_EQ(tc.minutes(), c.m) << c.what;
        EXPECT_EQ(tc.seconds(), c.s) << c.what;
        EXPECT_EQ(tc.frames(), c.f) << c.what;
        EXPECT_EQ(tc.rate(), c.rate) << c.what;
    }
}

// The bytes ffmpeg writes for these timecodes, and read back as written.
TEST(GxfPackets, BinaryTimecodeKeepsTheHoursApartFromTheDropFlag) {
    struct Case {
        tnTimecode tc;
        std::uint32_t value;
    };
    // The bytes from the top are hours, minutes, seconds and fields. 10:11:12:13 at 25 gives 0A 0B
    // 0C and 2 * 13 = 0x1A. At 29.97 the hours also carry 0x20, so 23 (0x17) becomes 0x37. Hour 21
    // at 25 is 0x15, without that bit.
    const Case cases[] = {
        {tnTimecode(10, 11, 12, 13, TN_FR_25), 0x0A0B0C1A},
        {tnTimecode(21, 11, 12, 13, TN_FR_25), 0x150B0C1A},
        {tnTimecode(10, 11, 12, 14, TN_FR_29_97), 0x2A0B0C1C},
        {tnTimecode(23, 59, 59, 29, TN_FR_29_97), 0x373B3B3A},
    };
    for (const Case& c : cases) {
        const std::uint32_t value = gxf::binaryTimecode(c.tc);
        EXPECT_EQ(value, c.value) << tnUtils::Strings::ToNarrow(c.tc.toText());
        // The item stores the value with its lowest byte first, so the fields lead and the hours
        // come last, the order mapStartTimecode() expects.
        const std::array<std::uint8_t, 8> item{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                               static_cast<std::uint8_t>(value >> 16),
                                               static_cast<std::uint8_t>(value >> 24)};
        EXPECT_EQ(gxf::mapStartTimecode(item, c.tc.rate(), 2).toText(), c.tc.toText());
    }
}

TEST(GxfPackets, TimecodePacketOfThreeFrames) {
    mediaPacket packet;
    packet.code = gxf::kCodeTc625;
    packet.trackNumber = 5;
    packet.fieldNumber = 0;
    packet.timelineField = 0;
    // Six fields: three frames of two fields each.
    packet.fieldInformation = 6;
    packet.updateLength();
    const auto data = gxf::timecodeData(tnTimecode(10, 59, 59, 24, TN_FR_25), 3);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(packet.serialiseWith(data, bytes), 0);
    ASSERT_EQ(bytes.size(), 16u + 16 + 4096);
    // The packet holds the plain type, the code less 128: 136 becomes 8.
    EXPECT_EQ(bytes[16], 8);
    EXPECT_EQ(bytes[17], 5);
    EXPECT_EQ(be32(bytes, 16 + 6), 6u);
    const std::uint8_t* d = bytes.data() + 32;
    // Units before tens, from frames up to hours: 24 is 4, 2 and hour 10 is 0, 1.
    const std::uint8_t first[8] = {4, 2, 9, 5, 9, 5, 0, 1};
    EXPECT_EQ(0, std::memcmp(d, first, 8));
    // The second field repeats its frame's digits but has 0x08 added to the tens of seconds, which
    // are 5 here.
    EXPECT_EQ(d[8 + 3], 5 | 0x08);
    // The second frame rolls over to 11:00:00:00.
    const std::uint8_t second[8] = {0, 0, 0, 0, 0, 0, 1, 1};
    EXPECT_EQ(0, std::memcmp(d + 16, second, 8));
    // A field takes 8 bytes, so three frames end at 48 and the rest of the area up to 4032 stays
    // zero. The byte there has six bits set, as many as there are fields in use.
    for (std::size_t i = 6 * 8; i < 504 * 8; ++i) ASSERT_EQ(d[i], 0) << i;
    EXPECT_EQ(d[4032], 0x3F);
    for (std::size_t i = 4033; i < 4096; ++i) ASSERT_EQ(d[i], 0) << i;
    EXPECT_EQ(gxf::digitsToBcd(std::span<const std::uint8_t, 8>(d, 8)), 0x10595924u);
}

TEST(GxfPackets, MediaHeaderRoundTrip) {
    mediaPacket packet;
    packet.code = gxf::kCodeMpeg625;
    packet.fieldNumber = 20;
    packet.timelineField = 20;
    packet.fieldInformation = 0x01000000 | 10004;
    packet.updateLength();
    EXPECT_EQ(packet.header().length, 16u + 16 + 10004);
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> frame(10001, 0x55);
    ASSERT_EQ(packet.serialiseWith(frame, bytes), 0);
    EXPECT_EQ(bytes[16], 12);
    EXPECT_EQ(bytes[30], 0);
    EXPECT_EQ(bytes[31], 1);
    // The 10001 data bytes end four bytes before the end of the packet, and three zeros fill it up
    // to the 10004 announced in the field information.
    EXPECT_EQ(bytes[bytes.size() - 4], 0x55);
    EXPECT_EQ(bytes[bytes.size() - 3], 0);
    // The cursor covers just the 16-byte media header. frameNumber is not set above; parsing
    // derives it from the field number, 20 / 2 = 10.
    tn::ByteCursor cursor(std::span<const std::uint8_t>(bytes).subspan(16, 16), gxf::kReadFailed);
    mediaPacket back;
    back.parseMediaHeader(cursor);
    EXPECT_EQ(back.code, gxf::kCodeMpeg625);
    EXPECT_EQ(back.fieldNumber, 20u);
    EXPECT_EQ(back.frameNumber, 10u);
    EXPECT_EQ(back.fieldInformation, 0x01000000u | 10004);
}

umfPacket makeUmf(std::size_t descriptions) {
    umfPacket umf;
    umf.mapLength = 160;
    umf.fieldCount = 200000;
    umf.materialFlags = 0x08A88000;
    umf.startTimecode = tnTimecode(1, 0, 0, 0, TN_FR_25);
    umf.fileTime = gxf::fileTimeFromUnix(0);
    for (std::size_t i = 0; i < descriptions; ++i) {
        tnGxfMediaDescription d;
        // The first description is time code, the second video and the others PCM, so the tests
        // below can rely on this order.
        d.code = i == 0 ? gxf::kCodeTc625 : i == 1 ? gxf::kCodeMpeg625 : gxf::kCodePcm16;
        d.trackNumber = static_cast<std::uint8_t>(i);
        d.name = "clip";
        umf.descriptions.push_back(d);
    }
    umf.updateLength();
    return umf;
}

TEST(GxfPackets, UmfOfFiveDescriptions) {
    umfPacket umf = makeUmf(5);
    // The UMF data is 928 bytes: 104 of fixed head, 5 * 4 of track entries, 5 * 160 of
    // descriptions and 4 more. The leading byte and the four-byte size make 933, and three zeros
    // fill the payload to 936.
    EXPECT_EQ(umf.umfDataSize(false), 933u);
    EXPECT_EQ(umf.payloadSize(), 936u);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(umf.serialise(bytes), 0);
    ASSERT_EQ(bytes.size(), 16u + 936);
    EXPECT_EQ(bytes[16], 3);
    EXPECT_EQ(be32(bytes, 17), 928u);
    // The UMF data starts behind the packet header (16), one leading byte and the size (4).
    const std::size_t u = 21;
    EXPECT_EQ(le32(bytes, u), 928u);
    EXPECT_EQ(le32(bytes, u + 8), 5u);
    // The descriptions begin behind the head and the track entries: 104 + 4 * 5 = 124.
    EXPECT_EQ(le32(bytes, u + 24), 124u);
    EXPECT_EQ(le32(bytes, u + 52), 200000u);
    EXPECT_EQ(le32(bytes, u + 68), 0x01000000u);
    EXPECT_EQ(le32(bytes, u + 72), 0x02062800u);  // 01:00:00:00 + 100000 frames = 02:06:40:00
    EXPECT_EQ(le32(bytes, u + 76), 0xD53E8000u);  // FILETIME of the Unix epoch
    EXPECT_EQ(le32(bytes, u + 80), 0x019DB1DEu);
    EXPECT_EQ(le32(bytes, u + 88), 0x019DB1DEu);
    EXPECT_EQ(bytes[u + 96], 3);
    EXPECT_EQ(bytes[u + 104], '0');
    EXPECT_EQ(bytes[u + 105], 'T');
    EXPECT_EQ(bytes[u + 109], 'M');
    EXPECT_EQ(bytes[u + 113], 'A');
    // The second description: past the head, five entries of 4 bytes and one description of 160.
    const std::size_t d1 = u + 104 + 20 + 160;
    EXPECT_EQ(bytes[d1] | bytes[d1 + 1] << 8, 160);
    EXPECT_EQ(le32(bytes, d1 + 8), 200000u);
    EXPECT_EQ(le32(bytes, d1 + 112), 4u);
    for (std::size_t i = 16 + 933; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0);
}

TEST(GxfPackets, UmfWithAnUnknownCodeFails) {
    umfPacket umf = makeUmf(3);
    umf.descriptions[2].code = 0x70;
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(umf.serialise(bytes), gxf::kUnexpectedMediaType);
    // Shorter than the 160 bytes a description takes, so even one with a known code is refused.
    std::uint8_t small[100];
    EXPECT_EQ(umf.descriptions[0].serialise(small, sizeof small, 0), gxf::kBufferMismatch);
}

// The reader's view of UMF data laid out audio, time code, video.
std::vector<std::uint8_t> umfData(std::uint16_t audio, std::uint32_t fields) {
    const std::uint32_t n = audio + 2u;
    // Sized as the head of 104, an entry of 4 and a description of 160 for each track, and 4 bytes
    // at the end. n counts the audio tracks plus one time-code and one video track.
    std::vector<std::uint8_t> data(108 + 164 * n, 0);
    data[96] = static_cast<std::uint8_t>(audio);
    data[98] = 1;
    data[102] = 1;
    for (std::uint32_t i = 0; i < n; ++i) data[104 + 4 * i + 2] = 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t* d = data.data() + 104 + 4 * n + 160 * i;
        d[0] = 160;
        for (int b = 0; b < 4; ++b) d[8 + b] = static_cast<std::uint8_t>(fields >> (8 * b));
        d[16] = 20;  // mark in: field 20
    }
    return data;
}

TEST(GxfPackets, UmfViewReadsWholeFieldCounts) {
    const tnGxfUmfView view = tnGxfUmfView::parse(umfData(2, 200000));
    ASSERT_EQ(view.audioTracks.size(), 2u);
    ASSERT_EQ(view.videoTracks.size(), 1u);
    EXPECT_EQ(view.timecodeTracks, 1u);
    // 200000 fields do not fit in 16 bits, so a reader using just the low half would fail here.
    // The view counts in frames, half the fields; in the same way the mark in at field 20 becomes
    // 10.
    EXPECT_EQ(view.audioTracks[1][0].length, 100000u);
    EXPECT_EQ(view.videoTracks[0][0].length, 100000u);
    EXPECT_EQ(view.videoTracks[0][0].start, 10u);
}

TEST(GxfPackets, UmfViewNeverReadsOutsideItsData) {
    auto bad = umfData(2, 100);
    bad[96] = 200;  // more audio tracks than entries and descriptions
    EXPECT_THROW(tnGxfUmfView::parse(bad), tnException);
    auto zero = umfData(1, 100);
    zero[104 + 12] = 0;  // a description of length 0
    zero[104 + 13] = 0;
    zero[104 + 4 * 3 + 0] = 0;
    EXPECT_THROW(tnGxfUmfView::parse(zero), tnException);
    // 50 bytes end inside the fixed head, before the track counts at 96.
    EXPECT_THROW(tnGxfUmfView::parse(std::vector<std::uint8_t>(50, 0)), tnException);
}

}  // namespace
