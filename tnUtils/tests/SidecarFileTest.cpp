#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "FileAttributes.h"
#include "FileFunctions.h"
#include "FileTestSupport.h"
#include "NativePath.h"
#include "SidecarFile.h"

using namespace tnUtils::Storage;
namespace fs = std::filesystem;

namespace {

class Sidecars : public tnUtils::test::FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        fs::create_directories(dir / "side");
        folder = tnUtils::Strings::ToBackslashes((dir / "side").wstring()) + L"\\";
    }

    void file(const std::string& name) { put(dir / "side" / name, "x"); }

    // False when this file system keeps no user attributes.
    bool offline(const std::string& name) {
        file(name);
        return ::setxattr((dir / "side" / name).c_str(), halvex::platform::kOfflineAttribute, "1", 1, 0) == 0;
    }

    std::wstring find(const std::wstring& movie, const std::wstring& expression, const std::wstring& pattern,
                      const std::wstring& wildcard = L"*.scc") {
        return FindSidecarFile(movie, expression, folder, pattern, wildcard);
    }

    std::wstring folder;
};

const std::wstring kVersioned = L"(.*)_v([0-9]+)\\.mxf";

}  // namespace

TEST_F(Sidecars, GroupsMakeTheNameThatTheFolderScanMatchesWithoutCase) {
    file("news_CAPTIONS_v3.scc");
    file("news_captions_v4.scc");
    file("news_captions_v3.txt");
    halvex::test::CapturedLog log;
    EXPECT_EQ(find(L"News_v3.mxf", kVersioned, L"\\1_captions_v\\2\\.scc"), folder + L"news_CAPTIONS_v3.scc");
    EXPECT_EQ(log.linesWith("Searching for sidecar file [News_captions_v3\\.scc] in [").size(), 1u);
    EXPECT_TRUE(log.linesWith("Ambiguous").empty());
}

