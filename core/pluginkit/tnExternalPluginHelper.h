#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ExternalPlugin.h"
#include "Socket.h"
#include "tnResult.h"

namespace halvex::platform {
class ChildProcess;
}

namespace tn {

// Runs one external program of a server on a file: the program comes from the
// "plugins" folder beside the running program, gets its arguments as one
// argument vector, and its end becomes a result code. Made for one run.
class ExternalPluginHelper {
public:
    static constexpr tnResult kTimeout = TN_E_EXTERNAL_PROCESS_TIMEOUT;
    static constexpr tnResult kFailed = TN_E_EXTERNAL_PROCESS_FAILED;

    using ExtraArguments = std::map<std::wstring, std::wstring>;

    // The record must outlive the runner.
    ExternalPluginHelper(const ExternalPlugin* plugin, std::wstring logModule);
    virtual ~ExternalPluginHelper();
    ExternalPluginHelper(const ExternalPluginHelper&) = delete;
    ExternalPluginHelper& operator=(const ExternalPluginHelper&) = delete;

    // 0 success, kTimeout, kFailed.
    virtual tnResult run(const std::wstring& file, const ExtraArguments& extra);
    // The command line as the log shows it: each piece quoted so that it
    // would reach the program as one argument.
    virtual std::wstring commandLine(const std::wstring& file, const ExtraArguments& extra);
    virtual tnResult checkExitCode(halvex::platform::ChildProcess& process);
    virtual tnResult waitForExit(halvex::platform::ChildProcess& process);
    // 0xFFFFFFFF: no limit.
    virtual std::uint32_t timeoutMs() const;

    // What the program is started with: its path, the file, "/Phase" and the
    // phase, "/ConfigurationURL" and the URL, then "/KEY" and value per extra
    // argument in key order.
    std::vector<std::string> argumentVector(const std::wstring& file, const ExtraArguments& extra) const;
    // The program file; empty when the name could lead out of the plugins
    // folder (a separator, "." or "..", or nothing).
    std::filesystem::path programPath() const;
    // The folder the programs come from: "plugins" beside the running program
    // unless set (tests, and hosts that keep their programs elsewhere).
    void setPluginFolder(std::filesystem::path folder) { m_pluginFolder = std::move(folder); }

    static std::wstring phaseText(std::int32_t type);
    // Windows command-line quoting of one argument, quotation marks included.
    static std::wstring quoteArgument(const std::wstring& text);

protected:
    void logTimeout() const;

    const ExternalPlugin* m_plugin;
    std::wstring m_logModule;
    std::filesystem::path m_pluginFolder;
};

// A runner that, while it waits, takes the program's progress reports: UDP
// datagrams to 127.0.0.1 on port(), each handed to the report handler.
class ReportingPluginHelper : public ExternalPluginHelper {
public:
    using ReportHandler = std::function<void(const std::string&)>;
    static constexpr std::size_t kMaxReport = 1024;

    ReportingPluginHelper(const ExternalPlugin* plugin, ReportHandler handler);
    // Hands the handler one empty report.
    ~ReportingPluginHelper() override;

    // The bound port as decimal text; empty when the socket could not be made.
    std::wstring port() const;
    tnResult waitForExit(halvex::platform::ChildProcess& process) override;

private:
    // Every datagram waiting now; false when the socket failed.
    bool receiveWaiting();

    ReportHandler m_handler;
    halvex::platform::Socket m_socket;
};

}  // namespace tn
