/*
 * Checks the functions that take the host part of a network path apart, resolve it to IP addresses
 * and decide whether it names this computer. The computer's own addresses are not written down
 * here but looked up at run time from its name, so the tests that use them need that name to
 * resolve. For hosts that must not resolve, the tests use names under .invalid, a domain reserved
 * for that purpose.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExternalProcess.h"
#include "HostResolution.h"

using namespace tnUtils::Files;

namespace {

std::vector<std::wstring> texts(const std::vector<tn::Path>& paths) {
    std::vector<std::wstring> out;
    for (const auto& path : paths) out.push_back(path.str());
    return out;
}

// The addresses localhost is expected to stand for, in the order in which the resolving functions
// list them.
std::vector<std::wstring> ownAddresses() { return hostAddresses(tnUtils::Process::GetComputerNameW()); }

}  // namespace

TEST(HostResolution, PartsOfTheHost) {
    struct Case {
        std::wstring path;
        std::wstring root;
        unsigned port;
        std::wstring share;
    };
    // The root leaves out the port but keeps the spelling of the host. A port that is no number,
    // or is above 65535 like 70000, reads as 0 and does not harm the root. The share is the first
    // folder only, with its backslash; a drive path has none of the three.
    const std::vector<Case> cases = {
        {L"\\\\Server:8080\\share\\x\\", L"\\\\Server\\", 8080, L"share\\"},
        {L"\\\\srv\\media\\a\\clip.mxf", L"\\\\srv\\", 0, L"media\\"},
        {L"\\\\srv:http\\media\\", L"\\\\srv\\", 0, L"media\\"},
        {L"\\\\srv\\", L"\\\\srv\\", 0, L""},
        {L"D:\\media\\clip.mxf", L"", 0, L""},
        // A host without a server name has no root and no port; a port has 16 bits.
        {L"\\\\\\a\\b", L"", 0, L"a\\"},
        {L"\\\\:\\share\\x", L"", 0, L"share\\"},
        {L"\\\\:8080\\share\\", L"", 0, L"share\\"},
        {L"\\\\srv:70000\\share\\", L"\\\\srv\\", 0, L"share\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        const tn::Path path(c.path, tn::Path::eAuto);
        EXPECT_EQ(hostRoot(path.components()), c.root);
        EXPECT_EQ(hostPort(path.components()), c.port);
        EXPECT_EQ(shareFolder(path.components()), c.share);
    }
}

TEST(HostResolution, RestoreTempFolderIsAtTheTopOfTheShare) {
    struct Case {
        std::wstring path;
        std::wstring folder;
    };
    // Only the host, its port and the first folder remain; deeper folders and the file name fall
    // away. In the third case clip.tar follows the host directly and is a file, not a share, so
    // the folder goes right below the host.
    const std::vector<Case> cases = {
        {L"\\\\srv\\media\\a\\b\\clip.tar", L"\\\\srv\\media\\.KXRTemp\\"},
        {L"\\\\srv:8080\\media\\clip.tar", L"\\\\srv:8080\\media\\.KXRTemp\\"},
        {L"\\\\srv\\clip.tar", L"\\\\srv\\.KXRTemp\\"},  // a host and no folder
        {L"\\\\srv\\", L"\\\\srv\\.KXRTemp\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        const tn::Path folder = restoreTempFolder(tn::Path(c.path, tn::Path::eAuto));
        EXPECT_EQ(folder.str(), c.folder);
        EXPECT_EQ(folder.type(), tn::Path::eFolder);
    }
}

TEST(HostResolution, LocalhostStandsForThisComputer) {
    const auto own = ownAddresses();
    ASSERT_FALSE(own.empty()) << "this computer's name does not resolve";
    std::vector<std::wstring> expected;
    // One path is expected for each address, with the rest of the path unchanged.
    for (const auto& address : own) expected.push_back(L"\\\\" + address + L"\\media\\a\\clip.mxf");
    const auto resolved =
        resolveHostInPathToIPAddresses(tn::Path(L"\\\\LOCALHOST\\media\\a\\clip.mxf", tn::Path::eAuto));
    EXPECT_EQ(texts(resolved), expected);
    for (const auto& path : resolved) EXPECT_EQ(path.type(), tn::Path::eFile);

    // A port stays in every resolved path; a folder stays a folder.
    const auto folders = resolveHostInPathToIPAddresses(tn::Path(L"\\\\127.0.0.1:8080\\share\\x\\", tn::Path::eAuto));
    ASSERT_EQ(folders.size(), own.size());
    EXPECT_EQ(folders.front().str(), L"\\\\" + own.front() + L":8080\\share\\x\\");
    EXPECT_EQ(folders.front().type(), tn::Path::eFolder);

    const std::wstring name = tnUtils::Process::GetComputerNameW();
    // Only localhost is exchanged, and its port stays. The other host in the next check keeps its
    // name but comes back in lower case.
    EXPECT_EQ(replaceLocalhostWithMachineName(tn::Path(L"\\\\localhost:99\\s\\f.mxf", tn::Path::eAuto)).str(),
              L"\\\\" + name + L":99\\s\\f.mxf");
    EXPECT_EQ(replaceLocalhostWithMachineName(tn::Path(L"\\\\Other\\s\\", tn::Path::eAuto)).str(), L"\\\\other\\s\\");
}

TEST(HostResolution, DottedAddressesAreUsedAsNumbers) {
    // The host may be given as a root with its backslashes or, as with the .invalid name below,
    // bare. A dotted address comes back as it stands.
    EXPECT_EQ(hostAddresses(L"\\\\10.20.30.40\\"), std::vector<std::wstring>{L"10.20.30.40"});
    EXPECT_EQ(texts(resolveHostInPathToIPAddresses(tn::Path(L"\\\\10.20.30.40:21\\s\\f.mxf", tn::Path::eAuto))),
              std::vector<std::wstring>{L"\\\\10.20.30.40:21\\s\\f.mxf"});
    EXPECT_TRUE(hostAddresses(L"nosuchhost.invalid").empty());
    // A drive path has no host to resolve, so the list is empty, just as for an unknown host.
    EXPECT_TRUE(resolveHostInPathToIPAddresses(tn::Path(L"D:\\media\\", tn::Path::eAuto)).empty());
}

TEST(HostResolution, SameMachine) {
    const std::wstring name = tnUtils::Process::GetComputerNameW();
    struct Case {
        std::wstring first, second;
        bool same;
    };
    // Port, share and file play no part in the comparison. In the last case even two equal names
    // do not count as the same machine, because the name does not resolve.
    const std::vector<Case> cases = {
        {L"\\\\localhost\\a\\", L"\\\\" + name + L":8080\\b\\c.mxf", true},
        {L"\\\\10.1.2.3:21\\a\\", L"\\\\10.1.2.3\\b\\", true},
        {L"\\\\10.1.2.3\\a\\", L"\\\\10.1.2.4\\a\\", false},
        {L"\\\\nosuchhost.invalid\\a\\", L"\\\\nosuchhost.invalid\\a\\", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arePathsToSameMachine(tn::Path(c.first, tn::Path::eAuto), tn::Path(c.second, tn::Path::eAuto)),
                  c.same);
    }
}

TEST(HostResolution, ThisMachine) {
    const std::wstring name = tnUtils::Process::GetComputerNameW();
    struct Case {
        std::wstring path;
        bool local;
    };
    const std::vector<Case> cases = {
        {L"D:\\media", true},
        {L"\\srv\\media\\clip.mxf", true},
        {L"media\\clip.mxf", false},
        {L"\\\\LocalHost\\media\\", true},
        {L"\\\\127.0.0.1\\media\\", true},
        {L"\\\\" + name + L"\\media\\", true},
        {L"\\\\10.255.255.254\\media\\", false},
        {L"\\\\nosuchhost.invalid\\media\\", false},
        {L"\\\\\\a\\b", false},
        {L"\\\\:\\share\\x", false},
        {L"\\\\:8080\\share\\", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPathToThisMachine(tn::Path(c.path, tn::Path::eAuto)), c.local)
            << std::string(c.path.begin(), c.path.end());
    }
    // Any address of this computer's own interfaces.
    EXPECT_TRUE(isPathToThisMachine(tn::Path(L"\\\\" + ownAddresses().front() + L"\\media\\", tn::Path::eAuto)));
}
