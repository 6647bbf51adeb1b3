// The descriptive-metadata attributes of a write sorted by track and
// framework: DMS-1 frameworks by name, the application-specific framework of
// the first tag met, and names that are not descriptive metadata.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "dmsAttributeMap.h"

namespace {

using Attribute = dmsAttributeMap::Attribute;

// The framework number is 1 for production names, 2 for clip, 3 for scene and 4 for an application
// tag. The item is what must remain of the name after routing.
struct RouteCase {
    const wchar_t* name;
    tnResult result;
    int framework;  // 0: filed nowhere
    const wchar_t* item;
    bool dms1;
    bool applicationSpecific;
};

class RouteTest : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, FilesTheAttributeUnderItsFramework) {
    const RouteCase& c = GetParam();
    dmsAttributeMap map;
    EXPECT_EQ(map.add(dmsAttributeMap::kTrackPicture, 1, c.name, L"value"), c.result);
    const dmsAttributeMap::TrackEntry* entry = map.entry(dmsAttributeMap::kTrackPicture, 1);
    ASSERT_NE(entry, nullptr);  // the track's entry exists whatever the routing
    std::size_t filed = 0;
    // The sum runs over all frameworks, so an attribute filed a second time or in the wrong place
    // is counted too, and not just the one in the expected framework.
    for (const auto& [kind, attributes] : entry->frameworks) filed += attributes.size();
    if (c.framework == 0) {
        EXPECT_EQ(filed, 0u);
    } else {
        EXPECT_EQ(filed, 1u);
        EXPECT_EQ(entry->framework(c.framework), (std::vector<Attribute>{{c.item, L"value"}}));
    }
    // Presence follows the prefix, not success: DMS.TAKE.Number is refused and still marks DMS-1
    // as present. The plain name Comment is accepted, filed nowhere and marks neither kind.
    EXPECT_EQ(map.dms1Present(), c.dms1);
    EXPECT_EQ(map.applicationSpecificPresent(), c.applicationSpecific);
}

// Prefix and framework are matched without regard to case, and both PROD and PRODUCTION lead to
// framework 1. A DMS name loses its first two parts, so DMS.Clip.Shot.Name leaves Shot.Name. An
// application name loses only its tag, so ACME.Series.Name leaves Series.Name. Later dots stay in
// the item.
INSTANTIATE_TEST_SUITE_P(Names, RouteTest,
                         testing::Values(RouteCase{L"DMS.PROD.MainTitle", TN_S_OK, 1, L"MainTitle", true, false},
                                         RouteCase{L"dms.prod.MainTitle", TN_S_OK, 1, L"MainTitle", true, false},
                                         RouteCase{L"DMS.PRODUCTION.Synopsis", TN_S_OK, 1, L"Synopsis", true, false},
                                         RouteCase{L"DMS.Clip.Shot.Name", TN_S_OK, 2, L"Shot.Name", true, false},
                                         RouteCase{L"DMS.SCENE.Location", TN_S_OK, 3, L"Location", true, false},
                                         RouteCase{L"Dms.scene.Location", TN_S_OK, 3, L"Location", true, false},
                                         // "SCENE" is compared in full: a longer word is another framework.
                                         RouteCase{L"DMS.SCENES.Location", TN_E_DMS_FRAMEWORK, 0, L"", true, false},
                                         RouteCase{L"DMS.TAKE.Number", TN_E_DMS_FRAMEWORK, 0, L"", true, false},
                                         RouteCase{L"DMS.PROD", TN_E_DMS_FRAMEWORK, 0, L"", true, false},
                                         RouteCase{L"DMS", TN_E_DMS_FRAMEWORK, 0, L"", true, false},
                                         RouteCase{L"Comment", TN_S_OK, 0, L"", false, false},
                                         RouteCase{L"ACME.Episode", TN_S_OK, 4, L"Episode", false, true},
                                         RouteCase{L"ACME.Series.Name", TN_S_OK, 4, L"Series.Name", false, true}));

TEST(DmsAttributeMap, KeepsTheFirstApplicationTagAndDropsAttributesOfAnother) {
    // The log must exist before the first add, or the message of the second one would not be
    // captured.
    halvex::test::CapturedLog log;
    dmsAttributeMap map;
    EXPECT_EQ(map.add(dmsAttributeMap::kTrackNone, 0, L"ACME.Episode", L"12"), TN_S_OK);
    // Dropping an attribute of a second tag still returns success. The log message is the sign
    // that 13 was lost, and the next ACME attribute is filed as usual.
    EXPECT_EQ(map.add(dmsAttributeMap::kTrackNone, 0, L"OTHER.Episode", L"13"), TN_S_OK);
    EXPECT_EQ(map.add(dmsAttributeMap::kTrackNone, 0, L"ACME.Series", L"4"), TN_S_OK);
    EXPECT_EQ(map.applicationSpecificTag(), L"ACME");
    EXPECT_TRUE(log.contains("Multiple ASS tags found for DMS data input <old=ACME, new=OTHER>"));
    EXPECT_EQ(map.entry(dmsAttributeMap::kTrackNone, 0)->framework(dmsAttributeMap::kFrameworkApplication),
              (std::vector<Attribute>{{L"Episode", L"12"}, {L"Series", L"4"}}));
}

// A track is identified by its kind and number together. Sound 3 and picture 1 exist, so sound 1
// and picture 3 must not be found although each half of the key occurs.
TEST(DmsAttributeMap, KeepsEachTrackApartAndTheOrderOfArrival) {
    dmsAttributeMap map;
    map.add(dmsAttributeMap::kTrackSound, 3, L"DMS.CLIP.Language", L"en");
    map.add(dmsAttributeMap::kTrackPicture, 1, L"DMS.CLIP.Shot", L"1");
    map.add(dmsAttributeMap::kTrackPicture, 1, L"DMS.CLIP.Take", L"2");
    map.add(dmsAttributeMap::kTrackNone, 7, L"DMS.PROD.Title", L"News");

    EXPECT_EQ(map.entry(dmsAttributeMap::kTrackSound, 3)->framework(dmsAttributeMap::kFrameworkClip),
              (std::vector<Attribute>{{L"Language", L"en"}}));
    EXPECT_EQ(map.entry(dmsAttributeMap::kTrackPicture, 1)->framework(dmsAttributeMap::kFrameworkClip),
              (std::vector<Attribute>{{L"Shot", L"1"}, {L"Take", L"2"}}));
    // A framework without attributes reads as an empty list, whereas a track without attributes
    // has no entry and gives a null pointer.
    EXPECT_TRUE(map.entry(dmsAttributeMap::kTrackPicture, 1)->framework(dmsAttributeMap::kFrameworkProduction).empty());
    EXPECT_EQ(map.entry(dmsAttributeMap::kTrackNone, 7)->framework(dmsAttributeMap::kFrameworkProduction),
              (std::vector<Attribute>{{L"Title", L"News"}}));
    EXPECT_EQ(map.entry(dmsAttributeMap::kTrackSound, 1), nullptr);
    EXPECT_EQ(map.entry(dmsAttributeMap::kTrackPicture, 3), nullptr);
    // Four attributes make three tracks, as Shot and Take share picture 1. The failed lookups
    // before this line must not have added entries.
    EXPECT_EQ(map.tracks().size(), 3u);
}

}  // namespace
