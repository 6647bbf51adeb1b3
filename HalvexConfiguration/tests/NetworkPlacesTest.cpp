/*
 * Checks what the network browsers list, using a share table filled by the test in place of a real
 * network. SetUp maps three shares to local folders; the tests then ask NetworkPlaces for
 * computers, for a computer's shares and for a share's folders, the same steps a user takes down
 * the tree. Host names are compared without regard to case throughout, and unknown hosts, shares
 * or folders give empty lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>

#include "NativePath.h"
#include "NetworkPlaces.h"
#include "OfflineConfig.h"
#include "TestSupport.h"

// The network as the configurator's browsers show it: the computers the host
// knows of, their shares from the test's own share table, and the folders of
// a share's native folder.

namespace fs = std::filesystem;

namespace {

class Network : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = halvex::test::freshDir("network");
        fs::create_directories(m_folder / "kxr" / "Index" / "deep");
        fs::create_directories(m_folder / "kxr" / "Archive");
        // The hidden folder and the plain file below exist to be left out of the folder listing.
        fs::create_directories(m_folder / "kxr" / ".hidden");
        std::ofstream(m_folder / "kxr" / "file.txt") << "not a folder";
        fs::create_directories(m_folder / "media");
        // The two entries spell one host differently, so that the tests can show they are merged
        // into a single computer.
        ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\Nas\\kxr", m_folder / "kxr"));
        ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\nas\\Media", m_folder / "media"));
        ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\localhost\\here", m_folder / "media"));
    }
    fs::path m_folder;
    OfflineConfig m_offline;
};

}  // namespace

TEST_F(Network, TheComputersAreThoseTheHostKnowsOfEachOnce) {
    ConfigSet& config = m_offline.config;
    // NAS repeats the share table's Nas and ctl occurs in both sets. One entry of each must
    // remain, and for the first the share table's spelling wins.
    config.m_controlServers = {L"ctl", L"NAS"};
    config.m_engines = {L"engine", L"ctl"};
    config.m_mainServer = L"Main";
    const std::wstring here = halvex::platform::localHostName();
    std::vector<std::wstring> expected{L"ctl", L"engine", L"Main", L"Nas"};
    expected.push_back(here);
    // The local host name is known only at run time, so its place in the list cannot be written
    // down; the expected names are sorted here, ignoring case.
    std::sort(expected.begin(), expected.end(), [](const std::wstring& a, const std::wstring& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](wchar_t x, wchar_t y) { return std::towlower(x) < std::towlower(y); });
    });
    EXPECT_EQ(NetworkPlaces::computers(config, here), expected)
        << "this host (\\\\localhost's shares are its own), the share table's hosts, then the configuration's";
}

TEST_F(Network, AComputersSharesAreItsEntriesInTheShareTable) {
    EXPECT_EQ(NetworkPlaces::shares(L"NAS"), (std::vector<std::wstring>{L"\\\\NAS\\kxr", L"\\\\NAS\\Media"}))
        << "named through the host asked for";
    EXPECT_EQ(NetworkPlaces::shares(halvex::platform::localHostName()),
              std::vector<std::wstring>{L"\\\\" + halvex::platform::localHostName() + L"\\here"})
        << "this host's shares under any of its names";
    EXPECT_TRUE(NetworkPlaces::shares(L"elsewhere").empty());
}

TEST_F(Network, AFolderListsOnlyItsVisibleFolders) {
    EXPECT_EQ(NetworkPlaces::folders(L"\\\\nas\\kxr"), (std::vector<std::wstring>{L"Archive", L"Index"}));
    EXPECT_EQ(NetworkPlaces::folders(L"\\\\nas\\kxr\\Index"), std::vector<std::wstring>{L"deep"});
    EXPECT_TRUE(NetworkPlaces::folders(L"\\\\nas\\kxr\\none").empty());
    EXPECT_TRUE(NetworkPlaces::folders(L"\\\\elsewhere\\kxr").empty()) << "a share without a mapping";
    // A picked folder ends in exactly one backslash: it is added when missing and not doubled when
    // present.
    EXPECT_EQ(NetworkPlaces::pickedFolder(L"\\\\nas\\kxr\\Index"), L"\\\\nas\\kxr\\Index\\");
    EXPECT_EQ(NetworkPlaces::pickedFolder(L"\\\\nas\\kxr\\"), L"\\\\nas\\kxr\\");
}
