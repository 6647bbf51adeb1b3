#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "SchemaTestSupport.h"

// What the tests of the configuration tables share: a new catalogue per test
// (a copy of one made once), its accessor, and the log of the test.
namespace tableTest {

using namespace schemaTest;

// The level of a captured line ("debug", "info", "WARNING", "ERROR"...).
inline std::string levelOf(const std::string& line) {
    const std::string field = line.substr(0, line.find(" : "));
    const auto first = field.find_first_not_of(" *");
    const auto last = field.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : field.substr(first, last - first + 1);
}

// The levels of the lines that hold the piece, in order.
inline std::vector<std::string> levelsOf(const halvex::test::CapturedLog& log, const std::string& piece) {
    std::vector<std::string> levels;
    for (const std::string& line : log.linesWith(piece)) levels.push_back(levelOf(line));
    return levels;
}

// The captured lines that hold any of the texts.
inline std::vector<std::string> linesHolding(const halvex::test::CapturedLog& log,
                                             std::initializer_list<std::string> texts) {
    std::vector<std::string> found;
    for (const std::string& text : texts) {
        for (const std::string& line : log.linesWith(text)) found.push_back(line);
    }
    return found;
}

class TableFixture : public SchemaFixture {
protected:
    void SetUp() override {
        SchemaFixture::SetUp();
        m_file = m_folder / "config.db";
        startOver();
    }
    void TearDown() override {
        m_db.reset();
        SchemaFixture::TearDown();
    }

    std::string sql(const std::string& statements) { return sqlite(m_file, statements); }

    // The test's catalogue new again, with a new accessor.
    void startOver() {
        m_db.reset();
        HalvexConfigDB::Release();
        fs::copy_file(templateCatalogue(), m_file, fs::copy_options::overwrite_existing);
        m_db = HalvexConfigDB::ForPath(wide(m_file));
    }

    halvex::test::CapturedLog m_log;
    fs::path m_file;
    std::shared_ptr<HalvexConfigDB> m_db;

private:
    // A new catalogue with its version row, made once for the process: each
    // test starts from a copy.
    static fs::path templateCatalogue() {
        static const fs::path made = [] {
            const fs::path file = halvex::test::freshDir("template") / "template.db";
            const auto db = HalvexConfigDB::ForPath(wide(file));
            EXPECT_EQ(db->CreateSchema(), TN_S_OK);
            EXPECT_EQ(db->WriteVersion(), TN_S_OK);
            HalvexConfigDB::Release();
            return file;
        }();
        return made;
    }
};

}  // namespace tableTest
