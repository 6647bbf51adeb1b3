#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CDrainDlg.h"
#include "CHalvexDlg.h"
#include "DrainShares.h"
#include "FakeControlServer.h"
#include "ListTestSupport.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnObserverClient.h"

// What the drains' tests share: shares filled by the test, the main
// dialog's side of a drain, AAF files made by the AAF reader's python3
// writer, and a drain for the fake control server's publish server "pub".
namespace drainTest {

class FakeShares : public IDrainShares {
public:
    std::wstring ComputerName() override { return m_computer; }
    bool SharedFolders(Entries& shares) override {
        shares = m_shares;
        return m_sharesListed;
    }
    bool MappedDrives(Entries& drives) override {
        drives = m_drives;
        return true;
    }

    std::wstring m_computer = L"WS1";
    Entries m_shares;
    Entries m_drives;
    bool m_sharesListed = true;
};

class DrainHost : public IDrainHost {
public:
    void OnStopHeartbeat() override { m_calls.push_back(L"stop"); }
    void OnResetHeartbeat() override { m_calls.push_back(L"reset"); }
    IClientUi& DrainUi() override { return m_ui; }

    clientTest::ScriptedUi m_ui;
    std::vector<std::wstring> m_calls;
};

// A drain's window as the drain sees it: the pictures it was told to show.
class FakeWindow : public IDrainWindow {
public:
    explicit FakeWindow(std::vector<int>& pictures) : m_pictures(pictures) {}
    std::pair<int, int> Compose(int picture, const std::wstring&) override {
        m_pictures.push_back(picture);
        return {60, 54};
    }
    void Repaint() override {}
    void MoveTo(int left, int top) override { m_rect = {top, left, top + 54, left + 60}; }
    CClientConfig::WindowRect ScreenRect() const override { return m_rect; }

private:
    std::vector<int>& m_pictures;
    CClientConfig::WindowRect m_rect{0, 0, 54, 60};
};

// An AAF file of the writer's kind, made afresh at the path.
inline std::filesystem::path makeAaf(const std::string& kind, const std::filesystem::path& path) {
    const auto made = halvex::test::run({"python3", AAF_TEST_WRITER, kind, path.string()});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return path;
}

// The values of a request the fake printed ("a|b|[name=hex,...]").
inline std::vector<std::string> splitArgs(const std::string& args, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(args);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

inline std::string unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// What the fake shows of a blob: its bytes, or past 4096 bytes their count.
inline std::string shownBlob(const std::string& bytes) {
    return bytes.size() > 4096 ? "#" + std::to_string(bytes.size()) : bytes;
}

// A publish request: its server, movie and workstation, and its blobs by
// name in order.
struct Publish {
    std::string server;
    std::string movie;
    std::string workstation;
    std::vector<std::pair<std::string, std::string>> blobs;
};

inline Publish parsePublish(const std::string& args) {
    const auto parts = splitArgs(args, '|');
    Publish publish;
    if (parts.size() != 4) return publish;
    publish.server = parts[0];
    publish.movie = parts[1];
    publish.workstation = parts[2];
    const std::string list = parts[3].substr(1, parts[3].size() - 2);
    for (const auto& blob : splitArgs(list, ',')) {
        const auto equals = blob.find('=');
        // Long ones come as "#<count>" (the fake's brief form).
        const std::string value = blob.substr(equals + 1);
        publish.blobs.emplace_back(blob.substr(0, equals), value.rfind('#', 0) == 0 ? value : unhex(value));
    }
    return publish;
}

// A drain for the fake's publish server "pub" (caption "Dest"), in a
// temporary folder of its own, its file wait's pauses counted.
class DrainFixture : public ::testing::Test {
protected:
    DrainFixture() {
        const char* was = std::getenv("TMPDIR");
        if (was != nullptr) m_oldTemp = was;
        setenv("TMPDIR", m_temp.c_str(), 1);
        EXPECT_EQ(m_observer.connect(tnComTest::loopback(m_fake.observerPort)), 0);
        // The AAF files would fill the fake's output before the test reads it.
        EXPECT_EQ(m_fake.command("brief"), "OK");
        m_server = clientTest::makeServer(L"pub", {L"v"}, SRVR_AVIDEDITS);
        m_drain.m_sourceServerName = L"pub";
        m_drain.m_destinationServerName = L"Dest";
        m_drain.m_publishPath = L"\\\\store\\publish";
        m_drain.m_observer = &m_observer;
        m_drain.m_sourceServer = m_server.get();
        auto shares = std::make_unique<FakeShares>();
        shares->m_shares = {{L"D:\\Media Files", L"Media"}};
        m_drain.SetShares(std::move(shares));
        m_drain.SetSleeper([this](std::chrono::milliseconds) { ++m_pauses; });
        m_drain.SetDefinitionFolder(tnUtils::Strings::ToWide((m_temp / "appdata").string()));
    }
    ~DrainFixture() override {
        CMetadataCaptureContainer::SetCaptureRunner(nullptr);
        // The names this test dropped are no other test's recent drops.
        CHalvexDlg::RecentlyPublishedMovies().clear();
        if (m_oldTemp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_oldTemp.c_str(), 1);
    }

    // A copy of an AAF file of the kind, as an editing application exports it.
    std::filesystem::path dropped(const std::string& kind, const std::string& name) {
        return makeAaf(kind, m_temp / name);
    }
    // The requests the fake answered until the publish request, or until
    // the marker request 172 of the test (then no publish came).
    std::optional<Publish> nextPublish() {
        std::int32_t parent = 0;
        m_observer.getParentServer(999, parent);
        std::optional<Publish> publish;
        while (true) {
            const auto request = m_fake.nextRequest();
            if (request.id == 0 || (request.id == 172 && request.args == "999")) return publish;
            m_requests.push_back(request.id);
            if (request.id == 226) {
                EXPECT_FALSE(publish) << "a second publish request";
                publish = parsePublish(request.args);
            }
        }
    }

    std::filesystem::path m_temp = halvex::test::freshDir("drain");
    std::string m_oldTemp;
    tnComTest::FakeControlServer m_fake;
    tnObserverClient m_observer;
    std::unique_ptr<CServer> m_server;
    CClientConfig m_config;
    DrainHost m_host;
    CDrainDlg m_drain{m_config, &m_host};
    int m_pauses = 0;
    std::vector<int> m_pictures;
    // The ids of the requests nextPublish read.
    std::vector<int> m_requests;
};

}  // namespace drainTest
