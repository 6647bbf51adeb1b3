#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "Socket.h"

namespace halvex::test {

// An FTP server of one conversation on loopback, played by a script: it says
// exactly what a test needs, including the faults no real server shows on
// demand (silence, refusals after the data, connections from elsewhere).
class FakeFtpServer {
public:
    class Session {
    public:
        explicit Session(platform::Socket control) : m_control(std::move(control)) {}

        void reply(const std::string& text) { sendText(m_control, text); }

        // The next command line without its line end; empty once the client
        // has closed (or after a minute of silence).
        std::string command() {
            for (;;) {
                if (const auto end = m_buffer.find("\r\n"); end != std::string::npos) {
                    std::string line = m_buffer.substr(0, end);
                    m_buffer.erase(0, end + 2);
                    return line;
                }
                char piece[4096];
                std::optional<std::size_t> got;
                try {
                    got = m_control.receive(std::as_writable_bytes(std::span(piece)), std::chrono::minutes(1));
                } catch (const std::system_error&) {}
                if (!got || *got == 0) return {};
                m_buffer.append(piece, *got);
            }
        }

        // Answers commands with 200 until one starts with the prefix; that
        // command.
        std::string until(const std::string& prefix) {
            for (;;) {
                std::string line = command();
                if (line.empty() || line.rfind(prefix, 0) == 0) return line;
                reply("200 OK\r\n");
            }
        }

        // Connects to the endpoint of a "PORT h1,h2,h3,h4,p1,p2" command, from
        // the local address given.
        static platform::Socket connectToPort(const std::string& portCommand,
                                              platform::Ipv4Address from = platform::Ipv4Address::loopback()) {
            unsigned n[6] = {};
            std::sscanf(portCommand.c_str(), "PORT %u,%u,%u,%u,%u,%u", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
            platform::Socket socket = platform::Socket::tcp();
            socket.bind(platform::Endpoint{from, 0});
            const std::uint32_t address = n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3];
            socket.connect(
                platform::Endpoint{platform::Ipv4Address(address), static_cast<std::uint16_t>(n[4] << 8 | n[5])},
                std::chrono::seconds(30));
            return socket;
        }

        // Everything until the peer closes.
        static std::string readAll(platform::Socket& socket) {
            std::string out;
            char piece[65536];
            for (;;) {
                std::optional<std::size_t> got;
                try {
                    got = socket.receive(std::as_writable_bytes(std::span(piece)), std::chrono::minutes(1));
                } catch (const std::system_error&) {}
                if (!got || *got == 0) return out;
                out.append(piece, *got);
            }
        }

        static void sendText(platform::Socket& socket, const std::string& text) {
            socket.sendAll(std::as_bytes(std::span(text.data(), text.size())), std::chrono::seconds(30));
        }

    private:
        platform::Socket m_control;
        std::string m_buffer;
    };

    using Script = std::function<void(Session&)>;

    explicit FakeFtpServer(Script script) : m_listen(platform::Socket::tcp()) {
        m_listen.bind(platform::Endpoint{platform::Ipv4Address::loopback(), 0});
        m_listen.listen(4);
        m_port = m_listen.localEndpoint().port;
        m_thread = std::thread([this, script = std::move(script)] {
            auto control = m_listen.accept(std::chrono::minutes(1));
            if (!control) return;
            Session session(std::move(*control));
            script(session);
        });
    }
    ~FakeFtpServer() { m_thread.join(); }
    FakeFtpServer(const FakeFtpServer&) = delete;
    FakeFtpServer& operator=(const FakeFtpServer&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    platform::Socket m_listen;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

}  // namespace halvex::test
