#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "EssenceFiles.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"

namespace fs = std::filesystem;
using essence_test::pathOf;

namespace {

constexpr std::uint64_t kFileBytes = 200ULL * 1024 * 1024;
constexpr std::uint64_t kSeed = 42;

// Odd sizes: byte-sized calls, calls that fill the block exactly or overrun
// it, and calls larger than the largest write block and the largest disk read.
constexpr std::uint32_t kWriteSizes[] = {1, 4095, 65543, 700 * 1024, 3 * 1024 * 1024 + 1, 9 * 1024 * 1024 + 3};
constexpr std::uint32_t kReadSizes[] = {3, 4096, 40000, 300 * 1024, 1536 * 1024, 33 * 1024 * 1024 + 5};

bool sameFiles(const fs::path& a, const fs::path& b) {
    const auto result = halvex::test::run({"cmp", a.string(), b.string()});
    if (result.exitCode != 0) ADD_FAILURE() << "cmp: " << result.out << result.err;
    return result.exitCode == 0;
}

// Writes [begin, end) of the pattern into the file through an essence file
// whose buffer writes in the chunks of that tier.
void writeThroughEssence(const fs::path& file, std::uint64_t begin, std::uint64_t end, std::uint32_t kb) {
    tnEssenceFile essence(kb, tnEssence::kNoFileManager);
    essence.setPath(pathOf(file));
    ASSERT_EQ(begin == 0 ? essence.create() : essence.openReadWrite(), TN_S_OK);
    ASSERT_EQ(essence.seek(begin), TN_S_OK);
    std::vector<unsigned char> chunk(*std::max_element(std::begin(kWriteSizes), std::end(kWriteSizes)));
    std::uint64_t done = begin;
    for (std::size_t call = 0; done < end; ++call) {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kWriteSizes[call % std::size(kWriteSizes)], end - done));
        essence_test::fillPattern(done, chunk.data(), count, kSeed);
        ASSERT_EQ(essence.write(chunk.data(), count), TN_S_OK) << done;
        done += count;
    }
    EXPECT_EQ(essence.position(), end);
    ASSERT_EQ(essence.close(), TN_S_OK);
}

// Reads the file back through one essence file, the first half with the small
// read block and the second with the large one, into a plain copy.
void readThroughEssence(const fs::path& file, const fs::path& copy) {
    tnEssenceFile essence(0, tnEssence::kNoFileManager);
    essence.setPath(pathOf(file));
    ASSERT_EQ(essence.open(tnEssenceKindMxf), TN_S_OK);
    essence.setRecordState(tnEssence::kNotInRecord);
    using namespace halvex::platform;
    std::error_code error;
    const File out = openShared(copy, OpenMode{false, true, true, true, Creation::CreateAlways}, error);
    ASSERT_TRUE(out) << error.message();
    std::vector<unsigned char> chunk(*std::max_element(std::begin(kReadSizes), std::end(kReadSizes)));
    std::uint64_t done = 0;
    for (std::size_t call = 0; done < kFileBytes; ++call) {
        essence.setBufferMode(done < kFileBytes / 2 ? 1 : 2);
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(kReadSizes[call % std::size(kReadSizes)], kFileBytes - done));
        // Plain reads and unit reads take turns.
        std::uint32_t got = 0;
        if (call % 2 == 0) {
            ASSERT_EQ(essence.read(chunk.data(), count), TN_S_OK) << done;
            got = count;
        } else {
            std::uint32_t units = 0;
            ASSERT_EQ(essence.readFrame(3, 0, done, count, count, 0, 1, chunk.data(), &units, &got), TN_S_OK);
            ASSERT_EQ(got, count);
        }
        ASSERT_EQ(out.writeAt(done, chunk.data(), got, error), got);
        done += got;
    }
}

// A file written through essence files and their buffers is byte for byte the
// file written directly, and reading it back through them gives it again. Each
// write chunk tier writes a fifth of the file; the reads use both read modes.
TEST(EssenceFileRoundTrip, TwoHundredMegabytesAcrossTheChunkTiersAndReadModes) {
    ASSERT_TRUE(halvex::test::haveTool("cmp"));
    const fs::path dir = halvex::test::freshDir("roundtrip");
    const fs::path reference = dir / "reference.bin";
    const fs::path written = dir / "written.bin";
    const fs::path copy = dir / "copy.bin";
    essence_test::writePattern(reference, 0, kFileBytes, kSeed);

    constexpr std::uint32_t kTiers[] = {256, 512, 1024, 4096, 8192};
    const std::uint64_t part = kFileBytes / std::size(kTiers);
    for (std::size_t i = 0; i < std::size(kTiers); ++i) {
        SCOPED_TRACE(testing::Message() << kTiers[i] << " KB chunks");
        writeThroughEssence(written, i * part, (i + 1) * part, kTiers[i]);
    }
    EXPECT_TRUE(sameFiles(reference, written));
    readThroughEssence(written, copy);
    EXPECT_TRUE(sameFiles(reference, copy));
}

}  // namespace
