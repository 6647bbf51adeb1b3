/*
 * Exercises the log client end to end: lines are written through its public calls and then read
 * back from a log file, a UDP socket, the captured console or the in-memory list of errors and
 * warnings. The client's state belongs to the process, so the fixture switches the outputs off and
 * sets the level before each test, and a test then turns on just the outputs it needs. Tests that
 * need a service port or a registry folder pass them through environment variables, which must be
 * set before the client is initialised. Expected values are spelled out in the tests, so a change
 * to the line layout, the level rules or the list's depth shows up here.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <regex>

#include "RegistryStore.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "TolvernLog.h"
#include "tnException.h"

using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegValue;
using halvex::test::readFile;

namespace {

// Splits at line feeds and drops them. A final line feed adds no empty entry, while an empty line
// in the middle is kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        // Without a further line feed nl is npos, and the oversized count makes substr take the
        // rest of the text.
        out.push_back(text.substr(pos, nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return out;
}

// Every test starts from a quiet log state: no outputs, level 5.
class LogClient : public ::testing::Test {
protected:
    // The list of errors and warnings and the error count are not reset here. Tests on them must
    // compare with a reading taken at their start, or write enough entries to push out older ones.
    void SetUp() override {
        TL_SetLogToService(false);
        TL_SetLogToFile(false, nullptr);
        TL_SetLogToConsole(false);
        TL_ConfigChanged(5);
        file = halvex::test::freshDir("log") / "test.log";
    }
    // Console output is not switched off here; the next SetUp does that.
    void TearDown() override {
        TL_SetLogToFile(false, nullptr);
        TL_SetLogToService(false);
    }
    void logToFile() { TL_SetLogToFile(true, tnUtils::Strings::ToWide(file.string()).c_str()); }
    std::vector<std::string> fileLines() { return lines(readFile(file)); }

    std::filesystem::path file;
};

// A UDP listener in python3 that reports its port, then prints each datagram in hex.
class PythonListener {
public:
    // The script binds to port 0, so the system picks a free port and parallel runs do not
    // collide. Each print is flushed because Python buffers output to a pipe in blocks, and the
    // reader here would otherwise wait for it. The script ends after the given number of
    // datagrams.
    explicit PythonListener(int datagrams)
        : m_child({"python3", "-c",
                   "import socket,sys\n"
                   "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                   "s.bind(('127.0.0.1',0))\n"
                   "print(s.getsockname()[1],flush=True)\n"
                   "for i in range(int(sys.argv[1])):\n"
                   "    print(s.recv(70000).hex(),flush=True)\n",
                   std::to_string(datagrams)}) {
        // The port is printed after the bind, so once this line has been read the socket exists
        // and datagrams sent to it are queued, even before the script reaches recv.
        port = m_child.readLine();
    }
    // Turns one printed line back into bytes, two hex digits each: "6869" becomes "hi". An empty
    // datagram prints an empty line and comes back as an empty string.
    std::string nextDatagram() {
        const std::string hex = m_child.readLine();
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }
    std::string port;

private:
    halvex::test::Child m_child;
};

}  // namespace

TEST_F(LogClient, LevelTableDecidesWhatIsWritten) {
    logToFile();
    struct Case {
        int configure;
        int expectedLevel;
        std::vector<int> written;
    };
    // The rows depend on their order, because the level carries over from one to the next: 9 and
    // -1 are refused, so both still show the 7 set by the second row.
    const Case cases[] = {
        {5, 5, {0, 1, 2, 3, 4, 5}},
        {7, 7, {0, 1, 2, 3, 4, 5, 6, 7}},
        {9, 7, {0, 1, 2, 3, 4, 5, 6, 7}},   // out of range: unchanged
        {-1, 7, {0, 1, 2, 3, 4, 5, 6, 7}},  // out of range: unchanged
        {0, 0, {0}},
    };
    for (const auto& c : cases) {
        // Emptying the file leaves just the current row's lines to compare.
        std::filesystem::resize_file(file, 0);
        TL_ConfigChanged(static_cast<char>(c.configure));
        EXPECT_EQ(TL_GetLogLevel(), c.expectedLevel);
        for (int level = 0; level <= 7; ++level) TL_WriteLog(static_cast<char>(level), L"Test", L"level %d", level);
        std::vector<int> seen;
        // Each message ends in its level, a single digit, so the last character of the line
        // identifies it: '5' - '0' is 5.
        for (const auto& line : fileLines()) seen.push_back(line.back() - '0');
        EXPECT_EQ(seen, c.written) << "configured " << c.configure;
    }
}

TEST_F(LogClient, LineFormatIsExact) {
    logToFile();
    TL_WriteLog(5, L"Engine", L"copied %d frames of %s", 250, "clip\xC3\xA9");
    TL_WriteLog(3, L"AModuleNameLongerThan18", L"failed");
    const auto got = fileLines();
    ASSERT_EQ(got.size(), 2u);
    // Thread id, then process id, each padded with zeros to five digits: 742 appears as 00742. The
    // max keeps an id of more than five digits from giving a negative count, which would turn into
    // a huge string length.
    const std::string ids = "\\[" + std::string(std::max(0, 5 - (int)std::to_string(syscall(SYS_gettid)).size()), '0') +
                            std::to_string(syscall(SYS_gettid)) + ":" +
                            std::string(std::max(0, 5 - (int)std::to_string(getpid()).size()), '0') +
                            std::to_string(getpid()) + "\\]";
    // The day is padded with a space, not a zero, so the third of a month reads " 3". There is no
    // year in the stamp.
    const std::string stamp =
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9], [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.";
    // The module name is right-aligned in 18 columns after one space: "Engine" has 6 letters, so
    // 12 spaces of padding and the separator make the 13 matched here. The narrow UTF-8 argument
    // must reach the file with its bytes unchanged.
    EXPECT_TRUE(std::regex_match(got[0], std::regex("     notice    : " + stamp + " {13}Engine " + ids +
                                                    " : copied 250 frames of clip\xC3\xA9")))
        << got[0];
    // A name wider than the column, 23 characters here, is neither cut nor padded.
    EXPECT_TRUE(std::regex_match(
        got[1], std::regex("\\*    ERROR     : " + stamp + " AModuleNameLongerThan18 " + ids + " : failed")))
        << got[1];
}

TEST_F(LogClient, DebugLinesNameTheirSourceAndBadFormatsAreLoggedRaw) {
    logToFile();
    TL_WriteDebugLog(5, L"Test", L"reader.cpp", 42, L"frame %d", 7);
    // The first argument does not fit %d and there is none for %s. The format text itself is
    // logged, so the message is not lost.
    TL_WriteLog(5, L"Test", L"%d frames in %s", L"not a number");
    // %I64d is the Windows spelling for a 64-bit integer. The value does not fit in 32 bits, so a
    // truncated argument would print a different number.
    TL_WriteLog(5, L"Test", L"%I64d bytes", 5000000000LL);
    const auto got = fileLines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find(" : reader.cpp(42): frame 7"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find(" : %d frames in %s"), std::string::npos) << got[1];
    EXPECT_NE(got[2].find(" : 5000000000 bytes"), std::string::npos) << got[2];
}

TEST_F(LogClient, LongMessagesAreCutToTheLineBuffer) {
    logToFile();
    TL_WriteLog(5, L"Test", L"%s", std::wstring(20000, L'x'));
    const auto got = fileLines();
    ASSERT_EQ(got.size(), 1u);
    // The limit covers the whole line, prefix included: 8192 - 2 gives 8190 characters, however
    // long the message was. The text is plain ASCII, so bytes and characters agree.
    EXPECT_EQ(got[0].size(), static_cast<std::size_t>(tolvernlog::kMessageChars - 2));
}

TEST_F(LogClient, TheFiftyFirstErrorOrWarningDropsTheFirst) {
    std::list<std::pair<signed char, std::wstring>> before;
    TL_GetErrorAndWarningStack(&before);
    // Even numbers are errors (3) and odd ones warnings (4). The 51 entries run from 0 to 50, so
    // the list of 50 loses entry 0 and begins with entry 1, a warning; anything from earlier tests
    // is pushed out as well.
    for (int i = 0; i < 51; ++i) TL_WriteLog(static_cast<char>(i % 2 ? 4 : 3), L"Stack", L"entry %d", i);
    TL_WriteLog(5, L"Stack", L"a notice is not kept");
    std::list<std::pair<signed char, std::wstring>> first;
    // The stale entry shows that the call replaces the caller's list instead of appending to it.
    std::list<std::pair<signed char, std::wstring>> second{{1, L"stale"}};
    TL_GetErrorAndWarningStack(&first);
    TL_GetErrorAndWarningStack(&second);
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first, second) << "reading does not drain";
    EXPECT_EQ(first.front().first, 4);
    EXPECT_TRUE(first.front().second.ends_with(L" : entry 1")) << tnUtils::Strings::ToNarrow(first.front().second);
    EXPECT_TRUE(first.back().second.ends_with(L" : entry 50"));
}

TEST_F(LogClient, TheNumberOfTheLastEntryTellsWhichAreNew) {
    std::list<std::pair<signed char, std::wstring>> list;
    const std::uint64_t before = TL_GetNumberedErrorAndWarningStack(&list);
    TL_WriteLog(4, L"Numbered", L"first");
    TL_WriteLog(6, L"Numbered", L"not kept");
    TL_WriteLog(3, L"Numbered", L"second");
    // Level 6 lies above the configured 5, so that line is not written and does not advance the
    // number; the two others do.
    EXPECT_EQ(TL_GetNumberedErrorAndWarningStack(&list), before + 2);
    ASSERT_GE(list.size(), 2u);
    EXPECT_TRUE(list.back().second.ends_with(L" : second"));
    // Past the list's depth the number goes on while the list rolls.
    for (int i = 0; i < 60; ++i) TL_WriteLog(4, L"Numbered", L"warning %d", i);
    // The 2 entries from above and the 60 warnings make 62, although the list holds just the last
    // 50 of them.
    EXPECT_EQ(TL_GetNumberedErrorAndWarningStack(&list), before + 62);
    EXPECT_EQ(list.size(), 50u);
    EXPECT_TRUE(list.back().second.ends_with(L" : warning 59"));
}

TEST_F(LogClient, ATakeHandsOutOnlyTheEntriesAddedSinceTheLastTake) {
    std::list<std::pair<signed char, std::wstring>> taken;
    // The mark of the last take is shared by the whole process, so this first take clears away
    // what earlier tests left.
    TL_TakeErrorAndWarningStack(&taken);
    TL_WriteLog(4, L"Taken", L"first");
    TL_WriteLog(6, L"Taken", L"not kept");
    TL_WriteLog(3, L"Taken", L"second");
    TL_TakeErrorAndWarningStack(&taken);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_TRUE(taken.front().second.ends_with(L" : first"));
    EXPECT_EQ(taken.back().first, 3);
    TL_TakeErrorAndWarningStack(&taken);
    EXPECT_TRUE(taken.empty());
    // More than the list holds between two takes: the 50 it still has.
    for (int i = 0; i < 60; ++i) TL_WriteLog(4, L"Taken", L"warning %d", i);
    TL_TakeErrorAndWarningStack(&taken);
    ASSERT_EQ(taken.size(), 50u);
    // Of warnings 0 to 59 the list has dropped 0 to 9, and a take cannot bring those back.
    EXPECT_TRUE(taken.front().second.ends_with(L" : warning 10"));
    // Readers of the list still see it whole.
    std::list<std::pair<signed char, std::wstring>> list;
    TL_GetErrorAndWarningStack(&list);
    EXPECT_EQ(list.size(), 50u);
}

TEST_F(LogClient, ErrorCountKeepsErrorsTheListOfFiftyDropped) {
    const auto before = TL_GetErrorCount();
    TL_WriteLog(3, L"Count", L"an error");
    TL_WriteLog(2, L"Count", L"a critical line");
    // Sixty warnings are more than the list holds, so both errors are pushed out of it, while
    // warnings themselves do not raise the error count.
    for (int i = 0; i < 60; ++i) TL_WriteLog(4, L"Count", L"warning %d", i);
    TL_WriteLog(7, L"Count", L"above the level: never written, never counted");
    std::list<std::pair<signed char, std::wstring>> kept;
    TL_GetErrorAndWarningStack(&kept);
    EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](const auto& entry) { return entry.first == 4; }));
    EXPECT_EQ(TL_GetErrorCount() - before, 2u);
}

TEST_F(LogClient, ServiceReceivesExactlyTheLineAndLevelEightIsEmpty) {
    HALVEX_NEED_TOOLS("python3");
    // Three datagrams are expected: the first line, the empty one and the second line. If the
    // level 7 line were sent too, it would take a place and the comparisons below would fail.
    PythonListener listener(3);
    ASSERT_FALSE(listener.port.empty());
    ::setenv("HALVEX_LOG_SERVICE_PORT", listener.port.c_str(), 1);
    ASSERT_TRUE(TL_Initialise(static_cast<char>(6)));
    EXPECT_TRUE(TL_IsLogToService());
    // The service output is already on from the first call, so this one returns false and the
    // level stays 6 instead of becoming 2.
    EXPECT_FALSE(TL_Initialise(static_cast<char>(2))) << "a second initialisation changes nothing";
    EXPECT_EQ(TL_GetLogLevel(), 6);

    logToFile();
    EXPECT_TRUE(TL_SendMessage(6, L"Udp", L"to the service \u00E9"));
    // Level 8 reports false even though its empty datagram does go out, as the second read from
    // the listener shows.
    EXPECT_FALSE(TL_SendMessage(8, L"Udp", L"ignored"));
    TL_WriteLog(7, L"Udp", L"above the level: not sent");
    EXPECT_TRUE(TL_SendMessage(4, L"Udp", L"second"));

    const std::string fileText = readFile(file);
    const auto fileLinesGot = lines(fileText);
    ASSERT_EQ(fileLinesGot.size(), 2u) << "level 8 writes nothing to the file";
    // The file line is compared after its line feed was removed, so the datagram must hold the
    // same bytes, the encoded accent included.
    EXPECT_EQ(listener.nextDatagram(), fileLinesGot[0]) << "no terminator, no line end";
    EXPECT_EQ(listener.nextDatagram(), "");
    EXPECT_EQ(listener.nextDatagram(), fileLinesGot[1]);

    TL_SetLogToService(false);
    EXPECT_FALSE(TL_IsLogToService());
}

TEST_F(LogClient, ALogFileOpenedTwiceKeepsTheFirst) {
    const auto second = file.parent_path() / "second.log";
    logToFile();
    // The second call neither throws nor switches files; the output must be turned off before
    // another path can take effect.
    TL_SetLogToFile(true, tnUtils::Strings::ToWide(second.string()).c_str());
    wchar_t path[tolvernlog::kPathChars];
    EXPECT_EQ(std::wstring(TL_LogFilePath(path, tolvernlog::kPathChars)), tnUtils::Strings::ToWide(file.string()));
    TL_WriteLog(5, L"Test", L"first file");
    EXPECT_EQ(fileLines().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(second));

    TL_SetLogToFile(false, nullptr);
    EXPECT_FALSE(TL_IsLogToFile());
    EXPECT_EQ(std::wstring(TL_LogFilePath(path, tolvernlog::kPathChars)), L"");
}

TEST_F(LogClient, AnUnopenableLogFileThrowsAndChangesNothing) {
    const std::wstring bad = L"/nonexistent-folder/x.log";
    try {
        TL_SetLogToFile(true, bad.c_str());
        // FAIL returns from the test, so it is reached just when no exception was thrown.
        FAIL();
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_FAIL);
        EXPECT_EQ(e.message(), L"Failed to open log file \"" + bad + L"\"");
    }
    EXPECT_FALSE(TL_IsLogToFile());
}

TEST_F(LogClient, LevelComesFromTheUserHiveElseTheMachineHive) {
    // A port of the test's own, where nobody reads.
    auto quiet = halvex::platform::Socket::udp();
    // The socket stays bound for the whole test, so what the client sends to its service port
    // lands here and not at a log service running on the machine.
    quiet.bind({halvex::platform::Ipv4Address::loopback(), 0});
    ::setenv("HALVEX_LOG_SERVICE_PORT", std::to_string(quiet.localEndpoint().port).c_str(), 1);
    struct Case {
        const char* name;
        bool userKey;
        std::optional<std::uint32_t> userLevel;
        std::optional<std::uint32_t> machineLevel;
        int expected;
    };
    // The user key decides by its mere presence: without a value it gives the default 5, not the
    // machine's 6. Of 0x0102 the lowest byte, 2, is used; 0xFF is -1 as a signed byte, out of
    // range, so the level stays at 5.
    const Case cases[] = {
        {"user value", true, 3, 6, 3},
        {"user key without value: default, machine not read", true, std::nullopt, 6, 5},
        {"no user key: machine value", false, std::nullopt, 6, 6},
        {"nothing anywhere", false, std::nullopt, std::nullopt, 5},
        {"only the lowest byte counts", true, 0x0102, std::nullopt, 2},
        {"a negative level is not stored", true, 0xFF, std::nullopt, 5},
    };
    const wchar_t* keyPath = L"Software\\Tolvern\\Halvex";
    for (const auto& c : cases) {
        // A new folder for each row keeps the keys of the row before out of the lookup.
        const auto dir = halvex::test::freshDir("hives");
        ::setenv("HALVEX_REGISTRY_DIR", dir.c_str(), 1);
        if (c.userKey) {
            auto key = RegKey::create(RegRoot::CurrentUser, keyPath);
            if (c.userLevel) key->setValue(L"Halvex Logging Level", RegValue::fromDword(*c.userLevel));
        }
        if (c.machineLevel) {
            RegKey::create(RegRoot::LocalMachine, keyPath)
                ->setValue(L"Halvex Logging Level", RegValue::fromDword(*c.machineLevel));
        }
        // With the service output still on, TL_Initialise would return false and read nothing. The
        // level goes back to 5 because a refused value leaves the current one: the last row would
        // otherwise show the 2 of the row before.
        TL_SetLogToService(false);
        TL_ConfigChanged(5);
        EXPECT_TRUE(TL_Initialise()) << c.name;
        EXPECT_EQ(TL_GetLogLevel(), c.expected) << c.name;
    }
}

TEST_F(LogClient, ConsoleSplitsByLevel) {
    TL_SetLogToConsole(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    TL_WriteLog(4, L"Con", L"careful");
    TL_WriteLog(5, L"Con", L"fyi");
    TL_WriteLog(2, L"Con", L"broken");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string tid = std::to_string(syscall(SYS_gettid));
    EXPECT_EQ(out, "     notice Con [" + tid + "] fyi\n");
    // Warnings and worse go to standard error, in the order written, and the notice to standard
    // output. Console lines carry no time or process id, and the thread id is not padded as it is
    // in the file.
    EXPECT_EQ(err, "     WARNING Con [" + tid + "] careful\n**   CRITICAL Con [" + tid + "] broken\n");
}

// Sets an environment variable for a scope (unsets it for an empty value).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // The old value is copied before the change, since the pointer from getenv may not survive
        // a setenv.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value.empty()) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value.c_str(), 1);
        }
    }
    ~ScopedEnv() {
        // A variable that was set but empty comes back as empty, not unset, because m_old tells
        // the two apart.
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    // A copy would restore the variable a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Just the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST_F(LogClient, DailyFileNameLiesInLogsBesideTheLibraryFolder) {
    const ScopedEnv unset("HALVEX_LOG_DIR", "");
    const std::wstring name = tolvernlog::dailyLogFileName(1, 3, 2026);
    EXPECT_TRUE(name.ends_with(L"/Logs/Tolvern 01-03-2026.log")) << tnUtils::Strings::ToNarrow(name);
    // Links and relative parts are resolved first, so that both sides of the comparison name the
    // folder in the same form.
    const auto bin = std::filesystem::weakly_canonical(halvex::test::buildBin());
    EXPECT_EQ(std::filesystem::path(tnUtils::Strings::ToNarrow(name)).parent_path(), bin.parent_path() / "Logs");

    wchar_t today[tolvernlog::kPathChars];
    TL_GetCurrentLogFileName(today);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The tm structure counts months from 0 and years from 1900, while dailyLogFileName takes them
    // as written in a date.
    EXPECT_EQ(std::wstring(today), tolvernlog::dailyLogFileName(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900));
}

// The log service writes its files where this setting says, so the client's
// name for today's file must follow it too.
TEST_F(LogClient, TheLogFolderSettingMovesTheDailyFile) {
    const std::filesystem::path logs = halvex::test::freshDir("logs");
    const ScopedEnv moved("HALVEX_LOG_DIR", logs.string());
    // The configured folder is used as it stands, with no "Logs" folder added below it.
    EXPECT_EQ(tolvernlog::dailyLogFileName(1, 3, 2026),
              tnUtils::Strings::ToWide((logs / "Tolvern 01-03-2026.log").string()));
    wchar_t today[tolvernlog::kPathChars];
    TL_GetCurrentLogFileName(today);
    EXPECT_EQ(std::filesystem::path(tnUtils::Strings::ToNarrow(today)).parent_path(), logs);
}
