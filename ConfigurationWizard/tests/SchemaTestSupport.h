#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "HalvexConfigDB.h"
#include "StringUtilities.h"
#include "TestSupport.h"

// What the schema's tests share: files made and judged by the sqlite3 shell,
// the statements of the golden schema (catalogue.sql beside the tests), and a
// fresh folder per test with the process's accessor forgotten after it.
namespace schemaTest {

namespace fs = std::filesystem;

inline std::wstring wide(const fs::path& file) { return tnUtils::Strings::ToWide(file.string()); }

// What the sqlite3 shell prints for the SQL on the file (the test fails when
// the shell does).
inline std::string sqlite(const fs::path& file, const std::string& sql) {
    const auto result = halvex::test::run({"sqlite3", "-batch", file.string(), sql});
    EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.err;
    return result.out;
}

// The golden schema's statement that creates the named table or index, with
// its semicolon.
inline std::string goldenStatement(const std::string& name) {
    const std::string golden = halvex::test::readFile(halvex::test::buildBin() / "catalogue.sql");
    for (const char* kind : {"CREATE TABLE ", "CREATE INDEX "}) {
        const std::size_t at = golden.find(kind + name + " ");
        if (at != std::string::npos) return golden.substr(at, golden.find(";\n", at) + 2 - at);
    }
    ADD_FAILURE() << name << " is not in the golden schema";
    return {};
}

// Every table's columns (pragma table_info) and every index's, by name.
inline std::string layout(const fs::path& file) {
    return sqlite(file,
                  "SELECT m.name, p.* FROM sqlite_master m JOIN pragma_table_info(m.name) p"
                  " WHERE m.type = 'table' ORDER BY m.name, p.cid;"
                  "SELECT m.name, m.tbl_name, i.* FROM sqlite_master m JOIN pragma_index_info(m.name) i"
                  " WHERE m.type = 'index' ORDER BY m.name, i.seqno;");
}

inline std::string dump(const fs::path& file) { return sqlite(file, ".dump"); }

class SchemaFixture : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("sqlite3");
        m_folder = halvex::test::freshDir("schema");
        // No server plug-ins: a new file's tServertype stays empty.
        HalvexConfigDB::setPluginFolder(m_folder);
    }
    void TearDown() override {
        HalvexConfigDB::Release();
        HalvexConfigDB::setPluginFolder({});
    }

    // A new file made by CreateSchema, with its version row.
    fs::path newCatalogue(const std::string& name = "new.db") {
        const fs::path file = m_folder / name;
        const auto db = HalvexConfigDB::ForPath(wide(file));
        EXPECT_EQ(db->CreateSchema(), TN_S_OK);
        EXPECT_EQ(db->WriteVersion(), TN_S_OK);
        return file;
    }

    fs::path m_folder;
};

}  // namespace schemaTest
