/*
 * Pins down how path texts are built, split, compared and joined, with the backslash as separator.
 * PathCreator is tested as a text builder that joins parts and turns slashes round. Path is tested
 * mainly through str(), the normal form put together from the host, drive, folders, name and
 * extension that its PathSplitter finds, while get() shows the text as held. The last test reads
 * one const Path from two threads at once.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <vector>

#include "StringUtilities.h"
#include "tnFormat.h"
#include "tnPath.h"

using tn::Path;
using tn::PathCreator;
using tn::PathSplitter;

namespace {
std::string narrow(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }
}  // namespace

TEST(PathCreator, AppendJoinsWithExactlyOneBackslash) {
    struct Case {
        const wchar_t* start;
        const wchar_t* part;
        const wchar_t* expected;
    };
    // The first four rows cover a backslash present or missing on either side of the joint, and
    // each gives one between the parts. An empty part adds nothing, not even a separator. An empty
    // start absorbs nothing, so both leading slashes of //srv/share survive as backslashes.
    const std::vector<Case> cases = {
        {L"D:\\media", L"clip.mxf", L"D:\\media\\clip.mxf"},
        {L"D:\\media\\", L"\\clip.mxf", L"D:\\media\\clip.mxf"},
        {L"D:\\media\\", L"clip.mxf", L"D:\\media\\clip.mxf"},
        {L"D:\\media", L"\\clip.mxf", L"D:\\media\\clip.mxf"},
        {L"D:\\media", L"", L"D:\\media"},
        {L"x", L"a/b", L"x\\a\\b"},
        {L"", L"//srv/share", L"\\\\srv\\share"},
        // Only the first of two leading backslashes is absorbed.
        {L"a\\", L"\\\\b", L"a\\\\b"},
    };
    for (const auto& c : cases) {
        PathCreator creator(c.start);
        creator.append(c.part);
        EXPECT_EQ(creator.get(), c.expected) << narrow(c.start) << " + " << narrow(c.part);
    }
}

TEST(PathCreator, AppendRawAndForwardSlashes) {
    PathCreator creator(L"D:\\media\\clip");
    // appendRaw adds no separator and converts nothing, which is what an extension needs: append
    // would have given clip\.mxf\x here.
    creator.appendRaw(L".mxf/x");
    EXPECT_EQ(creator.get(), L"D:\\media\\clip.mxf/x");
    creator.convertToForwardSlash();
    EXPECT_STREQ(creator.c_str(), L"D:/media/clip.mxf/x");
    // Assigning a text converts its slashes again, unlike appendRaw.
    creator = L"a/b";
    EXPECT_EQ(creator.get(), L"a\\b");
    creator.clear();
    EXPECT_TRUE(creator.empty());
}

TEST(PathCreator, MadeFromOneTextOrACopy) {
    const PathCreator made(std::wstring(L"//srv/share/clip.mxf"));
    EXPECT_EQ(made.get(), L"\\\\srv\\share\\clip.mxf");
    const PathCreator copy(made);
    EXPECT_EQ(copy.get(), made.get());
    // An empty text stays empty; no root or separator is made up for it.
    EXPECT_EQ(PathCreator(std::wstring()).get(), L"");
}

TEST(PathCreator, FourPartForms) {
    struct Case {
        const wchar_t* server;
        const wchar_t* expected;
    };
    // Slashes are trimmed before blanks, so blanks outside the backslashes keep them.
    const std::vector<Case> cases = {
        {L"\\\\srv\\", L"\\\\srv\\share\\dir.mxf"},
        {L" srv ", L"\\\\srv\\share\\dir.mxf"},
        {L"", L"share\\dir.mxf"},
        {L" \\\\srv ", L"\\\\\\srv\\share\\dir.mxf"},
    };
    // Only the server varies. An empty one gives no leading backslashes, so the result is
    // relative. In the last row the blanks hide the server's own two backslashes from the trim;
    // two more go in front and one is absorbed at the joint, which leaves 2 + 2 - 1 = 3.
    for (const auto& c : cases) {
        EXPECT_EQ(PathCreator(c.server, L"share", L"dir", L".mxf").get(), c.expected) << narrow(c.server);
    }
    EXPECT_EQ(PathCreator(L"srv", L"share").get(), L"\\\\srv\\share");
}

TEST(Path, NamedConstructors) {
    EXPECT_EQ(Path::folder(L"srv", L"share").str(), L"\\\\srv\\share");
    // The trailing backslash of the share survives, so the forms with and without it stay
    // distinct.
    EXPECT_EQ(Path::folder(L"host", L"HalvexMedia\\").str(), L"\\\\host\\HalvexMedia\\");
    EXPECT_EQ(Path::file(L"srv", L"share", L"a.mxf").str(), L"\\\\srv\\share\\a.mxf");
    const Path withExt = Path::file(L"srv", L"share", L"clip", L".mxf");
    EXPECT_EQ(withExt.str(), L"\\\\srv\\share\\clip.mxf");
    EXPECT_EQ(withExt.components().ext(), L".mxf");
    // The type decides how the last name splits: as a folder b.c is one name, as a file .c is its
    // extension.
    EXPECT_EQ(Path::folder(L"a\\b.c").components().fname(), L"b.c");
    EXPECT_EQ(Path::file(L"a\\b.c").components().ext(), L".c");
}

// One text with the type asked for and everything Path must report. Host and drive carry their
// trailing backslash, dir has a trailing but no leading one, and ext keeps its dot, so the parts
// joined in order give str. A root of one backslash is the exception: it shows in str but in none
// of the five parts.
struct SplitCase {
    const wchar_t* text;
    Path::eType type;
    // The type a Path built from the text reports, with eAuto already resolved.
    Path::eType decided;
    const wchar_t* host;
    const wchar_t* drive;
    const wchar_t* dir;
    const wchar_t* name;
    const wchar_t* ext;
    const wchar_t* str;
    bool absolute;
};

TEST(Path, SplitsIntoTheNormalForm) {
    const auto F = Path::eFile;
    const auto D = Path::eFolder;
    const auto A = Path::eAuto;
    // With eAuto a trailing separator makes a folder and a last name without one makes a file, so
    // D:\media is a file named media. The edge rows settle that a lone trailing dot stays in the
    // name, that .profile is all extension, that a folder b.c has no extension, and that doubled
    // separators inside a path collapse.
    const std::vector<SplitCase> cases = {
        {L"D:\\media\\clip.mxf", A, F, L"", L"D:\\", L"media\\", L"clip", L".mxf", L"D:\\media\\clip.mxf", true},
        {L"D:\\media", A, F, L"", L"D:\\", L"", L"media", L"", L"D:\\media", true},
        {L"D:\\media\\", A, D, L"", L"D:\\", L"media\\", L"", L"", L"D:\\media\\", true},
        {L"\\\\server\\share\\dir\\clip.mxf", A, F, L"\\\\server\\", L"", L"share\\dir\\", L"clip", L".mxf",
         L"\\\\server\\share\\dir\\clip.mxf", true},
        {L"\\\\server", D, D, L"\\\\server\\", L"", L"", L"", L"", L"\\\\server\\", true},
        {L"\\\\server\\share", D, D, L"\\\\server\\", L"", L"", L"share", L"", L"\\\\server\\share", true},
        {L"//server/share/a.mxf", A, F, L"\\\\server\\", L"", L"share\\", L"a", L".mxf", L"\\\\server\\share\\a.mxf",
         true},
        {L"D:", A, D, L"", L"D:\\", L"", L"", L"", L"D:\\", true},
        // A drive-relative text is no drive: the letter stays part of the first
        // name, so that the normal form reads back as the same relative path.
        {L"D:clip.mxf", A, F, L"", L"", L"", L"D:clip", L".mxf", L"D:clip.mxf", false},
        {L"D:media\\clip.mxf", A, F, L"", L"", L"D:media\\", L"clip", L".mxf", L"D:media\\clip.mxf", false},
        {L"D:media", D, D, L"", L"", L"", L"D:media", L"", L"D:media", false},
        // A separator is no drive letter.
        {L"\\\\:z.mxf", A, F, L"", L"", L"", L":z", L".mxf", L"\\:z.mxf", true},
        {L"\\:z.mxf", A, F, L"", L"", L"", L":z", L".mxf", L"\\:z.mxf", true},
        {L"D:\\a\\\\b\\c.mxf", A, F, L"", L"D:\\", L"a\\b\\", L"c", L".mxf", L"D:\\a\\b\\c.mxf", true},
        {L"name.", F, F, L"", L"", L"", L"name.", L"", L"name.", false},
        {L".profile", A, F, L"", L"", L"", L"", L".profile", L".profile", false},
        {L"a\\b.c", D, D, L"", L"", L"a\\", L"b.c", L"", L"a\\b.c", false},
        {L"media\\clip.mxf", A, F, L"", L"", L"media\\", L"clip", L".mxf", L"media\\clip.mxf", false},
        // A text rooted at a single backslash keeps its root: on this platform
        // that is every absolute native path.
        {L"\\media\\clip.mxf", A, F, L"", L"", L"media\\", L"clip", L".mxf", L"\\media\\clip.mxf", true},
        {L"/srv//media/", A, D, L"", L"", L"srv\\media\\", L"", L"", L"\\srv\\media\\", true},
        {L"\\", A, D, L"", L"", L"", L"", L"", L"\\", true},
        {L"", A, D, L"", L"", L"", L"", L"", L"", false},
    };
    for (const auto& c : cases) {
        const Path path(c.text, c.type);
        const PathSplitter& parts = path.components();
        // The checks below don't say which row they belong to, so the trace adds its text to each
        // failure.
        SCOPED_TRACE(narrow(c.text));
        EXPECT_EQ(path.type(), c.decided);
        EXPECT_EQ(parts.host(), c.host);
        EXPECT_EQ(parts.drv(), c.drive);
        EXPECT_EQ(parts.dir(), c.dir);
        EXPECT_EQ(parts.fname(), c.name);
        EXPECT_EQ(parts.ext(), c.ext);
        EXPECT_EQ(path.str(), c.str);
        // The size is that of the normal form, not of the given text: D:\a\\b\c.mxf has 13
        // characters but reports 12.
        EXPECT_EQ(path.size(), path.str().size());
        EXPECT_EQ(path.isAbsolute(), c.absolute);
        EXPECT_EQ(path.isRelative(), !c.absolute);
        // The normal form is a fixed point, and reads back as the same path.
        const Path again(path.str(), path.type());
        EXPECT_EQ(again.str(), path.str());
        // Equal texts alone would not show a part moving between root, folders and file name, so
        // these are compared as well.
        EXPECT_EQ(again.components().root(), parts.root());
        EXPECT_EQ(again.components().folders(), parts.folders());
        EXPECT_EQ(again.components().fileName(), parts.fileName());
    }
}

TEST(Path, SplitterReaders) {
    // The extension starts at the last dot, so clip.take2.mxf gives clip.take2 and .mxf.
    const PathSplitter parts(L"\\\\srv\\share\\a\\clip.take2.mxf", true);
    EXPECT_EQ(parts.root(), L"\\\\srv\\");
    EXPECT_EQ(parts.folder(), L"\\\\srv\\share\\a\\");
    EXPECT_EQ(parts.baseName(), L"clip.take2");
    EXPECT_EQ(parts.fileName(), L"clip.take2.mxf");
    EXPECT_EQ(parts.pathNoExt(), L"\\\\srv\\share\\a\\clip.take2");
    EXPECT_EQ(parts.folders(), (std::vector<std::wstring>{L"share", L"a"}));

    std::wstring drive, dir, name, ext;
    // This splitter leaves the text as it stands: forward slashes are kept, and the dot in the
    // folder y.z starts no extension.
    PathSplitter::_splitpath(L"C:/x/y.z/name.ext", drive, dir, name, ext);
    EXPECT_EQ(drive, L"C:/");
    EXPECT_EQ(dir, L"x/y.z/");
    EXPECT_EQ(name, L"name");
    EXPECT_EQ(ext, L".ext");
}

TEST(Path, ComparisonIgnoresCaseButNotForm) {
    EXPECT_TRUE(Path(L"D:\\Media\\Clip.MXF", Path::eAuto) == Path(L"d:\\media\\clip.mxf", Path::eAuto));
    EXPECT_FALSE(Path(L"D:\\media\\", Path::eAuto) == Path(L"D:\\media", Path::eAuto));
    // Both sides are compared in their normal form, so doubled separators and the kind of slash
    // make no difference.
    EXPECT_TRUE(Path(L"D:\\a\\\\b", Path::eFolder) == Path(L"d:/A/b", Path::eFolder));
}

TEST(Path, CommonRoots) {
    const Path file(L"D:\\Media\\A\\x.mxf", Path::eAuto);
    const Path root(L"d:\\media", Path::eAuto);
    // The question runs one way: the argument has to lead this path. The root is a file by eAuto,
    // yet its last name matches the folder Media.
    EXPECT_TRUE(file.hasCommonRoot(root));
    EXPECT_FALSE(root.hasCommonRoot(file));
    const Path rest = file.removeCommonRoot(root);
    EXPECT_EQ(rest.str(), L"A\\x.mxf");
    EXPECT_TRUE(rest.isRelative());
    EXPECT_EQ(rest.type(), Path::eFile);
    // The rest joins another root as its sub-path.
    EXPECT_EQ((Path(L"E:\\copy", Path::eFolder) + rest).str(), L"E:\\copy\\A\\x.mxf");

    // A root that is empty or does not match removes nothing, so the caller gets the whole path
    // back.
    EXPECT_EQ(file.removeCommonRoot(Path()).str(), file.str());
    EXPECT_EQ(file.removeCommonRoot(Path(L"E:\\", Path::eFolder)).str(), file.str());
}

TEST(Path, AssignmentAndAdditionUseTheNormalForm) {
    Path path(L"D:\\a\\\\b\\", Path::eFolder);
    // The constructor keeps the text as given, and so does a copy; only str() normalises it.
    EXPECT_EQ(path.get(), L"D:\\a\\\\b\\");
    Path copy(path);
    EXPECT_EQ(copy.get(), path.get());

    Path assigned;
    // Assignment stores the normal form, so after it even get() has lost the doubled backslash.
    assigned = path;
    EXPECT_EQ(assigned.get(), L"D:\\a\\b\\");

    // The right side's leading backslash is absorbed at the joint, and the sum takes over its file
    // type.
    path += Path(L"\\c.mxf", Path::eFile);
    EXPECT_EQ(path.str(), L"D:\\a\\b\\c.mxf");
    EXPECT_EQ(path.type(), Path::eFile);
    EXPECT_EQ(path.components().ext(), L".mxf");

    const Path sum = Path(L"\\\\srv\\share", Path::eFolder) + Path(L"x/y.wav", Path::eFile);
    EXPECT_EQ(sum.str(), L"\\\\srv\\share\\x\\y.wav");
}

TEST(Path, ModifyDropsTheComponents) {
    Path path(L"D:\\media\\", Path::eFolder);
    // This read forces a split before the change; without it, a split left over from the old text
    // could not show up below.
    EXPECT_EQ(path.components().fileName(), L"");
    path.modify(Path::eFile).append(L"clip.mxf");
    EXPECT_EQ(path.components().fileName(), L"clip.mxf");
    EXPECT_EQ(path.str(), L"D:\\media\\clip.mxf");
}

TEST(Path, AppendFolderIfNotPresent) {
    struct Case {
        const wchar_t* text;
        Path::eType type;
        const wchar_t* name;
        bool appended;
        const wchar_t* after;
    };
    // A folder is added only to a folder path that ends in a separator, so D:\A and the file stay
    // as they are. Backslashes around the name are ignored. The last folder is compared with case,
    // unlike Path's ==, so B is added after b.
    const std::vector<Case> cases = {
        {L"D:\\A\\B\\", Path::eFolder, L"B", false, L"D:\\A\\B\\"},
        {L"D:\\A\\B\\", Path::eFolder, L"\\B\\", false, L"D:\\A\\B\\"},
        {L"D:\\A\\", Path::eFolder, L"B", true, L"D:\\A\\B"},
        {L"D:\\A\\b\\", Path::eFolder, L"B", true, L"D:\\A\\b\\B"},
        {L"D:\\", Path::eFolder, L"B", true, L"D:\\B"},
        {L"D:\\A\\x.mxf", Path::eFile, L"B", false, L"D:\\A\\x.mxf"},
        {L"D:\\A", Path::eFolder, L"B", false, L"D:\\A"},
    };
    for (const auto& c : cases) {
        Path path(c.text, c.type);
        SCOPED_TRACE(narrow(c.text));
        EXPECT_EQ(path.AppendFolderIfNotPresent(c.name), c.appended);
        EXPECT_EQ(path.str(), c.after);
        if (c.appended) {
            // The type stays eAuto here even though str() has been read, whereas a Path
            // constructed with eAuto reports the decided type.
            EXPECT_EQ(path.type(), Path::eAuto);
            EXPECT_EQ(path.components().fileName(), L"B");
        }
    }
}

TEST(Path, FormatsAsItsNormalForm) {
    const Path path(L"//srv/share//a.mxf", Path::eAuto);
    EXPECT_EQ(tn::wformat(L"Unable to open file %s", path), L"Unable to open file \\\\srv\\share\\a.mxf");
}

// A server record's path is read by several engine threads at once; the first
// reads split it. Run under the ThreadSanitizer build (scripts/tsan.sh), this
// also shows that the split is published without a race.
TEST(Path, ThreadsReadingOneConstPathAtOnceSeeOneSplit) {
    const std::vector<std::wstring> folders = {L"share", L"a", L"b"};
    // Each round needs a fresh Path, since one already split can no longer show two first reads
    // meeting.
    for (int round = 0; round < 20; ++round) {
        const Path path(L"//host/share/a/b/clip.mxf", Path::eFile);
        // The latch holds each thread until both have arrived, so that the reads start as close
        // together as possible.
        std::latch start(2);
        auto read = [&] {
            start.arrive_and_wait();
            return std::make_pair(path.str(), path.components().folders());
        };
        // std::launch::async is needed: a deferred call would run inside first.get() and wait
        // there for a second arrival that never comes. Both get() calls also finish the threads
        // before path and start, captured by reference, go out of scope.
        auto first = std::async(std::launch::async, read);
        auto second = std::async(std::launch::async, read);
        const auto seen = first.get();
        EXPECT_EQ(seen, second.get());
        EXPECT_EQ(seen.first, L"\\\\host\\share\\a\\b\\clip.mxf");
        EXPECT_EQ(seen.second, folders);
    }
}
