// What the KLV writers put into a file is judged by a KLV walker of our own in
// python3 (tests/klv_walk.py), which knows nothing of this code.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KLVset.h"
#include "KlvTestSupport.h"
#include "SampleSet.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"
#include "tnKlvParser.h"
#include "tnVersion.h"

namespace fs = std::filesystem;
namespace test = halvex::test;
using klv_test::failureOf;

namespace {

const std::string kWalker = (test::buildBin() / "klv_walk.py").string();

// Gives 32 lower-case digits without separators, the form in which the expected lines name a key.
std::string keyHex(const tnUL& key) {
    std::string out;
    // Two digits and the terminating zero that snprintf writes.
    char digits[3];
    for (const std::uint8_t byte : key.bytes()) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

// A failure to open is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value; the essence is returned either way.
std::shared_ptr<tnEssenceFile> essenceOn(const fs::path& file, bool write) {
    auto essence = std::make_shared<tnEssenceFile>(write ? 256 : 0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    EXPECT_EQ(write ? essence->create() : essence->open(tnEssenceKindMxf), TN_S_OK);
    return essence;
}

// A file of fills and sets, and the lines the walker should print for it.
struct Written {
    fs::path file;
    std::string lines;
};

// Writes a fill, a set, a fill, a picture element and a last fill, and notes for each the line
// that the walker should print: start, end, kind, key and, for a set, its tags with their lengths.
Written writeSample() {
    Written out{test::freshDir("klv") / "sets.klv", {}};
    auto essence = essenceOn(out.file, true);
    // Takes the end from the essence's current position, so it has to be called straight after the
    // write it describes, with the start saved before that write.
    const auto line = [&](std::uint64_t start, const char* kind, const tnUL& key, const std::string& tags = "") {
        out.lines += std::to_string(start) + " " + std::to_string(essence->position()) + " " + kind + " " +
                     keyHex(key) + tags + "\n";
    };
    const tnUL& fill = tnULDictionary::entry(ul::FillV2);

    EXPECT_EQ(essence->writeFill(3), TN_S_OK);
    line(0, "fill", fill);

    SampleSet full;
    full.newInstanceUid();
    tnUMID package;
    package.generate(0x0F);
    full.package = &package;
    full.company = L"Halvex";
    full.product = {tnVersion::kMajor, tnVersion::kMinor, tnVersion::kRelease, tnVersion::kBuild, 1};
    full.entries.resize(3);
    std::uint64_t start = essence->position();
    EXPECT_EQ(full.write(*essence), TN_S_OK);
    // The lengths follow from the values: "Halvex" is 6 characters of 2 bytes plus a terminating
    // zero, 14; the version is five 16-bit numbers, 10; three index entries are 8 + 3 * 11 = 41.
    // Tags come in ascending order.
    line(start, "set", *full.key(), " 3b05:2 3c01:14 3c03:10 3c06:8 3c0a:16 3f0a:41 4401:32");

    start = essence->position();
    EXPECT_EQ(essence->writeKagFill(512), TN_S_OK);
    line(start, "fill", fill);
    EXPECT_EQ(essence->position() % 512, 0u);

    // A clip-wrapped element's 9-byte length.
    const tnUL& picture = tnULDictionary::entry(ul::CPpictureItem);
    // The element covers 16 + 9 + 1000 = 1025 bytes, and its key and length are written by hand
    // because no set class is involved.
    start = essence->position();
    EXPECT_EQ(essence->write(picture.bytes().data(), 16), TN_S_OK);
    EXPECT_EQ(essence->writeBerLength8(1000), TN_S_OK);
    const std::vector<std::uint8_t> frame(1000, 0x42);
    EXPECT_EQ(essence->write(frame.data(), 1000), TN_S_OK);
    line(start, "klv", picture);

    start = essence->position();
    EXPECT_EQ(essence->writeKagFill(512), TN_S_OK);
    line(start, "fill", fill);
    // Closed before returning, since the callers open the file by its path or hand it to another
    // process.
    EXPECT_EQ(essence->close(), TN_S_OK);
    return out;
}

// Compares the walker's whole output, so a missing, extra or shifted triplet fails the test as
// well as a wrong tag.
TEST(KlvWalker, AcceptsWrittenFillsAndSets) {
    HALVEX_NEED_TOOLS("python3");
    const Written written = writeSample();
    const auto walked = test::run({"python3", kWalker, written.file.string()});
    ASSERT_EQ(walked.exitCode, 0) << walked.err;
    EXPECT_EQ(walked.out, written.lines);

    // And the judge judges: a file one byte short is refused.
    fs::resize_file(written.file, fs::file_size(written.file) - 1);
    EXPECT_EQ(test::run({"python3", kWalker, written.file.string()}).exitCode, 1);
}

TEST(KlvWalker, WrittenSetsReadBackFromTheFileAndACutFileFails) {
    const Written written = writeSample();
    auto essence = essenceOn(written.file, false);
    tnKlvParser parser(essence);
    tnUL key;
    parser.readKey(key);
    // Steps over the leading fill: after its key and length are read, skipping that length lands
    // on the key of the set.
    essence->skip(parser.readBerLength());
    SampleSet set;
    parser.readKey(key);
    ASSERT_EQ(set.read(parser, parser.readBerLength()), TN_S_OK);
    EXPECT_EQ(set.company, L"Halvex");
    EXPECT_EQ(set.entries.size(), 3u);
    EXPECT_EQ(set.product[3], tnVersion::kBuild);
    essence->close();

    // The set alone takes 20 bytes of key and length, 7 * 4 of item headers and 123 of values, 171
    // in all, so a file of 150 bytes ends inside it. The essence is closed first and opened again
    // on the shortened file.
    fs::resize_file(written.file, 150);
    essence = essenceOn(written.file, false);
    tnKlvParser cut(essence);
    cut.readKey(key);
    essence->skip(cut.readBerLength());
    cut.readKey(key);
    SampleSet partial;
    const auto failure = failureOf([&] { partial.read(cut, cut.readBerLength()); });
    EXPECT_EQ(failure.message, "read past the end of the file");
    // The failure is placed where the data ended, which is the new file size, and its context
    // names the file.
    EXPECT_EQ(failure.position, 150);
    EXPECT_NE(failure.context.find("sets.klv"), std::string::npos) << failure.context;
}

}  // namespace
