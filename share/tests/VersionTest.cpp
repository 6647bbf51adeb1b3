#include <gtest/gtest.h>

#include <array>

#include "tnVersion.h"

// Every text of the version is made from its four numbers; what clients,
// peers and the files written show is pinned here.
TEST(Version, TextsComeFromTheNumbers) {
    // result-code literals begin: the version as it is published
    EXPECT_EQ((std::array{tnVersion::kMajor, tnVersion::kMinor, tnVersion::kRelease, tnVersion::kBuild}),
              (std::array{4u, 0u, 0u, 370u}));
    EXPECT_STREQ(tnVersion::kText, "4.0.0.370");
    EXPECT_STREQ(tnVersion::kWideText, L"4.0.0.370");
    EXPECT_STREQ(tnVersion::kCommaText, L"4, 0, 0, 370");
    // result-code literals end
}
