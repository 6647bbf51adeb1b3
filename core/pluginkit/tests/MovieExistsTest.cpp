#include <gtest/gtest.h>

#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "WinDirBrowse.h"

namespace {

class PlainBrowser : public WinDirBrowse {
public:
    using WinDirBrowse::WinDirBrowse;
    ~PlainBrowser() override { StopTimer(); }
    bool InitialScan(CSrvrParam&, std::list<CTNMovie*>*) override { return true; }
    bool deleteMovie(CTNMovie*, int, const std::vector<std::wstring>&) override { return false; }
    bool AddMovieClip(const std::wstring&, RecordStatus) override { return true; }
    void DelMovieClip(const std::wstring&) override {}
};

}  // namespace

// A volume of this host is rooted at a local folder, with or without a
// separator at its end; the movie's file is found below it, and only there.
TEST(WinDirBrowseMovieExists, FindsTheFileBelowTheVolumesRootHowEverTheRootEnds) {
    const auto dir = halvex::test::freshDir("movie-exists");
    halvex::test::writeFile(dir / "feature.mxf", "data");
    halvex::test::writeFile(dir.parent_path() / (dir.filename().string() + "feature.mxf"), "beside");
    const std::wstring root = tnUtils::Strings::ToWide(dir.string());
    struct Case {
        std::wstring root;
        std::wstring name;
        bool exists;
    };
    const Case cases[] = {
        {root, L"feature.mxf", true},
        {root + L"/", L"feature.mxf", true},
        {root, L"other.mxf", false},
    };
    PlainBrowser browser(root, FLAT_FILE);
    for (const Case& c : cases) {
        CSrvrParam block;
        block.m_path = c.root;
        EXPECT_EQ(browser.movieExists(block, L"", {c.name}), c.exists) << c.root << L" " << c.name;
    }
}
