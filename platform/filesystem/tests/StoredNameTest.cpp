#include <gtest/gtest.h>

#include "StoredName.h"
#include "TestSupport.h"

using halvex::platform::findStoredName;
namespace fs = std::filesystem;

TEST(StoredName, ExactNameFirstThenTheFirstThatDiffersOnlyInCase) {
    const auto dir = halvex::test::freshDir("stored");
    halvex::test::writeFile(dir / "clip.mxf", "a");
    halvex::test::writeFile(dir / "Take.MXF", "b");
    halvex::test::writeFile(dir / "take.mxf", "c");
    halvex::test::writeFile(dir / "take.mxf2", "d");
    fs::create_directory(dir / "Reel");

    struct Case {
        const char* asked;
        const char* found;  // nullptr: none
    } const cases[] = {
        {"clip.mxf", "clip.mxf"},                        // exact
        {"CLIP.MXF", "clip.mxf"},                        // only by case
        {"take.mxf", "take.mxf"},                        // the exact one wins over Take.MXF
        {"TAKE.mxf", "Take.MXF"},                        // first in byte order: 'T' < 't'
        {"reel", "Reel"},                                // folders too
        {"clip.mx?", nullptr},                           // no wildcards
        {"*.mxf", nullptr},       {"clip.mx", nullptr},  // names compare whole
    };
    for (const Case& c : cases) {
        const auto found = findStoredName(dir / c.asked);
        if (c.found) {
            ASSERT_TRUE(found) << c.asked;
            EXPECT_EQ(*found, dir / c.found) << c.asked;
        } else {
            EXPECT_FALSE(found) << c.asked;
        }
    }
    EXPECT_FALSE(findStoredName(dir / "no such folder" / "clip.mxf"));
}
