// The overwrite guard every output calls before it creates a file.
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnException.h"
#include "tnWritePlugin.h"

namespace {

// One row of the table: the server attributes to set, whether clip.mov is there beforehand, and
// whether the guard must refuse.
struct OverwriteCase {
    const wchar_t* attributes;
    bool fileExists;
    bool throws;
};

class OverwriteGuard : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwriteGuard, RefusesOnlyAnExistingFileWhenPrevented) {
    const OverwriteCase& c = GetParam();
    const auto folder = halvex::test::freshDir("overwrite");
    // The content is checked again at the end, so a refusal that had truncated or replaced the
    // file would show.
    if (c.fileExists) halvex::test::writeFile(folder / "clip.mov", "old");
    SrvrParam destination;
    destination.serverAttributes = c.attributes;
    const tn::Path path = tn::Path::folder(tnUtils::Strings::ToWide(folder.string()) + L"/");
    halvex::test::CapturedLog log;
    if (!c.throws) {
        EXPECT_NO_THROW(tnWritePlugin::checkOverwrite(destination, path, L"clip.mov"));
        // Rows that must pass end here, so the checks of the log and of the old content run only
        // after a refusal.
        return;
    }
    try {
        tnWritePlugin::checkOverwrite(destination, path, L"clip.mov");
        // Reached only when the call returned normally; the failure is recorded without ending the
        // test, so the checks below still run.
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), tnWritePlugin::kCannotOverwrite);
        EXPECT_NE(e.message().find(L"Cannot overwrite file "), std::wstring::npos);
        EXPECT_NE(e.message().find(L"clip.mov"), std::wstring::npos);
    }
    EXPECT_NE(log.text().find("Cannot overwrite file "), std::string::npos);
    // Existing content is left alone.
    EXPECT_EQ(halvex::test::readFile(folder / "clip.mov"), "old");
}

// The spellings yes, 1 and TRUE must all refuse while the file exists; yes without a file and no
// with one must both pass.
INSTANTIATE_TEST_SUITE_P(Cases, OverwriteGuard,
                         ::testing::Values(OverwriteCase{L"PREVENT_OVERWRITE=yes;", true, true},
                                           OverwriteCase{L"PREVENT_OVERWRITE=1;", true, true},
                                           OverwriteCase{L"PREVENT_OVERWRITE=TRUE;", true, true},
                                           OverwriteCase{L"PREVENT_OVERWRITE=yes;", false, false},
                                           OverwriteCase{L"PREVENT_OVERWRITE=no;", true, false},
                                           OverwriteCase{L"", true, false}));

}  // namespace
