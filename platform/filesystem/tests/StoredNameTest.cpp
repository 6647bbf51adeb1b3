#include <gtest/gtest.h>

#include <cstddef>

#include "StoredName.h"
#include "TestSupport.h"

using halvex::platform::findStoredName;
using halvex::platform::findStoredPath;
namespace fs = std::filesystem;

namespace {

struct Case {
    const char* asked;
    const char* found;  // nullptr: none
};

// Each name asked below the folder is found as the case says.
template <typename Find, std::size_t N>
void expectFound(Find find, const fs::path& dir, const Case (&cases)[N]) {
    for (const Case& c : cases) {
        const auto found = find(dir / c.asked);
        if (c.found) {
            ASSERT_TRUE(found) << c.asked;
            EXPECT_EQ(*found, dir / c.found) << c.asked;
        } else {
            EXPECT_FALSE(found) << c.asked;
        }
    }
}

}  // namespace

TEST(StoredName, ExactNameFirstThenTheFirstThatDiffersOnlyInCase) {
    const auto dir = halvex::test::freshDir("stored");
    halvex::test::writeFile(dir / "clip.mxf", "a");
    halvex::test::writeFile(dir / "Take.MXF", "b");
    halvex::test::writeFile(dir / "take.mxf", "c");
    halvex::test::writeFile(dir / "take.mxf2", "d");
    fs::create_directory(dir / "Reel");

    const Case cases[] = {
        {"clip.mxf", "clip.mxf"},                        // exact
        {"CLIP.MXF", "clip.mxf"},                        // only by case
        {"take.mxf", "take.mxf"},                        // the exact one wins over Take.MXF
        {"TAKE.mxf", "Take.MXF"},                        // first in byte order: 'T' < 't'
        {"reel", "Reel"},                                // folders too
        {"clip.mx?", nullptr},                           // no wildcards
        {"*.mxf", nullptr},       {"clip.mx", nullptr},  // names compare whole
    };
    expectFound(findStoredName, dir, cases);
    EXPECT_FALSE(findStoredName(dir / "no such folder" / "clip.mxf"));
}

TEST(StoredName, EveryNameBelowTheDeepestFolderAsAskedIsFoundByCase) {
    const auto dir = halvex::test::freshDir("stored-path");
    fs::create_directories(dir / "Vol" / "edit01.1");
    halvex::test::writeFile(dir / "Vol" / "edit01.1" / "Clip.mxf", "a");

    const Case cases[] = {
        {"Vol/edit01.1/Clip.mxf", "Vol/edit01.1/Clip.mxf"},  // as asked
        {"VOL/EDIT01.1/CLIP.MXF", "Vol/edit01.1/Clip.mxf"},  // every name by case
        {"Vol/EDIT01.1", "Vol/edit01.1"},                    // a folder
        {"Vol/EDIT01.2/Clip.mxf", nullptr},                  // a folder in neither spelling
        {"Vol/EDIT01.1/Clip.mxf/x", nullptr},                // below a file
    };
    expectFound(findStoredPath, dir, cases);
}
