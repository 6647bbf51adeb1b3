/*
 * Checks the service table, pid files, systemd units and the install step through their public
 * functions, with real files in fresh folders. The table tests compare whole lists, so they count
 * on starting with an empty table: the first leaves "Second" registered, and the next expects no
 * entries at all. Tests that point an environment variable at their own folder unset it at their
 * end, because the code under test reads the variables anew on each call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "RegistryStore.h"
#include "ServiceModule.h"
#include "ServicePidFile.h"
#include "ServiceTable.h"
#include "SystemdUnit.h"
#include "TestSupport.h"

using namespace halvex::platform;

namespace {

// Fills every field, so that a field lost in the store shows up when whole entries are compared.
// The non-ASCII description and the argument with a blank test that text comes back unchanged and
// that a list is not split at blanks.
ServiceEntry sampleEntry(const std::wstring& name) {
    ServiceEntry entry;
    entry.name = name;
    entry.displayName = name + L" display";
    entry.description = L"Keeps the \u00e9t\u00e9 logs";
    entry.program = L"/opt/halvex/bin/prog";
    entry.arguments = {L"-Service", L"two words"};
    entry.startType = ServiceStartType::Manual;
    entry.dependencies = {L"RPCSS"};
    return entry;
}

}  // namespace

TEST(ServiceTable, EntriesRoundTripAndStayUntilUnregistered) {
    const ServiceEntry first = sampleEntry(L"First Service");
    ServiceEntry second = sampleEntry(L"Second");
    // Manual is also what a missing start type reads as, so it is Disabled that proves the stored
    // number is read back.
    second.startType = ServiceStartType::Disabled;
    // An empty list has to come back empty, not as a list with one empty text.
    second.arguments.clear();
    second.dependencies = {L"First Service", L"RPCSS"};

    EXPECT_EQ(registerService(first), ServiceTableResult::Done);
    EXPECT_EQ(registerService(second), ServiceTableResult::Done);
    // Comparing the whole entry covers the name too: it has to come from the stored key, not from
    // the lower-case argument.
    EXPECT_EQ(findService(L"first service"), first) << "found without regard to case, named as registered";
    // The vectors are compared in order, so this also fixes that entries are listed as they were
    // registered.
    EXPECT_EQ(listServices(), (std::vector<ServiceEntry>{first, second}));

    ServiceEntry changed = first;
    changed.program = L"/elsewhere";
    EXPECT_EQ(registerService(changed), ServiceTableResult::AlreadyRegistered);
    EXPECT_EQ(findService(L"First Service"), first) << "an existing entry is left as it is";

    EXPECT_EQ(unregisterService(L"First Service"), ServiceTableResult::Done);
    EXPECT_EQ(unregisterService(L"First Service"), ServiceTableResult::NotRegistered);
    EXPECT_FALSE(findService(L"First Service"));
    EXPECT_EQ(listServices(), (std::vector<ServiceEntry>{second}));
    // The entry is kept where other programs of the host find it.
    EXPECT_TRUE(RegKey::open(RegRoot::LocalMachine, L"System\\Services\\Second"));
}

TEST(ServiceTable, RefusesNamesThatAreNotOneKey) {
    // One name for each rule: empty, both slashes, a control character, and 257 characters, one
    // more than the longest name allowed.
    for (const std::wstring& name :
         std::vector<std::wstring>{L"", L"a\\b", L"a/b", L"line\nbreak", std::wstring(257, L'x')}) {
        ServiceEntry entry = sampleEntry(name);
        EXPECT_EQ(registerService(entry), ServiceTableResult::InvalidName);
        EXPECT_EQ(unregisterService(name), ServiceTableResult::InvalidName);
        EXPECT_FALSE(findService(name));
    }
    // Shows that a refused name left nothing behind in the store.
    EXPECT_TRUE(listServices().empty());
}

TEST(ServicePidFile, HoldsThePidWhileRunningAndRefusesASecondHolder) {
    const auto dir = halvex::test::freshDir("run");
    ::setenv("HALVEX_RUN_DIR", dir.c_str(), 1);
    const auto file = dir / "My Service.pid";
    EXPECT_EQ(servicePidFile(L"My Service"), file);
    {
        ServicePidFile pid(L"My Service");
        ASSERT_TRUE(pid.valid()) << pid.error().message();
        EXPECT_EQ(halvex::test::readFile(file), std::to_string(::getpid()) + "\n");
        // The lock belongs to the opened file, not to the process, so a second holder within this
        // test is refused just as another process would be.
        ServicePidFile second(L"My Service");
        EXPECT_FALSE(second.valid());
        EXPECT_EQ(second.error(), std::errc::operation_would_block);
        // The refused holder closes its descriptor without unlinking; otherwise the running
        // service would lose its pid file.
        EXPECT_TRUE(std::filesystem::exists(file)) << "a refused holder leaves the file alone";
    }
    // Both holders are gone here. The refused one never had a descriptor to keep, so its
    // destructor did nothing; the first one removed the file.
    EXPECT_FALSE(std::filesystem::exists(file));

    // A stale file of a process that died is taken over.
    halvex::test::writeFile(file, "999999\n");
    {
        // Nobody holds a lock on the file, and that alone makes it stale: the old number is never
        // read. When this process's pid has fewer digits than 999999, the comparison below also
        // shows that the rest of the old text was cut off.
        ServicePidFile pid(L"My Service");
        ASSERT_TRUE(pid.valid());
        EXPECT_EQ(halvex::test::readFile(file), std::to_string(::getpid()) + "\n");
    }
    ::unsetenv("HALVEX_RUN_DIR");
}

TEST(ServicePidFile, RunDirectoryDefaultsToTheUsersRuntimeFolder) {
    ::unsetenv("HALVEX_RUN_DIR");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The test needs this variable in its environment even for root, although root's folder does
    // not depend on it.
    ASSERT_NE(runtime, nullptr);
    const std::filesystem::path expected =
        ::geteuid() == 0 ? std::filesystem::path("/run/halvex") : std::filesystem::path(runtime) / "halvex";
    EXPECT_EQ(serviceRunDir(), expected);
}

TEST(SystemdUnit, NamesTheProgramQuotedAndOnlyDependenciesOfTheTable) {
    ServiceEntry other = sampleEntry(L"Other Service");
    // Has to be in the table before the unit text is made, or its Requires and After lines would
    // be left out.
    ASSERT_EQ(registerService(other), ServiceTableResult::Done);
    ServiceEntry entry;
    entry.name = L"Tolvern Log Service";
    entry.displayName = L"Tolvern Log Service";
    entry.description = L"Provides Logging\nfor all";
    entry.program = L"/opt/my dir/TolvernLogService";
    // The second argument holds a blank, quotes, a percent sign and a dollar sign, so one word
    // runs through most of the escapes of ExecStart.
    entry.arguments = {L"-Service", L"say \"100%\" $HOME"};
    // RPCSS is not registered here, so the expected text has no line for it.
    entry.dependencies = {L"RPCSS", L"Other Service"};

    EXPECT_EQ(systemdUnitName(entry.name), "tolvern-log-service.service");
    EXPECT_EQ(systemdUnitText(entry),
              "# Provides Logging for all\n"
              "[Unit]\n"
              "Description=Tolvern Log Service\n"
              "Requires=other-service.service\n"
              "After=other-service.service\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=\"/opt/my dir/TolvernLogService\" \"-Service\" \"say \\\"100%%\\\" $$HOME\"\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");

    // The entry was Automatic by default until now, which is why the text above ends with an
    // [Install] section.
    entry.startType = ServiceStartType::Manual;
    EXPECT_EQ(systemdUnitText(entry).find("[Install]"), std::string::npos) << "only automatic services start at boot";

    const auto folder = halvex::test::freshDir("units");
    ASSERT_TRUE(writeSystemdUnit(entry, folder));
    EXPECT_EQ(halvex::test::readFile(folder / "tolvern-log-service.service"), systemdUnitText(entry));
    if (halvex::test::haveTool("systemd-analyze")) {
        // systemd itself accepts the unit (with a program that exists).
        entry.program = L"/bin/echo";
        // The check also loads the units this one names, and other-service.service was never
        // written to the folder.
        entry.dependencies.clear();
        ASSERT_TRUE(writeSystemdUnit(entry, folder));
        const auto verdict =
            halvex::test::run({"systemd-analyze", "verify", (folder / "tolvern-log-service.service").string()});
        EXPECT_EQ(verdict.exitCode, 0) << verdict.err;
    }
    ASSERT_TRUE(removeSystemdUnit(entry.name, folder));
    EXPECT_FALSE(std::filesystem::exists(folder / "tolvern-log-service.service"));
}

TEST(ServiceInstall, AProgramUnderThePackageRootIsRegisteredByItsPathInsideIt) {
    const auto root = halvex::test::freshDir("root");
    const auto units = halvex::test::freshDir("units");
    ::setenv("HALVEX_SYSTEMD_UNIT_DIR", units.c_str(), 1);
    struct Case {
        // No value leaves DPKG_ROOT unset and "" sets it to empty text; in both cases the path has
        // to stay as given.
        std::optional<std::string> dpkgRoot;
        std::string program;
        std::string registered;
    } cases[] = {
        {std::nullopt, "/opt/a b/prog", "/opt/a b/prog"},
        {"", "/opt/a b/prog", "/opt/a b/prog"},
        {root.string(), root.string() + "/opt/a b/prog", "/opt/a b/prog"},
        {root.string() + "/", root.string() + "/opt/prog", "/opt/prog"},
        // Outside the root, and a root that only begins like the path's folder.
        {root.string(), "/elsewhere/prog", "/elsewhere/prog"},
        {root.string(), root.string() + "x/prog", root.string() + "x/prog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        if (c.dpkgRoot) {
            ::setenv("DPKG_ROOT", c.dpkgRoot->c_str(), 1);
        } else {
            ::unsetenv("DPKG_ROOT");
        }
        ServiceEntry entry;
        entry.name = L"Rooted";
        // Widened character by character, which is right only for ASCII paths.
        entry.program = std::wstring(c.program.begin(), c.program.end());
        ASSERT_EQ(installService(entry), ServiceInstall::Installed);
        const auto found = findService(L"Rooted");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->program, std::wstring(c.registered.begin(), c.registered.end()));
        // The closing quote and line break are part of the search, so the path must be the whole
        // command; it shows that the unit gets the rewritten path, just like the table.
        EXPECT_NE(halvex::test::readFile(units / "rooted.service").find("ExecStart=\"" + c.registered + "\"\n"),
                  std::string::npos);
        // Frees the name for the next case, where installService would otherwise answer
        // AlreadyInstalled.
        ASSERT_TRUE(removeService(L"Rooted"));
    }
    ::unsetenv("DPKG_ROOT");
    ::unsetenv("HALVEX_SYSTEMD_UNIT_DIR");
}