TEST_F(Sidecars, SubstitutionRules) {
    halvex::test::CapturedLog log;
    struct Case {
        std::wstring pattern;
        std::string searched;
    };
    const std::vector<Case> cases = {
        // \0 is the whole match; a group's own text is not substituted again.
        {L"\\0-\\1", "[a\\1_v2.mxf-a\\1]"},
        // No group 7: kept as written (and then no usable expression).
        {L"\\2\\7", "[2\\7]"},
        // A closing backslash stays.
        {L"\\2\\", "[2\\]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find(L"a\\1_v2.mxf", kVersioned, c.pattern), L"");
        EXPECT_EQ(log.linesWith("Searching for sidecar file " + c.searched).size(), 1u) << c.searched;
    }
}

TEST_F(Sidecars, TheFirstOfTwoInNameOrderWins) {
    file("Clip_b.scc");
    file("clip_a.scc");
    halvex::test::CapturedLog log;
    EXPECT_EQ(find(L"clip.mxf", L"(.*)\\.mxf", L"\\1_.\\.scc"), folder + L"clip_a.scc");
    EXPECT_EQ(log.linesWith("Ambiguous sidecar could be [clip_a.scc] or [Clip_b.scc]").size(), 1u);
}

TEST_F(Sidecars, TheScanSkipsHiddenOfflineAndNonFiles) {
    file(".clip.scc");
    fs::create_directories(dir / "side" / "a0_clip.scc");
    if (!offline("a1_clip.scc")) GTEST_SKIP() << "no user extended attributes here";
    file("b_clip.scc");
    halvex::test::CapturedLog log;
    EXPECT_EQ(find(L"clip.mxf", L"(.*)\\.mxf", L".*\\1\\.scc"), folder + L"b_clip.scc");
    EXPECT_TRUE(log.linesWith("Ambiguous").empty());

    // The exact name is taken as it stands, off-line or not.
    EXPECT_EQ(find(L"a1_clip.mxf", L"(.*)\\.mxf", L"\\1.scc"), folder + L"a1_clip.scc");
}

TEST_F(Sidecars, FailuresGiveAnEmptyNameAndOneLine) {
    file("clip.scc");
    halvex::test::CapturedLog log;
    EXPECT_EQ(find(L"clip.mov", L"(.*)\\.mxf", L"\\1.scc"), L"");
    EXPECT_EQ(log.linesWith("Movie file [clip.mov] failed to match regular expression [(.*)\\.mxf]").size(), 1u);

    EXPECT_EQ(find(L"clip.mxf", L"(.*\\.mxf", L"\\1.scc"), L"");
    EXPECT_EQ(find(L"clip.mxf", L"(.*)\\.mxf", L"(\\1"), L"");
    EXPECT_EQ(log.linesWith("Failed to parse sidecar regex [(.*\\.mxf]").size(), 1u);
    EXPECT_EQ(log.linesWith("Failed to parse sidecar regex [(.*)\\.mxf]").size(), 1u);

    EXPECT_EQ(find(L"clip.mxf", L"(.*)\\.mxf", L"\\1\\.txt"), L"");
    EXPECT_EQ(FindSidecarFile(L"clip.mxf", L"(.*)\\.mxf", folder + L"none\\", L"\\1\\.scc", L"*.scc"), L"");
    EXPECT_EQ(log.linesWith("Failed to find matching sidecar in [").size(), 2u);
}

// The movie name is outside input: its text matches itself in the folder
// scan, never as an expression, and a name longer than any file name is not
// matched at all.
TEST_F(Sidecars, TheMovieNameIsNoExpression) {
    file("a.b(1)_captions.scc");
    file("aXb1_captions.scc");
    file("x.scc");
    halvex::test::CapturedLog log;
    EXPECT_EQ(find(L"A.B(1).mxf", L"(.*)\\.mxf", L"\\1_CAPTIONS\\.scc"), folder + L"a.b(1)_captions.scc");
    EXPECT_TRUE(log.linesWith("Ambiguous").empty());

    // Nested quantifiers made the scan backtrack twice as long per character.
    std::wstring quantifiers;
    for (int i = 0; i < 40; ++i) quantifiers += L".?*";
    EXPECT_EQ(find(quantifiers + L"1", L"(.*)", L"\\1\\.scc"), L"");
    EXPECT_EQ(log.linesWith("Failed to find matching sidecar in [").size(), 1u);

    // A matcher that recurses per character would run out of stack.
    EXPECT_EQ(find(std::wstring(30000, L'a') + L".mxf", L"(.*)\\.mxf", L"\\1\\.scc"), L"");
    EXPECT_EQ(log.linesWith("Movie file name of 30004 characters is too long for a sidecar search").size(), 1u);
    // Nor does it lead out of the folder.
    put(dir / "secret.scc", "x");
    EXPECT_EQ(find(L"..\\secret.mxf", L"(.*)\\.mxf", L"\\1.scc"), L"");
    EXPECT_EQ(find(L"../secret.mxf", L"(.*)\\.mxf", L"\\1.scc"), L"");

    EXPECT_EQ(find(std::wstring(251, L'y') + L".mxf", L"(.*)\\.mxf", L"\\1\\.scc"), L"");
    EXPECT_EQ(log.linesWith("Searching for sidecar file [yyy").size(), 1u) << "the longest name is still searched";
}

TEST_F(Sidecars, AliasSearch) {
    ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\localhost\\share", dir / "shared"));
    put(dir / "shared/A.mxf", "x");

    tn::Path present = sys(dir / "shared/A.mxf");
    const std::wstring before = present.str();
    EXPECT_TRUE(FindFileAsAliasIfNecessary(&present));
    EXPECT_EQ(present.str(), before);

    // The rewrite stays even for a file that is not there either; only the
    // host changes case.
    tn::Path missing(L"\\\\LOCALHOST\\Share\\B.mxf", tn::Path::eAuto);
    EXPECT_FALSE(FindFileAsAliasIfNecessary(&missing));
    EXPECT_EQ(missing.str(), L"\\\\localhost\\Share\\B.mxf");
    // Found under the host's short name, which the table now knows.
    tn::Path found(L"\\\\LocalHost.example\\Share\\A.mxf", tn::Path::eAuto);
    EXPECT_TRUE(FindFileAsAliasIfNecessary(&found));
    EXPECT_EQ(found.str(), L"\\\\localhost\\Share\\A.mxf");

    // Nothing to rewrite.
    tn::Path local(L"Q:\\media\\B.mxf", tn::Path::eAuto);
    EXPECT_FALSE(FindFileAsAliasIfNecessary(&local));
    EXPECT_EQ(local.str(), L"Q:\\media\\B.mxf");
}

// Older tools wrote Latin-1 names onto shares. Such a name is listed under a
// wide name that reaches the same file again, for reading and for writing.
TEST_F(Sidecars, ANameThatIsNotUtf8IsListedAsANameThatOpensItAgain) {
    put(dir / "side" / "caf\xE9.wav", "latin-1");
    put(dir / "side" / "caf\xC3\xA9.txt", "utf-8");
    const std::wstring listed = find(L"caf.mxf", L"(caf)\\.mxf", L"\\1.\\.wav", L"*.wav");
    ASSERT_EQ(listed, folder + L"caf\xDCE9.wav");

    const tn::Path reopened(listed, tn::Path::eFile);
    std::vector<std::uint8_t> bytes;
    tnUtils::Files::LoadSmallFile(reopened, 100, &bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "latin-1");
    tnUtils::Files::SaveSmallFile({'n', 'e', 'w'}, reopened);
    EXPECT_EQ(halvex::test::readFile(dir / "side" / "caf\xE9.wav"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "side"), fs::directory_iterator()), 2)
        << "no second file under a mangled name";

    EXPECT_EQ(find(L"caf.mxf", L"(caf)\\.mxf", L"\\1.\\.txt", L"*.txt"), folder + L"caf\u00E9.txt");
}
