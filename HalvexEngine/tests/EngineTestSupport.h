#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BasePorts.h"
#include "ChildProcess.h"
#include "Socket.h"
#include "TestSupport.h"

extern char** environ;

namespace engineTest {

using namespace std::chrono_literals;

constexpr unsigned kRequestBase = tnUtils::Instancing::kTransferBasePort;
constexpr unsigned kCallbackBase = tnUtils::Instancing::kTransferCBBasePort;

inline unsigned requestPort(unsigned instance) { return kRequestBase + 16 * instance; }
inline unsigned callbackPort(unsigned instance) { return kCallbackBase + 16 * instance; }

inline bool portFree(unsigned port) {
    try {
        auto socket = halvex::platform::Socket::tcp();
        socket.bind({halvex::platform::Ipv4Address::any(), static_cast<std::uint16_t>(port)});
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// The first instance from `first` on, reserved for this process, whose
// request and callback ports are both free now: parallel tests each find
// their own.
inline unsigned freeInstance(unsigned first) {
    for (unsigned instance = first; instance < 300; ++instance) {
        if (!halvex::test::reserveInstance(instance)) continue;
        if (portFree(requestPort(instance)) && portFree(callbackPort(instance))) return instance;
    }
    return 0;
}

// The engine program beside the test, its standard output and error read
// together line by line, with the engine's delays shortened a hundredfold.
class EngineProcess {
public:
    // The engine's fixed delays shrink by the scale (HALVEX_DELAY_SCALE).
    // The working folder is the test's unless one is given.
    explicit EngineProcess(const std::vector<std::string>& arguments, const std::string& delayScale = "0.01",
                           const std::filesystem::path& workingFolder = {}) {
        halvex::platform::SpawnOptions options;
        options.workingDirectory = workingFolder;
        options.argv.push_back((halvex::test::buildBin() / "HalvexEngine").string());
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("HALVEX_DELAY_SCALE=", 0) != 0) environment.emplace_back(*entry);
        }
        environment.emplace_back("HALVEX_DELAY_SCALE=" + delayScale);
        options.environment = environment;
        options.stdinMode = halvex::platform::Stdio::null();
        options.stdoutMode = halvex::platform::Stdio::pipe();
        options.stderrMode = halvex::platform::Stdio::sameAsStdout();
        m_child.emplace(halvex::platform::ChildProcess::spawn(options));
    }
    ~EngineProcess() {
        if (m_child && !m_child->exitStatus()) {
            m_child->kill();
            m_child->wait(10s);
        }
    }

    pid_t pid() const { return m_child->pid(); }

    // Reads output until a line holds the piece; false at the output's end or
    // after the time.
    bool waitFor(const std::string& piece, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (; m_scanned < m_lines.size(); ++m_scanned) {
                if (m_lines[m_scanned].find(piece) != std::string::npos) {
                    ++m_scanned;
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readMore(left)) return false;
        }
    }

    // The exit code once the engine ended within the time (its output read
    // to the end); -1 when it was killed or is still running.
    int exitCode(std::chrono::milliseconds timeout = 30s) {
        const auto status = m_child->wait(timeout);
        if (!status) return -1;
        while (readMore(1s)) {}
        return status->killed() ? -1 : status->exitCode;
    }

    // Every line read so far.
    const std::vector<std::string>& lines() const { return m_lines; }
    std::string output() const {
        std::string all;
        for (const auto& line : m_lines) all += line + "\n";
        return all;
    }
    std::size_t count(const std::string& piece) const {
        std::size_t n = 0;
        for (const auto& line : m_lines) n += line.find(piece) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    // False at the end of the output or when nothing came in time.
    bool readMore(std::chrono::milliseconds timeout) {
        pollfd fd{m_child->stdoutFd(), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        m_pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n')) {
            m_lines.push_back(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
        return true;
    }

    std::optional<halvex::platform::ChildProcess> m_child;
    std::string m_pending;
    std::vector<std::string> m_lines;
    std::size_t m_scanned = 0;
};

}  // namespace engineTest

namespace engineTest {

// A job copying one file between two folder servers of the file-server
// plug-in (both of the plug-in's type and wrapper, the whole file, the same
// name: a copy transfer).
inline std::string folderCopyJob(const std::filesystem::path& sourceFolder, const std::string& file,
                                 const std::filesystem::path& destinationFolder) {
    auto server = [&](const char* element, const std::filesystem::path& folder) {
        return std::string("  <") + element +
               ">\n"
               "    <PrimaryCredentials/>\n    <TransferCredentials/>\n"
               "    <serverNameType>GenericFileServer</serverNameType>\n"
               "    <path>" +
               folder.string() +
               "</path>\n"
               "    <file>" +
               file +
               "</file>\n"
               "    <videoWrapper>0</videoWrapper>\n"
               "  </" +
               element + ">\n";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Transform>\n"
           "  <eMovieType>MOVIE_TYPE_FLAT</eMovieType>\n  <nOldMovieID>11</nOldMovieID>\n"
           "  <nNewMovieID>12</nNewMovieID>\n" +
           server("src", sourceFolder) + server("dest", destinationFolder) +
           "  <bAllowMixed>false</bAllowMixed>\n</Transform>\n";
}

// The words of a text (a command line's, a GStreamer pipeline's), split at
// blanks.
inline std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// A flattened transfer between two folder servers of the file-server
// plug-in: the source's possible output types (a <possibleOutputVideoTypes>
// element, or nothing), the destination's wrapper and server attributes.
inline std::string flatJob(const std::filesystem::path& sourceFolder, const std::string& sourceFile,
                           const std::string& outputs, const std::filesystem::path& destinationFolder,
                           const std::string& destinationFile, int wrapper, const std::string& attributes = "") {
    auto server = [](const char* element, const std::filesystem::path& folder, const std::string& file, int word,
                     const std::string& more) {
        return std::string("  <") + element + ">\n    <PrimaryCredentials/>\n    <TransferCredentials/>\n" +
               "    <serverNameType>GenericFileServer</serverNameType>\n    <path>" + folder.string() +
               "</path>\n    <file>" + file + "</file>\n    <videoWrapper>" + std::to_string(word) +
               "</videoWrapper>\n" + more + "  </" + element + ">\n";
    };
    const std::string destinationMore =
        attributes.empty() ? "" : "    <serverAttributes>" + attributes + "</serverAttributes>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Transform>\n"
           "  <eMovieType>MOVIE_TYPE_FLAT</eMovieType>\n  <nOldMovieID>21</nOldMovieID>\n"
           "  <nNewMovieID>22</nNewMovieID>\n" +
           server("src", sourceFolder, sourceFile, 0, outputs) +
           server("dest", destinationFolder, destinationFile, wrapper, destinationMore) +
           "  <bAllowMixed>false</bAllowMixed>\n</Transform>\n";
}

// The destination's one default output, by its name in the master codec
// list, at a bit rate where one is given.
inline std::string namedOutput(const std::string& configName, int bitRate = 0) {
    return "    <possibleOutputVideoTypes><vs>"
           "<attr><key>config name</key><type>0</type><valstr>" +
           configName +
           "</valstr></attr>"
           "<attr><key>config default</key><type>1</type><valint>1</valint></attr>" +
           (bitRate != 0
                ? "<attr><key>bit rate</key><type>1</type><valint>" + std::to_string(bitRate) + "</valint></attr>"
                : std::string()) +
           "</vs></possibleOutputVideoTypes>\n";
}

// Any output of the family: the source's own coding, rewrapped.
inline std::string familyOutput(const std::string& family) {
    return "    <possibleOutputVideoTypes><vs><attr><key>family</key><type>0</type><valstr>" + family +
           "</valstr></attr></vs></possibleOutputVideoTypes>\n";
}

}  // namespace engineTest
