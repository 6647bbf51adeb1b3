// The post-processing programs: real python3 programs in a plugins folder,
// started with their argument vector, reporting progress over UDP.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "PostProcessSupport.h"
#include "TestSupport.h"
#include "tnExternalPluginHelper.h"
#include "tnGFSPostProcess.h"

namespace {

using halvex::test::freshDir;
using halvex::test::readFile;
using postprocess::ProgressLog;
using postprocess::writeProgram;

// A timeout of 0 means the longest wait, so tests that really start a program pass 30 to keep a
// hanging one from blocking the run.
ExternalPlugin plugin(std::int32_t type, std::wstring binary, std::wstring initParam = L"", std::uint32_t timeout = 0) {
    ExternalPlugin p;
    p.type = static_cast<EPluginType>(type);
    p.binary = std::move(binary);
    p.initParam = std::move(initParam);
    p.timeoutSecs = timeout;
    return p;
}

// The same call is checked in two forms: one quoted text, and the vector of separate arguments.
TEST(ExternalPluginHelper, CommandLineQuotesEachPieceAndListsExtrasInKeyOrder) {
    const ExternalPlugin record = plugin(2, L"post.py", L"");
    tn::ExternalPluginHelper runner(&record, L"test");
    runner.setPluginFolder("/opt/h/plugins");
    const std::wstring text = runner.commandLine(L"\\srv\\out\\a \"b\".mov", {{L"B", L"2"}, {L"A", L"x\\"}});
    // A quote inside a piece gets a backslash, and a backslash before an ordinary character stays
    // single. The one that ends "x\" is doubled, as it would otherwise escape the closing quote. B
    // is passed first but A is listed first.
    EXPECT_EQ(text,
              L"\"/opt/h/plugins/post.py\" \"\\srv\\out\\a \\\"b\\\".mov\" /Phase POST_PROCESS "
              L"/ConfigurationURL \"\" /A \"x\\\\\" /B \"2\" ");
    // The vector needs no quoting. The empty configuration URL keeps its place as an empty
    // element, so the value is at index 5 whether or not it is set.
    EXPECT_EQ(runner.argumentVector(L"f.mov", {{L"B", L"2"}, {L"A", L"1"}}),
              (std::vector<std::string>{"/opt/h/plugins/post.py", "f.mov", "/Phase", "POST_PROCESS",
                                        "/ConfigurationURL", "", "/A", "1", "/B", "2"}));
}

TEST(ExternalPluginHelper, PhaseTextsAndWaitLimits) {
    const std::pair<std::int32_t, const wchar_t*> phases[] = {
        {1, L"PRE_PROCESS"}, {2, L"POST_PROCESS"}, {0, L"NONE"}, {3, L"NONE"}, {-1, L"NONE"}};
    for (const auto& [type, text] : phases) EXPECT_EQ(tn::ExternalPluginHelper::phaseText(type), text) << type;
    // Seconds become milliseconds, 10 giving 10000, but 0 gives the largest 32-bit value and not a
    // wait of no length.
    const std::pair<std::uint32_t, std::uint32_t> limits[] = {{0, 0xFFFFFFFFu}, {1, 1000}, {10, 10000}};
    for (const auto& [secs, ms] : limits) {
        const ExternalPlugin record = plugin(2, L"p", L"", secs);
        EXPECT_EQ(tn::ExternalPluginHelper(&record, L"test").timeoutMs(), ms) << secs;
    }
}

TEST(ExternalPluginHelper, NamesThatLeaveThePluginsFolderAreRefused) {
    // Even "sub/p.py", which stays below the folder, is refused, and so is a backslash, which
    // Linux allows in a file name. "/bin/true" matters because joining an absolute path to a
    // folder with std::filesystem drops the folder.
    for (const wchar_t* name : {L"", L".", L"..", L"../escape.py", L"sub/p.py", L"..\\p.py", L"/bin/true"}) {
        const ExternalPlugin record = plugin(2, name);
        tn::ExternalPluginHelper runner(&record, L"test");
        runner.setPluginFolder("/opt/h/plugins");
        EXPECT_TRUE(runner.programPath().empty()) << std::wstring(name);
    }
}

class PostProcessPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("python3");
        m_root = freshDir("post");
        m_plugins = m_root / "plugins";
        std::filesystem::create_directories(m_plugins);
    }
    // Holds what lies outside the plugins folder: the files the programs write and the program
    // that must not be reached. Only m_plugins is given to the runners.
    std::filesystem::path m_root;
    std::filesystem::path m_plugins;
};

