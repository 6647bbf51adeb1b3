#pragma once

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "CapturedLog.h"
#include "ExternalProcess.h"
#include "NativePath.h"
#include "SchemaTestSupport.h"
#include "ServerStore.h"

// What the tests of the configuration model, the store and the set-up share:
// a fresh folder per test whose "C:" drive is a folder of its own (the
// configurator's default share lives there), a plug-in folder for the type
// scan, and stand-in plug-ins installed under the names the scan takes.
namespace modelTest {

using namespace schemaTest;

inline std::wstring host() { return tnUtils::Process::GetComputerNameW(); }
inline std::string hostText() { return tnUtils::Strings::ToUtf8(host()); }

// The access bits of a file (owner, group, others).
inline unsigned modeOf(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return 0;
    return status.st_mode & 0777;
}

// A local time for the clock backups are named by.
inline std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

// The files of the folder whose names begin with the text, sorted.
inline std::string filesBeginning(const fs::path& folder, const std::string& start) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(start)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& name : names) out += name + "\n";
    return out;
}

// A store of a file the test names.
class FileStore : public ConfigurationWizard::ServerStore {
public:
    explicit FileStore(fs::path file) : m_file(std::move(file)) {}
    tn::Path databasePath() const override { return tn::Path::file(wide(m_file)); }

private:
    fs::path m_file;
};

class ModelFixture : public SchemaFixture {
protected:
    void SetUp() override {
        SchemaFixture::SetUp();
        m_plugins = m_folder / "plugins";
        m_drive = m_folder / "c";
        fs::create_directories(m_plugins);
        fs::create_directories(m_drive);
        HalvexConfigDB::setPluginFolder(m_plugins);
        ASSERT_TRUE(halvex::platform::setDriveMapping(L"C:", m_drive.wstring()));
    }

    // The stand-in plug-in built as `built`, installed under each file name.
    void install(const char* built, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            fs::copy_file(halvex::test::buildBin() / (std::string(built) + ".so"), m_plugins / name,
                          fs::copy_options::overwrite_existing);
        }
    }
    // The four types the partial-restore set-up needs, under the real
    // plug-ins' names: the results servers' type with video standards.
    void installRestoreTypes() {
        install("cfgTypeDescribed", {"tnpGenericEssenceArchive.so", "tnpTolvern.so", "tnpAVI.so"});
        install("cfgTypeStandards", {"tnpGenericFileServer.so"});
    }

    std::string sql(const fs::path& file, const std::string& statements) { return sqlite(file, statements); }

    halvex::test::CapturedLog m_log;
    fs::path m_plugins;
    fs::path m_drive;
};

}  // namespace modelTest
