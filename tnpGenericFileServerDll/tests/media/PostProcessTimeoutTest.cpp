// The reporting runner's time limit counts from the program's last report:
// seconds of real programs, so these run with the slow tests.
#include <gtest/gtest.h>

#include "../PostProcessSupport.h"
#include "TestSupport.h"
#include "tnExternalPluginHelper.h"

namespace {

TEST(PostProcessTimeout, SilencePastTheLimitTimesOutWhileReportsKeepTheProgramAlive) {
    HALVEX_NEED_TOOLS("python3");
    const auto plugins = halvex::test::freshDir("timeout") / "plugins";
    std::filesystem::create_directories(plugins);
    // Reports every 0.3 s for 3 s: longer than the 2 s limit, never silent that long.
    postprocess::writeProgram(plugins / "busy.py",
                              "import socket, sys, time\n"
                              "port = int(sys.argv[sys.argv.index('/PROGRESS_PORT') + 1])\n"
                              "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                              "for i in range(10):\n"
                              "    s.sendto(b'{\"type\":\"Progress\",\"percent\":%d}' % i, ('127.0.0.1', port))\n"
                              "    time.sleep(0.3)\n");
    // Silent for 5 s.
    postprocess::writeProgram(plugins / "silent.py", "import time\ntime.sleep(5)\n");

    const std::pair<const wchar_t*, tnResult> cases[] = {{L"busy.py", 0},
                                                         {L"silent.py", TN_E_EXTERNAL_PROCESS_TIMEOUT}};
    for (const auto& [name, expected] : cases) {
        ExternalPlugin record;
        record.type = static_cast<EPluginType>(2);
        record.binary = name;
        record.timeoutSecs = 2;
        int reports = 0;
        tn::ReportingPluginHelper runner(&record, [&](const std::string& r) { reports += r.empty() ? 0 : 1; });
        runner.setPluginFolder(plugins);
        EXPECT_EQ(runner.run(L"F.mov", {{L"PROGRESS_PORT", runner.port()}}), expected) << std::wstring(name);
        EXPECT_EQ(reports, expected == 0 ? 10 : 0) << std::wstring(name);
    }
}

}  // namespace