TEST_F(PostProcessPrograms, ProgramGetsItsArgumentsAndItsExitCodeDecides) {
    // Records its arguments in the file the configuration URL names, then exits with the code its name ends in.
    const std::string body =
        "import sys, json, os\n"
        "open(sys.argv[5], 'w').write(json.dumps(sys.argv[1:]))\n"
        "sys.exit(int(os.path.basename(sys.argv[0])[4]))\n";
    writeProgram(m_plugins / "exit0.py", body);
    writeProgram(m_plugins / "exit1.py", body);
    // A program that ran and exited with 1 and a program that could not be started are expected
    // under separate names.
    const std::pair<const wchar_t*, tnResult> cases[] = {{L"exit0.py", 0},
                                                         {L"exit1.py", tn::ExternalPluginHelper::kFailed},
                                                         {L"missing.py", TN_E_EXTERNAL_PROCESS_FAILED}};
    for (const auto& [name, expected] : cases) {
        const auto argsFile = m_root / (std::filesystem::path(name).stem().string() + ".args");
        // The configuration URL carries the path of the output file, which the script reads as
        // sys.argv[5].
        const ExternalPlugin record = plugin(2, name, argsFile.wstring(), 30);
        tn::ExternalPluginHelper runner(&record, L"test");
        runner.setPluginFolder(m_plugins);
        EXPECT_EQ(runner.run(L"/srv/out/F.mov", {{L"PROGRESS_PORT", L"5"}}), expected) << std::wstring(name);
        if (expected == 0) {
            EXPECT_EQ(readFile(argsFile),
                      "[\"/srv/out/F.mov\", \"/Phase\", \"POST_PROCESS\", \"/ConfigurationURL\", \"" +
                          argsFile.string() + "\", \"/PROGRESS_PORT\", \"5\"]");
        }
    }
}

// The escaping program exists and is executable, so "../escape.py" would work if it were joined to
// the folder unchecked. A missing program gives the same result code, so only the absent marker
// shows that nothing ran.
TEST_F(PostProcessPrograms, AProgramOutsideThePluginsFolderNeverRuns) {
    const auto marker = m_root / "ran";
    writeProgram(m_root / "escape.py", "open('" + marker.string() + "', 'w').write('x')\n");
    const ExternalPlugin record = plugin(2, L"../escape.py", L"", 30);
    tn::ExternalPluginHelper runner(&record, L"test");
    runner.setPluginFolder(m_plugins);
    EXPECT_EQ(runner.run(L"F.mov", {}), TN_E_EXTERNAL_PROCESS_FAILED);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(PostProcessPrograms, ReportsReachTheHandlerWholeIncludingThoseSentJustBeforeExit) {
    writeProgram(m_plugins / "report.py",
                 "import socket, sys\n"
                 "port = int(sys.argv[sys.argv.index('/PROGRESS_PORT') + 1])\n"
                 "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                 "s.sendto(b'{\"type\":\"Progress\",\"percent\":55}', ('127.0.0.1', port))\n"
                 "s.sendto(b'x' * 1024, ('127.0.0.1', port))\n");
    const ExternalPlugin record = plugin(2, L"report.py", L"", 30);
    std::vector<std::string> reports;
    {
        // The block ends the runner before the reports are checked, since its end adds the last,
        // empty one. The vector is declared outside because the handler writes to it until then.
        tn::ReportingPluginHelper runner(&record, [&](const std::string& r) { reports.push_back(r); });
        runner.setPluginFolder(m_plugins);
        // With an empty port the script would already fail in int(''), which would hide the real
        // cause.
        ASSERT_FALSE(runner.port().empty());
        EXPECT_EQ(runner.run(L"F.mov", {{L"PROGRESS_PORT", runner.port()}}), 0);
    }
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], "{\"type\":\"Progress\",\"percent\":55}");
    EXPECT_EQ(reports[1], std::string(1024, 'x'));
    EXPECT_EQ(reports[2], "");  // the runner's end
}

