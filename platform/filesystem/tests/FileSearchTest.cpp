/*
 * Checks the matching of names against patterns with * and ?, first on bare strings and then
 * through searches of a real folder. The searches add rules that a pattern alone cannot show:
 * folders are left out, results come sorted by name, and a folder that is not there gives an empty
 * result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FileSearch.h"
#include "StringUtilities.h"
#include "TestSupport.h"

using halvex::platform::findFileNames;
using halvex::platform::findFiles;
using halvex::platform::matchesFilePattern;
namespace fs = std::filesystem;

TEST(FileSearch, PatternsMatchAsWindowsSearchesAFolder) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.wav", "clip_A01.wav", true},
        {"*.wav", "CLIP.WAV", true},
        {"*.wav", "clip.wav.bak", false},
        {"clip*.wav", "clip.wav", true},
        {"clip*.wav", "clap.wav", false},
        {"ABCDEF*.wav", "abcdef_A1.Wav", true},
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"*.*", "", true},
        {"clip.*", "clip", true},
        {"clip.*", "clip.avi", true},
        {"clip.*", "clip2.avi", false},
        {"clip.", "clip", true},
        {"clip.?", "clip", true},
        {"clip.?", "clip.a", true},
        {"clip.?", "clip.ab", false},
        {"clip.a*", "clip", false},
        {"clip.a*", "clip.avi", true},
        {"cl?p.avi", "clip.avi", true},
        {"cl?p.avi", "clp.avi", false},
        {"clip??.avi", "clip.avi", true},
        {"clip??.avi", "clip1.avi", true},
        {"clip??.avi", "clip123.avi", false},
        {"a?b", "a.b", false},
        {"take", "TAKE", true},
        {"take", "take1", false},
        {"*_0?.wav", "clip_01.wav", true},
        {"x*y*z", "xaaayaaaz", true},
        {"x*y*z", "xaaazaaay", false},
        {"caf\xc3\xa9.wav", "CAF\xc3\xa9.WAV", true},  // bytes beyond A-Z compare as they are
        {"caf\xc3\xa9.wav", "caf\xc3\x89.wav", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchesFilePattern(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
    }
    // Many stars against a long name that almost matches still end quickly.
    EXPECT_FALSE(matchesFilePattern(std::string(60, '*') + "b", std::string(250, 'a')));
}

TEST(FileSearch, FindsTheMatchingFilesOfAFolderInNameOrder) {
    const fs::path dir = halvex::test::freshDir("search");
    // A02 is created before A01, so the expected order does not simply follow creation.
    for (const char* name : {"clip_A02.wav", "clip_A01.WAV", "clip.avi", "clip", "other.wav"})
        halvex::test::writeFile(dir / name, "x");
    // The name fits clip*.wav, so only its being a folder keeps it out of the results.
    fs::create_directory(dir / "clip_folder.wav");

    std::vector<fs::path> expected{dir / "clip_A01.WAV", dir / "clip_A02.wav"};
    EXPECT_EQ(findFiles(dir / "clip*.wav"), expected);
    EXPECT_EQ(findFiles(dir / "clip.*"), (std::vector<fs::path>{dir / "clip", dir / "clip.avi"}));
    EXPECT_EQ(findFiles(dir / "*.*").size(), 5u);  // the folder is no file
    EXPECT_TRUE(findFiles(dir / "none*.wav").empty());
    EXPECT_TRUE(findFiles(dir / "missing" / "*.*").empty());

    // The folder is found in another case, and a path of the system's form
    // gives the names.
    fs::create_directory(dir / "Media");
    halvex::test::writeFile(dir / "Media" / "take.wav", "x");
    EXPECT_EQ(findFiles(dir / "MEDIA" / "*.wav"), (std::vector<fs::path>{dir / "Media" / "take.wav"}));
    // The lower-case a finds A01 and A02, the ? takes the last digit, and the names come back
    // without their folder.
    const auto names = findFileNames(tn::Path::file(tnUtils::Strings::ToWide((dir / "clip_a0?.wav").string())));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"clip_A01.WAV", L"clip_A02.wav"}));
}
