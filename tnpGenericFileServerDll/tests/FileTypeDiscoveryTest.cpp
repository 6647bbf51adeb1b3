/*
 * Checks how a source is sorted into kinds such as MXF, QuickTime, transport stream or plain
 * essence files. Helpers build the opening bytes of each container; the parameterised test writes
 * them to a fresh folder and passes the path to discover with a read buffer. Two plain tests cover
 * missing files, sources settled by their parameters, and the QuickTime decision on a few bytes in
 * memory.
 */
#include <gtest/gtest.h>

#include <string>

#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFileBuffer.h"
#include "tnFileTypeDiscovery.h"
#include "tnGraphicAssetItem.h"

namespace {

using Kind = tnFileTypeDiscovery::SourceKind;

// Builds a string from byte values so that zeros inside a signature survive; a C literal without a
// length would end at its first zero.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

const std::string kPartitionKey =
    bytes({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00});

// The size field covers header, major brand, version and brands, but not the 64 zeros of padding:
// isom with four brands gives 8 + 4 + 4 + 16 = 32. Just the low byte is written, so the atom must
// stay below 256 bytes.
std::string ftyp(const std::string& major, const std::string& brands) {
    const std::string body = major + std::string("\0\0\0\0", 4) + brands;
    const std::size_t size = 8 + body.size();
    return bytes({0, 0, 0, static_cast<int>(size)}) + "ftyp" + body + std::string(64, '\0');
}

// Three packets of 188 bytes, with the sync byte 0x47 at offsets 0, 188 and 376.
std::string transportStream() {
    std::string packets(188 * 3, '\xFF');
    for (int n = 0; n < 3; ++n) packets[188 * n] = 0x47;
    return packets;
}

// The name is also the file's name on disk, so its extension is part of the input.
struct DiscoveryCase {
    const char* name;
    std::string content;
    Kind kind;
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, TellsTheKindFromExtensionAndContent) {
    const DiscoveryCase& c = GetParam();
    const auto dir = halvex::test::freshDir("discover");
    halvex::test::writeFile(dir / c.name, c.content);
    const tnFileTypeDiscovery::Buffers buffers{std::make_shared<tnEssenceFileBuffer>(0)};
    const tn::Path path(tnUtils::Strings::ToWide((dir / c.name).string()), tn::Path::eFile);
    EXPECT_EQ(tnFileTypeDiscovery::discover(path, buffers), c.kind);
}

// A partition key at offset 65521 is still found, one at 65522 is not. Content beats the extension
// for mxf.mov, while in other.mp4 neither the extension nor the compatible brand isom outweighs
// the major brand 3gp4. Cases are named by index because gtest allows no dots in a name.
INSTANTIATE_TEST_SUITE_P(
    FileTypeDiscovery, Discovery,
    ::testing::Values(DiscoveryCase{"clip.mxf", std::string(100, '\0') + kPartitionKey, Kind::kMxf},
                      DiscoveryCase{"mxf.mov", kPartitionKey + std::string(100, '\0'), Kind::kMxf},  // .mov holding MXF
                      DiscoveryCase{"late.mxf", std::string(65522, '\0') + kPartitionKey,
                                    Kind::kEssenceFiles},  // run-in too long
                      DiscoveryCase{"edge.mxf", std::string(65521, '\0') + kPartitionKey, Kind::kMxf},
                      DiscoveryCase{"clip.mov", bytes({0, 0, 0, 8}) + "wide" + std::string(32, '\0'), Kind::kQuickTime},
                      DiscoveryCase{"clip.mp4", ftyp("isom", "isomiso2avc1mp41"), Kind::kQuickTime},
                      DiscoveryCase{"brand.bin", ftyp("M4V ", "M4V mp42isom"), Kind::kQuickTime},
                      DiscoveryCase{"other.mp4", ftyp("3gp4", "3gp4isom"), Kind::kEssenceFiles},
                      DiscoveryCase{"clip.m2t", transportStream(), Kind::kTransportStream},
                      DiscoveryCase{"program", bytes({0, 0, 1, 0xBA}) + std::string(100, '\0'), Kind::kProgramStream},
                      DiscoveryCase{"clip.hr", bytes({0, 0, 1, 0xBA}) + std::string(12, '\0'), Kind::kProgramStream},
                      DiscoveryCase{"clip.gxf", bytes({0, 0, 0, 0, 1, 0xBC}) + std::string(10, '\0'), Kind::kGxf},
                      DiscoveryCase{"clip.dv", std::string(200, 'x'), Kind::kEssenceFiles}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(FileTypeDiscovery, UnreadableFilesAndSourcesOfTheirOwnKind) {
    const tnFileTypeDiscovery::Buffers buffers{std::make_shared<tnEssenceFileBuffer>(0)};
    EXPECT_EQ(tnFileTypeDiscovery::discover(tn::Path(L"/no/such/clip.mov", tn::Path::eFile), buffers),
              Kind::kUnreadable);
    EXPECT_EQ(tnFileTypeDiscovery::discover(tn::Path(L"/no/such/clip.mov", tn::Path::eFile), {}), Kind::kUnreadable);

    SrvrParam raw;
    // This bit settles the kind by itself; no path is set.
    raw.videoWrapper = 0x10000;
    EXPECT_EQ(tnFileTypeDiscovery::sourceKind(raw, buffers), Kind::kEssenceFiles);
    tnGraphicAssetItem graphic;
    SrvrParam still;
    // The parameters point at graphic, so the later change to rawEssence counts without setting it
    // again.
    still.m_assetItem = &graphic;
    EXPECT_EQ(tnFileTypeDiscovery::sourceKind(still, buffers), Kind::kGraphic);
    graphic.rawEssence = true;
    EXPECT_EQ(tnFileTypeDiscovery::sourceKind(still, buffers), Kind::kEssenceFiles);
}

TEST(FileTypeDiscovery, QuickTimeHeadDecidesOrAsksForTheAtom) {
    std::uint32_t more = 0;
    const std::string head = ftyp("isom", "");
    const auto* data = reinterpret_cast<const std::uint8_t*>(head.data());
    // The major brand isom doesn't settle it, so the atom is asked for: its size field says 8 + 8
    // = 16.
    EXPECT_EQ(tnFileTypeDiscovery::quickTimeHead({data, 16}, more), tnFileTypeDiscovery::QuickTimeAnswer::kNeedAtom);
    EXPECT_EQ(more, 16u);
    const std::string qt = bytes({0, 0, 0, 20}) + "ftypqt  " + std::string(8, '\0');
    // The major brand qt is enough, though 16 of the atom's 20 bytes are passed.
    EXPECT_EQ(tnFileTypeDiscovery::quickTimeHead({reinterpret_cast<const std::uint8_t*>(qt.data()), 16}, more),
              tnFileTypeDiscovery::QuickTimeAnswer::kYes);
    // Four bytes end before the atom type, which gives a plain no, not a request for more.
    EXPECT_EQ(tnFileTypeDiscovery::quickTimeHead({data, 4}, more), tnFileTypeDiscovery::QuickTimeAnswer::kNo);
}

}  // namespace
