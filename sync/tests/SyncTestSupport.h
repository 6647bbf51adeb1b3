#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Delays.h"
#include "HostName.h"
#include "Instancing.h"
#include "Ipv4.h"
#include "ProtocolTestSupport.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "SyncHTTP.h"
#include "SyncReceivers.h"
#include "SyncService.h"
#include "TestSupport.h"
#include "tnMessageHeader.h"

// What the sync service's tests share: catalogues made by the sqlite3 shell
// from the schema fixture, instances whose ports are free, a sync service
// running in the test's own process, and the python3 peer.
namespace syncTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#define SYNC_NEED_TOOLS() HALVEX_NEED_TOOLS("sqlite3", "python3")

inline std::string utf8(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }
inline std::wstring wide(const std::string& text) { return tnUtils::Strings::ToWide(text); }

// A text as SQL quotes it.
inline std::string sqlQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// What the sqlite3 shell prints for the SQL on the file (the test fails when
// the shell does).
inline std::string sqlite(const fs::path& file, const std::string& sql) {
    // As any reader beside the service, it waits while the service holds a lock.
    const auto result = halvex::test::run({"sqlite3", "-batch", "-cmd", ".timeout 5000", file.string(), sql});
    EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.err;
    return result.out;
}

// A catalogue of the schema fixture, its tSyncServers rows the names given.
inline void makeCatalogue(const fs::path& file, const std::vector<std::string>& syncServers) {
    fs::create_directories(file.parent_path());
    sqlite(file, halvex::test::catalogueSql());
    for (const auto& server : syncServers) {
        sqlite(file, "INSERT INTO tSyncServers (Server) VALUES (" + sqlQuoted(server) + ")");
    }
}

using tnComTest::portFree;

using halvex::test::reserveInstance;

// An instance from the one given on, reserved for this process, on whose
// database, peer, client and HTTP ports nothing listens.
inline unsigned freeInstance(unsigned from) {
    for (unsigned instance = from;; ++instance) {
        if (!reserveInstance(instance)) continue;
        bool free = true;
        for (const unsigned base : std::initializer_list<unsigned>{tnCom::kDatabasePort, tnCom::kSyncPeersPort,
                                                                   tnCom::kClientSyncPort, kSyncHttpPort}) {
            free = free && portFree(tnUtils::Instancing::instancePort(base, instance));
        }
        if (free) return instance;
    }
}

// A listed peer that never answers: "127.0.0.1:<peer port>" of an instance
// reserved for this process, whose peer port is held bound (not listening,
// and without SO_REUSEADDR, so nobody else can listen there) until it ends.
// A connection to it is refused at once. The bind itself picks the instance:
// a port a closed connection left in TIME_WAIT looks free to a bind with
// SO_REUSEADDR (portFree) and refuses this one.
inline std::string silentPeer(unsigned from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    for (unsigned instance = from;; ++instance) {
        if (!reserveInstance(instance)) continue;
        const unsigned peerPort = tnUtils::Instancing::instancePort(tnCom::kSyncPeersPort, instance);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(peerPort));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return "127.0.0.1:" + std::to_string(peerPort);
        }
    }
}

// The address a TCP port listens on as the kernel lists it ("0100007F" is
// 127.0.0.1, "00000000" every address); empty when none listens.
inline std::string listeningAddress(unsigned port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.ends_with(wanted)) return local.substr(0, local.find(':'));
    }
    return {};
}

inline unsigned port(unsigned base, unsigned instance) { return tnUtils::Instancing::instancePort(base, instance); }

// This host's name with the peer port of an instance, as a cluster lists it.
inline std::string listedName(unsigned instance) {
    return utf8(tnUtils::Host::GetLocalHostName()) + ":" + std::to_string(port(tnCom::kSyncPeersPort, instance));
}

// The fully qualified name of this host as the system's own tool says it.
inline std::string fullHostName() {
    std::string name = halvex::test::run({"hostname", "-f"}).out;
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    return name;
}

// The sync service's delays a test shortens, back to their lengths after it.
class ShortDelays {
public:
    explicit ShortDelays(std::initializer_list<std::pair<const wchar_t*, std::chrono::milliseconds>> delays) {
        for (const auto& [name, length] : delays) {
            EXPECT_TRUE(tnUtils::Delays::set(name, length)) << utf8(name);
            m_names.push_back(name);
        }
    }
    ~ShortDelays() {
        for (const auto* name : m_names) tnUtils::Delays::reset(name);
    }

private:
    std::vector<const wchar_t*> m_names;
};