// A missing percent counts as 0. Wrong types, other JSON and broken text are ignored without an
// error, and so must the empty text be, because the runner sends it at its end.
TEST(PostProcessReport, OnlyProgressObjectsSendMessage19) {
    const std::pair<const char*, std::vector<std::pair<std::int32_t, std::uint32_t>>> cases[] = {
        {"{\"type\":\"Progress\",\"percent\":55}", {{19, 55}}},
        {"{\"type\":\"Progress\"}", {{19, 0}}},
        {"{\"type\":\"Status\",\"percent\":55}", {}},
        {"{\"type\":7,\"percent\":55}", {}},
        {"[\"Progress\"]", {}},
        {"not json", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        ProgressLog host;
        tn::postProcessReport(host, text);
        EXPECT_EQ(host.messages, expected) << text;
    }
}

TEST_F(PostProcessPrograms, OnlyPostProcessEntriesRunInKeyOrderAndAFailureStopsTheList) {
    const auto order = m_root / "order.txt";
    // Appends its own name and the report port it was given, reports 40, exits with the code in its name.
    const std::string body =
        "import socket, sys, os\n"
        "name = os.path.basename(sys.argv[0])\n"
        "port = int(sys.argv[sys.argv.index('/PROGRESS_PORT') + 1])\n"
        "open('" +
        order.string() +
        "', 'a').write(name + '\\n')\n"
        "socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b'{\"type\":\"Progress\",\"percent\":40}', "
        "('127.0.0.1', port))\n"
        "sys.exit(int(name.split('_')[1].split('.')[0]))\n";
    // All four programs exist, so a name absent from the order file was passed over and did not
    // merely fail to start.
    for (const char* name : {"a_0.py", "b_0.py", "c_3.py", "d_0.py"}) writeProgram(m_plugins / name, body);

    // Key order is 2, 5, 9. Key 2 has type 1 and is skipped, so a_0.py runs before b_0.py although
    // b_0.py is written first here.
    const std::map<std::int32_t, ExternalPlugin> plugins = {
        {9, plugin(2, L"b_0.py", L"", 30)}, {2, plugin(1, L"d_0.py", L"", 30)}, {5, plugin(2, L"a_0.py", L"", 30)}};
    ProgressLog host;
    EXPECT_EQ(tn::runPostProcessPrograms(plugins, L"/out/F.mov", host, m_plugins), 0);
    EXPECT_EQ(readFile(order), "a_0.py\nb_0.py\n");
    // Each program that runs brings these three messages. Because the list is compared in order,
    // the 40 reported by the first program has to arrive before the second one's opening message.
    const std::vector<std::pair<std::int32_t, std::uint32_t>> once = {{12, 100}, {17, 0}, {19, 40}};
    std::vector<std::pair<std::int32_t, std::uint32_t>> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(host.messages, twice);

    // The programs append to this file, so the names from the first run have to go before the
    // next.
    std::filesystem::remove(order);
    const std::map<std::int32_t, ExternalPlugin> failing = {{1, plugin(2, L"c_3.py", L"", 30)},
                                                            {2, plugin(2, L"a_0.py", L"", 30)}};
    // The exit code 3 itself is not passed on. The missing a_0.py line below shows that the list
    // stopped after the failure.
    EXPECT_EQ(tn::runPostProcessPrograms(failing, L"/out/F.mov", host, m_plugins), TN_E_EXTERNAL_PROCESS_FAILED);
    EXPECT_EQ(readFile(order), "c_3.py\n");

    ProgressLog none;
    // With only types 1 and 0 there is nothing to run, which counts as success and sends the host
    // no message.
    EXPECT_EQ(tn::runPostProcessPrograms({{1, plugin(1, L"a_0.py")}, {2, plugin(0, L"a_0.py")}}, L"F", none, m_plugins),
              0);
    EXPECT_TRUE(none.messages.empty());
}

}  // namespace
