/*
 * Tests NamedLock against real lock files and real flock calls. The fixture points XDG_RUNTIME_DIR
 * at a directory from freshDir before each test, so the locks land below it and not in the shared
 * run-time folders. Contention is staged inside one process: each NamedLock opens the file itself,
 * and flock treats separately opened descriptors as rivals.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "NamedLock.h"
#include "TestSupport.h"

using halvex::platform::NamedLock;

namespace {
class NamedLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = halvex::test::freshDir("run");
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    std::filesystem::path runtime;
};
}  // namespace

TEST_F(NamedLockTest, FolderIsPrivateAndBelowTheRuntimeFolder) {
    EXPECT_EQ(NamedLock::folder(), runtime / "halvex");
    struct stat st {};
    ASSERT_EQ(::stat((runtime / "halvex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedLockTest, OneHolderAtATime) {
    NamedLock first(L"Halvex Startup Mutex");
    NamedLock second(L"Halvex Startup Mutex");
    NamedLock other(L"Other Startup Mutex");
    ASSERT_TRUE(first.tryLock());
    EXPECT_TRUE(first.tryLock()) << "asking again keeps the lock";
    EXPECT_FALSE(second.tryLock());
    EXPECT_EQ(second.lastError(), EWOULDBLOCK);
    EXPECT_TRUE(other.tryLock()) << "names are separate locks";
    first.unlock();
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.tryLock());
}

TEST_F(NamedLockTest, DestroyingTheHolderReleases) {
    {
        NamedLock holder(L"scoped");
        // holder never calls unlock(), so the release has to come from its destructor; the lock
        // file itself stays, and next opens that same file.
        ASSERT_TRUE(holder.tryLock());
    }
    NamedLock next(L"scoped");
    EXPECT_TRUE(next.tryLock());
}

TEST_F(NamedLockTest, NamesCannotLeaveTheFolder) {
    struct Case {
        const wchar_t* name;
        const char* file;
    };
    const Case cases[] = {
        {L"Halvex Startup Mutex", "Halvex Startup Mutex.lock"},
        {L"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd.lock"},
        {L"", ".lock"},
        {L"a%b\\c", "a%25b%5Cc.lock"},
        {L"Caf\u00E9", "Caf%C3%A9.lock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NamedLock::fileNameFor(c.name), c.file);
        NamedLock lock(c.name);
        EXPECT_EQ(lock.file().parent_path(), runtime / "halvex");
    }
}

TEST_F(NamedLockTest, LongNamesStayDistinctAndFitAFileName) {
    const std::wstring base(400, L'x');
    const std::string a = NamedLock::fileNameFor(base + L"a");
    const std::string b = NamedLock::fileNameFor(base + L"b");
    // 401 characters exceed the limit of 200, so the name becomes 180 kept characters, '~' with 16
    // hash digits and ".lock": 180 + 17 + 5 = 202. Both kept prefixes are equal, so only the
    // hashes tell a from b.
    EXPECT_LE(a.size(), 255u);
    EXPECT_NE(a, b);
    NamedLock holdA(base + L"a");
    NamedLock holdB(base + L"b");
    EXPECT_TRUE(holdA.tryLock());
    EXPECT_TRUE(holdB.tryLock());
}