// A sync service in this process, at a free instance, on a catalogue the
// test made. start() runs the whole main work (the election included) on a
// thread; listen() only the three listeners, leaving the role to the test.
class SyncNode {
public:
    explicit SyncNode(unsigned instance) : m_instance(instance) {
        tnUtils::Instancing::setInstance(instance);
        m_file = halvex::test::freshDir("sync") / "Halvex.db";
    }
    ~SyncNode() { stop(); }

    unsigned instance() const { return m_instance; }
    const fs::path& file() const { return m_file; }
    unsigned port(unsigned base) const { return syncTest::port(base, m_instance); }
    SyncService& service() { return *m_service; }

    void makeService() { m_service = std::make_unique<SyncService>(tn::Path::file(wide(m_file.string())), false); }
    void start() {
        makeService();
        m_main = std::thread([service = m_service.get()] { runSyncService(*service); });
    }
    void listen() {
        makeService();
        m_service->ownName = wide(listedName(m_instance));
        m_service->peers = std::make_shared<PeerManager>(*m_service, m_service->ownName);
        m_service->database->setForwarder(m_service->peers);
        m_service->peerListener = std::make_shared<tnSyncReceiver>(*m_service);
        m_service->status.initialise(m_service->ownName, false, m_service->peers, m_service->peerListener);
        // The service itself, not this holder of it, which lets go of it
        // before the service has waited for its threads.
        SyncService* service = m_service.get();
        service->threads.startNamedThread([service] { peerReceiverThread(*service); }, L"PeerReceiver");
        service->threads.startNamedThread([service] { databaseReceiverThread(*service); }, L"Database");
        service->threads.startNamedThread([service] { clientReceiverThread(*service); }, L"Accept observers");
    }
    // True once all three ports listen.
    bool waitUntilListening(std::chrono::milliseconds timeout = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            bool all = true;
            for (const unsigned base : {tnCom::kDatabasePort, tnCom::kSyncPeersPort, tnCom::kClientSyncPort}) {
                all = all && !portFree(port(base));
            }
            if (all) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    void stop() {
        if (!m_service) return;
        shutdownSync(*m_service);
        if (m_main.joinable()) m_main.join();
        m_service.reset();
        tnUtils::Instancing::setInstance(0);
    }

private:
    unsigned m_instance;
    fs::path m_file;
    std::unique_ptr<SyncService> m_service;
    std::thread m_main;
};

// The python3 peer in one of its modes, read line by line.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"python3", tnComTest::peerScript()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        m_child = std::make_unique<halvex::test::Child>(argv, std::vector<std::string>{}, true);
    }
    Peer(Peer&&) = default;
    ~Peer() {
        if (m_child) m_child->writeLine("quit");
    }
    std::string line(int timeoutMs = 10000) { return m_child->readLine(timeoutMs); }
    // The next line that starts with the prefix, lines before it passed over.
    std::string next(const std::string& prefix, int timeoutMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            const std::string text = m_child->readLine(static_cast<int>(left.count()));
            if (text.empty() || text.starts_with(prefix)) return text;
        }
    }
    void send(const std::string& line) { ASSERT_TRUE(m_child->writeLine(line)) << line; }
    // A command answered by "OK".
    void command(const std::string& line) {
        send(line);
        ASSERT_EQ(next("OK"), "OK") << line;
    }
    // One request of sync-client mode: its reply's lines ("REPLY ...", "VALUES ...") or "CLOSED".
    std::pair<std::string, std::string> request(const std::string& arguments) {
        send("request " + arguments);
        std::string reply = line();
        if (!reply.starts_with("REPLY ")) return {reply, {}};
        return {reply, line()};
    }
    // The "PORT <n>" a serving mode prints first.
    unsigned portLine() {
        std::istringstream words(line());
        std::string word;
        unsigned port = 0;
        words >> word >> port;
        EXPECT_EQ(word, "PORT");
        return port;
    }

private:
    std::unique_ptr<halvex::test::Child> m_child;
};

}  // namespace syncTest
