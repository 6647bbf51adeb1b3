/*
 * Checks the mapping between archived files and their index files in both directions. A table
 * drives the first test: each archived path is turned into an index path, and that result itself
 * goes to the way back, so both converters must agree on the folder name and its place. The second
 * test hands the way back some paths that come close to an index path.
 */
#include <gtest/gtest.h>

#include <vector>

#include "IndexPathConverter.h"
#include "StringUtilities.h"
#include "tnException.h"

using namespace tnUtils::Files;

TEST(IndexPaths, ArchivedFileToIndexAndBack) {
    struct Case {
        const wchar_t* archived;
        const wchar_t* index;
        bool backAgain;
    };
    const std::vector<Case> cases = {
        {L"\\\\arch\\vault\\news\\2019\\clip.mxf", L"\\\\arch\\vault\\KXR-INDEX\\news\\2019\\clip.mov", true},
        {L"\\\\arch\\vault\\clip.mxf", L"\\\\arch\\vault\\KXR-INDEX\\clip.mov", true},
        {L"\\\\arch\\vault\\a\\clip.take2.mxf", L"\\\\arch\\vault\\KXR-INDEX\\a\\clip.take2.mov", true},
        {L"D:\\media\\a\\clip.mxf", L"D:\\KXR-INDEX\\media\\a\\clip.mov", false},
        {L"\\srv\\media\\clip.mxf", L"\\KXR-INDEX\\srv\\media\\clip.mov", false},
    };
    const ArchiveToIndexPathConverter toIndex;
    const IndexToArchivePathConverter toArchive;
    for (const auto& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(c.archived));
        const tn::Path index = toIndex.GetIndexPath(tn::Path(c.archived, tn::Path::eAuto));
        EXPECT_EQ(index.str(), c.index);
        EXPECT_EQ(index.type(), tn::Path::eFile);
        if (c.backAgain) {
            // The index path no longer holds the archived extension, so the caller has to supply
            // it.
            EXPECT_EQ(toArchive.GetArchivePath(index, L".mxf").str(), c.archived);
        } else {
            EXPECT_THROW(toArchive.GetArchivePath(index, L".mxf"), tnInvalidIndexPathException);
        }
    }
    EXPECT_EQ(toIndex.GetIndexPath(tn::Path(L"\\\\arch\\vault\\a\\clip", tn::Path::eFile)).str(),
              L"\\\\arch\\vault\\KXR-INDEX\\a\\clip.mov");
    EXPECT_EQ(
        toArchive.GetArchivePath(tn::Path(L"\\\\arch\\vault\\KXR-INDEX\\a\\clip.mov", tn::Path::eAuto), L"").str(),
        L"\\\\arch\\vault\\a\\clip");
}

TEST(IndexPaths, OnlyIndexPathsConvertBack) {
    const IndexToArchivePathConverter toArchive;
    // Each text differs from the convertible \\arch\vault\KXR-INDEX\a\clip.mov in one place: the
    // case of the extension, the case of the folder, the folder itself, or the root.
    for (const wchar_t* text : {L"\\\\arch\\vault\\KXR-INDEX\\a\\clip.MOV", L"\\\\arch\\vault\\kxr-index\\a\\clip.mov",
                                L"\\\\arch\\vault\\a\\clip.mov", L"D:\\KXR-INDEX\\a\\clip.mov"}) {
        const tn::Path index(text, tn::Path::eAuto);
        try {
            toArchive.GetArchivePath(index, L".mxf");
            ADD_FAILURE() << tnUtils::Strings::ToUtf8(text);
        } catch (const tnException&) {
            ADD_FAILURE() << "not a tnException";
        } catch (const tnInvalidIndexPathException& e) {
            EXPECT_EQ(e.path().str(), index.str());
        }
    }
}
