/*
 * Tests how CheckSum chooses byte ranges by level and file size, and the MD5 digests taken over
 * them. The range table is checked on numbers alone; the digest tests write files of seeded random
 * bytes and compare the result with md5sum, Python's hashlib, a known digest or a second CheckSum
 * call. The failure tests tell errors apart by exception type, code and message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "CheckSum.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using halvex::test::run;
constexpr std::uint64_t kMiB = 0x100000;

// The system's form of a local file: separators turned.
tn::Path systemPathOf(const fs::path& file) {
    std::wstring text = tnUtils::Strings::ToWide(file.string());
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return tn::Path::file(text);
}

// Seeded with the size, so one size gives the same bytes in every run. The last 8-byte word is cut
// to what is left: 100 bytes take 12 words and 4 bytes of a thirteenth.
fs::path randomFile(const std::string& name, std::uint64_t size) {
    const fs::path file = halvex::test::freshDir("sum") / name;
    std::string bytes(size, '\0');
    std::mt19937_64 random(size);
    for (std::uint64_t at = 0; at < size; at += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + at, &word, std::min<std::uint64_t>(8, size - at));
    }
    halvex::test::writeFile(file, bytes);
    return file;
}

// python3's MD5 of the file's bytes in the ranges, one after the other.
std::string pythonMd5(const fs::path& file, const std::string& ranges) {
    const auto result = run({"python3", "-c",
                             "import hashlib,sys\n"
                             "h=hashlib.md5()\n"
                             "f=open(sys.argv[1],'rb')\n"
                             "for r in sys.argv[2].split():\n"
                             "  o,n=map(int,r.split(':'))\n"
                             "  f.seek(o); h.update(f.read(n))\n"
                             "print(h.hexdigest())",
                             file.string(), ranges});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // An MD5 has 32 hex digits; the cut drops the line break that print adds.
    return result.out.substr(0, 32);
}

}  // namespace

TEST(CheckSumRanges, LevelAndSizeChooseTheRanges) {
    using R = CheckSum::ByteRange;
    // The middle sample starts at size / 2 - 512 KiB, so 10 MiB gives 4.5 MiB. At 3 MiB + 1 it
    // runs from exactly 1 MiB to 2 MiB, which leaves the one byte at offset 2 MiB outside the
    // samples. Levels 3 and -1 are expected to sample as level 1 does.
    const struct {
        std::int32_t level;
        std::uint64_t size;
        CheckSum::RangeList expected;
    } cases[] = {
        {2, 10 * kMiB, {R{0, 10 * kMiB}}},
        {2, 0, {R{0, 0}}},
        {1, 0, {R{0, 0}}},
        {1, 3 * kMiB - 1, {R{0, 3 * kMiB - 1}}},
        // At exactly 3 MiB the samples touch and cover the file.
        {1, 3 * kMiB, {R{0, kMiB}, R{kMiB, kMiB}, R{2 * kMiB, kMiB}}},
        {1, 10 * kMiB, {R{0, kMiB}, R{4 * kMiB + kMiB / 2, kMiB}, R{9 * kMiB, kMiB}}},
        // An odd size: the middle sample starts at the integer half.
        {1, 3 * kMiB + 1, {R{0, kMiB}, R{(3 * kMiB + 1) / 2 - kMiB / 2, kMiB}, R{2 * kMiB + 1, kMiB}}},
        {3, 10 * kMiB, {R{0, kMiB}, R{4 * kMiB + kMiB / 2, kMiB}, R{9 * kMiB, kMiB}}},
        {-1, 10 * kMiB, {R{0, kMiB}, R{4 * kMiB + kMiB / 2, kMiB}, R{9 * kMiB, kMiB}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckSum::RangesForLevel(c.level, c.size), c.expected) << "level " << c.level << ", " << c.size;
    }
}

TEST(CheckSumRanges, LevelZeroIsRefusedBeforeTheFileIsOpened) {
    const fs::path file = randomFile("a.bin", 100);
    try {
        CheckSum::Calculate(systemPathOf(file), 0);
        // FAIL records the failure and returns from the test; it throws nothing, so the handler
        // below cannot swallow it.
        FAIL() << "level 0 accepted";
    } catch (const CheckSum::tnCheckSumException& e) {
        EXPECT_EQ(e.code(), TN_E_CHECKSUM);
        EXPECT_EQ(e.message(), L"Invalid check sum level");
    }
    // A missing file fails on its size first, whatever the level.
    const auto missing = systemPathOf(file.parent_path() / "missing.bin");
    for (const std::int32_t level : {0, 1, 2}) {
        try {
            CheckSum::Calculate(missing, level);
            FAIL() << "a missing file hashed at level " << level;
        } catch (const CheckSum::tnCheckSumException&) {
            // The type tells the errors apart: a refused level raises tnCheckSumException, so
            // another tnException shows that the size was asked for first.
            FAIL() << "the size's error should come first at level " << level;
        } catch (const tnException&) {}
    }
}

TEST(CheckSum, DigestsEqualOutsideToolsAtEachLevel) {
    HALVEX_NEED_TOOLS("md5sum", "python3");
    const fs::path file = randomFile("ten.bin", 10 * kMiB);
    const auto path = systemPathOf(file);
    const auto whole = run({"md5sum", file.string()});
    ASSERT_EQ(whole.exitCode, 0);
    EXPECT_EQ(halvex::test::hexText(CheckSum::Calculate(path, 2)), whole.out.substr(0, 32));

    // In bytes, 4718592 is 4.5 MiB and 9437184 is 9 MiB, the level 1 samples of a 10 MiB file.
    const std::string samples = pythonMd5(file, "0:1048576 4718592:1048576 9437184:1048576");
    EXPECT_EQ(halvex::test::hexText(CheckSum::Calculate(path, 1)), samples);

    // A byte outside the samples does not count at level 1; it does at level 2.
    {
        // Opening with in and out together keeps the file's content. Offset 2 MiB lies between the
        // first sample's end at 1 MiB and the middle one's start at 4.5 MiB. The braces close the
        // stream, and so flush the byte, before the next digest.
        std::fstream patch(file, std::ios::in | std::ios::out | std::ios::binary);
        patch.seekp(2 * kMiB);
        patch.put('\x5a');
    }
    EXPECT_EQ(halvex::test::hexText(CheckSum::Calculate(path, 1)), samples);
    EXPECT_NE(halvex::test::hexText(CheckSum::Calculate(path, 2)), whole.out.substr(0, 32));
}

TEST(CheckSum, SmallAndEmptyFilesHashWhole) {
    const fs::path exact = randomFile("three.bin", 3 * kMiB);
    // At this size level 1 hashes three adjoining samples in file order, so its digest equals the
    // whole file's.
    EXPECT_EQ(CheckSum::Calculate(systemPathOf(exact), 1), CheckSum::Calculate(systemPathOf(exact), 2));
    const fs::path empty = randomFile("empty.bin", 0);
    for (const std::int32_t level : {1, 2}) {
        EXPECT_EQ(halvex::test::hexText(CheckSum::Calculate(systemPathOf(empty), level)),
                  "d41d8cd98f00b204e9800998ecf8427e");
    }
}

TEST(CheckSum, AFileThatShrankGivesTheDigestOfWhatRemains) {
    // The samples at 4.5 and 9 MiB lie past the end and add nothing to the digest; the short read
    // is no error.
    const fs::path file = randomFile("short.bin", 5000);
    const auto path = systemPathOf(file);
    // Ranges for a 10 MiB file, read from 5000 bytes: only the first sample's
    // first 5000 bytes exist.
    EXPECT_EQ(CheckSum::HashRanges(path, CheckSum::RangesForLevel(1, 10 * kMiB)),
              CheckSum::HashRanges(path, {{0, 5000}}));
}

TEST(CheckSum, AFileThatCannotBeOpenedSaysWhichAndWhy) {
    const auto missing = systemPathOf(halvex::test::freshDir("sum") / "gone.bin");
    try {
        // HashRanges is called directly, because Calculate would already fail on the missing
        // file's size.
        CheckSum::HashRanges(missing, {{0, 10}});
        FAIL() << "a missing file hashed";
    } catch (const CheckSum::tnCheckSumException& e) {
        EXPECT_EQ(e.code(), TN_E_CHECKSUM);
        // ENOENT is the system's "file not found", 2.
        EXPECT_EQ(e.message(), L"Failed to open file [" + missing.str() + L"] Error : 2\n");
    }
}
