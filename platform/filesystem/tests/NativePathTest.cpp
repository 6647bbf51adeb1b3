/*
 * Checks how Windows-style paths become native ones through the drive and share tables kept in the
 * registry. The fixture points the registry at a folder of the test's own, the tests fill the
 * tables with setDriveMapping and setShareMapping, and map turns a text into a native path or an
 * error. Later tests cover host names, names holding a NUL, and changes to the tables while
 * mappings are being made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <vector>

#include "NativePath.h"
#include "RegistryStore.h"
#include "StringUtilities.h"
#include "TestSupport.h"

using namespace halvex::platform;
namespace fs = std::filesystem;

namespace {
class NativePath : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry lies inside this folder, so mappings made by a test stay out of the
        // machine's real tables.
        dir = halvex::test::freshDir("native");
        ::setenv("HALVEX_REGISTRY_DIR", (dir / "registry").c_str(), 1);
        host = localHostName();
        // A fatal failure in SetUp keeps the test body from running, so the tests can build share
        // paths from host without checking it.
        ASSERT_FALSE(host.empty());
    }
    fs::path map(const std::wstring& text, std::error_code& error) {
        return nativePath(tn::Path(text, tn::Path::eAuto), error);
    }
    fs::path dir;
    std::wstring host;
};
}  // namespace

TEST_F(NativePath, MapsEveryFormOfPath) {
    ASSERT_TRUE(setDriveMapping(L"d", (dir / "d").wstring()));
    ASSERT_TRUE(setShareMapping(L"\\\\localhost\\Share", dir / "share"));
    ASSERT_TRUE(setShareMapping(L"\\\\other\\media", dir / "mnt"));
    // A drive may lead to a share, which is then looked up in turn: Z:\a\b.wav becomes
    // \\OTHER\Media\sub\a\b.wav and, through the entry for \\other\media, mnt/sub/a/b.wav.
    ASSERT_TRUE(setDriveMapping(L"Z:", L"\\\\OTHER\\Media\\sub"));

    struct Case {
        std::wstring text;
        fs::path expected;
    };
    // Case does not matter in drive letters, hosts and shares, and a port such as :445 is ignored.
    // In D:\a\..\..\..\x the first ".." cancels "a" and the other two have nowhere to go, which
    // leaves d/x. A relative path has no such top, so ..\a.mxf keeps its "..".
    const std::vector<Case> cases = {
        {L"\\srv\\x\\a.mxf", "/srv/x/a.mxf"},
        {L"/srv/x/", "/srv/x"},
        {L"media\\a.mxf", "media/a.mxf"},
        {L"..\\a.mxf", "../a.mxf"},
        {L"D:\\media\\a.mxf", dir / "d/media/a.mxf"},
        {L"d:\\", dir / "d"},
        {L"\\\\" + host + L"\\share\\a.mxf", dir / "share/a.mxf"},
        {L"\\\\LOCALHOST\\SHARE\\x\\a.mxf", dir / "share/x/a.mxf"},
        {L"\\\\127.0.0.1\\share\\a.mxf", dir / "share/a.mxf"},
        {L"\\\\other:445\\Media\\a b\\c.mxf", dir / "mnt/a b/c.mxf"},
        {L"\\\\other\\media", dir / "mnt"},
        {L"Z:\\a\\b.wav", dir / "mnt/sub/a/b.wav"},
        // ".." stays inside the drive, the share and the top.
        {L"\\..\\..\\etc\\x", "/etc/x"},
        {L"D:\\a\\..\\..\\..\\x", dir / "d/x"},
        {L"\\\\other\\media\\..\\..\\x\\.\\y", dir / "mnt/x/y"},
        // A name listed from a folder in Latin-1 maps back to its own bytes.
        {tnUtils::Strings::ToWide("D:\\caf\xE9\\caf\xE9.wav"), dir / "d/caf\xE9/caf\xE9.wav"},
    };
    for (const auto& c : cases) {
        std::error_code error;
        EXPECT_EQ(map(c.text, error), c.expected) << tnUtils::Strings::ToUtf8(c.text);
        EXPECT_FALSE(error) << tnUtils::Strings::ToUtf8(c.text);
    }
}

TEST_F(NativePath, UnmappedDrivesAndSharesAreRefused) {
    ASSERT_TRUE(setShareMapping(L"\\\\other\\media", dir / "mnt"));
    // An entry alone is not enough: Y: leads to a share that has none, and X: to a relative
    // folder, which gives no fixed place.
    ASSERT_TRUE(setDriveMapping(L"Y:", L"\\\\other\\unknown"));
    ASSERT_TRUE(setDriveMapping(L"X:", L"relative\\folder"));
    for (const std::wstring text : {L"Q:\\a.mxf", L"\\\\other\\unknown\\a.mxf", L"\\\\nobody\\media\\a.mxf",
                                    L"\\\\other\\", L"Y:\\a", L"X:\\a"}) {
        std::error_code error;
        EXPECT_EQ(map(text, error), fs::path()) << tnUtils::Strings::ToUtf8(text);
        EXPECT_EQ(error, std::errc::no_such_device) << tnUtils::Strings::ToUtf8(text);
    }
}

TEST_F(NativePath, OneEntryPerShareWhateverTheHostIsCalled) {
    ASSERT_TRUE(setShareMapping(L"\\\\localhost\\media", dir / "first"));
    ASSERT_TRUE(setShareMapping(L"\\\\" + host + L"\\MEDIA", dir / "second"));
    const auto entries = shareMappings();
    // Both calls name this machine, so the second replaces the first entry and does not add
    // another.
    ASSERT_EQ(entries.size(), 1u);
    std::error_code error;
    EXPECT_EQ(map(L"\\\\127.0.0.1\\media\\a", error), dir / "second/a");

    // Removal goes by the same rule: the entry was last set under the host's own name and is
    // removed as LocalHost.
    EXPECT_TRUE(removeShareMapping(L"\\\\LocalHost\\Media"));
    EXPECT_TRUE(shareMappings().empty());
    EXPECT_EQ(map(L"\\\\127.0.0.1\\media\\a", error), fs::path());

    ASSERT_TRUE(setDriveMapping(L"e:", L"/e"));
    // The letter is stored in upper case with its colon, whichever way it was given; removal below
    // accepts it without the colon.
    EXPECT_EQ(driveMappings(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"E:", L"/e"}}));
    EXPECT_TRUE(removeDriveMapping(L"E"));
    EXPECT_TRUE(driveMappings().empty());
}

TEST(LocalHost, NamesOfThisMachine) {
    const std::wstring host = localHostName();
    // The name is the short one, without a domain.
    EXPECT_EQ(host.find(L'.'), std::wstring::npos);
    EXPECT_TRUE(isLocalHost(host));
    EXPECT_TRUE(isLocalHost(tnUtils::Strings::ToUpper(host)));
    EXPECT_TRUE(isLocalHost(L"LocalHost"));
    EXPECT_TRUE(isLocalHost(L"127.0.0.1"));
    // The whole name has to match; a comparison of beginnings would accept this one.
    EXPECT_FALSE(isLocalHost(host + L"2"));
    EXPECT_FALSE(isLocalHost(L""));
}

// A NUL ends the native text where the system calls read it: a name "..<NUL>x"
// would reach the folder above the root, a name "a<NUL>b" another file.
TEST_F(NativePath, NamesHoldingANulAreRefused) {
    ASSERT_TRUE(setDriveMapping(L"D:", (dir / "d").wstring()));
    ASSERT_TRUE(setShareMapping(L"\\\\localhost\\share", dir / "share"));
    // Built by count, because a string made from a plain literal would end at the NUL and the
    // cases below would lose what follows it.
    const std::wstring nul(1, L'\0');
    for (const std::wstring& text :
         {L"D:\\..\\" + nul + L"x\\a.mxf", L"D:\\..\\..\\" + nul + L"\\a.mxf", L"\\\\localhost\\share\\.." + nul,
          L"\\\\localhost\\share\\a\\b" + nul + L".mxf", L"\\srv\\a" + nul + L"b", L"media\\.." + nul + L"\\x"}) {
        std::error_code error;
        EXPECT_EQ(map(text, error), fs::path());
        EXPECT_EQ(error, std::errc::invalid_argument);
    }
}

// The tables are kept between mappings, yet a change is in effect at once,
// whoever makes it, and a machine hive in another place has tables of its own.
TEST_F(NativePath, TablesFollowEveryChangeAndTheirHive) {
    std::error_code error;
    ASSERT_TRUE(setDriveMapping(L"D:", (dir / "one").wstring()));
    // This mapping makes sure the table has been read once, so the change that follows would
    // expose a stale copy.
    EXPECT_EQ(map(L"D:\\a", error), dir / "one/a");
    ASSERT_TRUE(setDriveMapping(L"D:", (dir / "two").wstring()));
    EXPECT_EQ(map(L"D:\\a", error), dir / "two/a");
    {
        // A connection of its own, as another module or process has.
        RegTransaction other(RegRoot::LocalMachine);
        // Writes the value straight into the registry and bypasses setDriveMapping, so the new
        // mapping can be noticed only through the store itself.
        auto table = RegKey::create(other, kDriveMappingKey);
        ASSERT_TRUE(table && table->setValue(L"D:", RegValue::fromString((dir / "three").wstring())));
        ASSERT_TRUE(other.commit());
    }
    EXPECT_EQ(map(L"D:\\a", error), dir / "three/a");
    ASSERT_TRUE(setDriveMapping(L"D:", (dir / "two").wstring()));

    ::setenv("HALVEX_REGISTRY_DIR", (dir / "other").c_str(), 1);
    // The hive in the other place has no entry for D:, so tables carried over from the first would
    // wrongly give two/a.
    EXPECT_EQ(map(L"D:\\a", error), fs::path());
    EXPECT_EQ(error, std::errc::no_such_device);
    ::setenv("HALVEX_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    // Back in the first hive its own entry holds again, untouched by the switch.
    EXPECT_EQ(map(L"D:\\a", error), dir / "two/a");
    EXPECT_TRUE(removeDriveMapping(L"D:"));
    EXPECT_EQ(map(L"D:\\a", error), fs::path());
}

// Engine threads map paths while the configuration changes a mapping: each
// mapping is the old one or the new one, never none.
TEST_F(NativePath, ThreadsMapWhileAMappingChanges) {
    // Set before the threads start, so that from their first mapping on there is a value to find.
    ASSERT_TRUE(setDriveMapping(L"D:", (dir / "one").wstring()));
    std::atomic<bool> done{false};
    auto mapper = [&] {
        // Counted and returned through the future, so a thread reports one number and not a
        // failure for each turn of its loop.
        int unexpected = 0;
        while (!done) {
            std::error_code error;
            const fs::path native = map(L"D:\\a.mxf", error);
            if (error || (native != dir / "one/a.mxf" && native != dir / "two/a.mxf")) ++unexpected;
        }
        return unexpected;
    };
    auto first = std::async(std::launch::async, mapper);
    auto second = std::async(std::launch::async, mapper);
    for (int round = 0; round < 20; ++round) {
        // EXPECT and not ASSERT: an early return would leave done false, and the futures of
        // std::async wait in their destructors for threads that never finish. The table starts at
        // "one", round 0 writes "two" and round 1 "one", so each round is a real change.
        EXPECT_TRUE(setDriveMapping(L"D:", (dir / (round % 2 ? "one" : "two")).wstring()));
    }
    // Has to come before the calls to get, which wait for loops that end on this flag.
    done = true;
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 0);
}
