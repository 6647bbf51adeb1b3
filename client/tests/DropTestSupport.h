#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "CDropProcessor.h"
#include "CServer.h"
#include "CTNMovie.h"
#include "CVolume.h"

namespace clientTest {

// The main dialog as the drop worker meets it: the servers given, calls
// posted from the worker kept until the test's thread (the user interface
// here) pumps them, and the rows shown.
class RecordingDropHost : public IDropHost {
public:
    std::vector<CServer*> GetDropServers() override { return m_servers; }
    CTNMovie* GetDestinationMovie(std::int32_t movieId) override {
        for (CServer* server : m_servers)
            for (const auto& volume : server->m_volumes)
                if (CTNMovie* movie = volume->FindMovie(movieId)) return movie;
        return nullptr;
    }
    void OnRefreshMovieRow(CTNMovie* placeholder, CTLDestFrame*) override { m_shown.push_back(placeholder); }
    void PostToUi(std::function<void()> call) override {
        std::lock_guard hold(m_lock);
        m_posted.push_back(std::move(call));
    }

    void pump() {
        for (;;) {
            std::vector<std::function<void()>> calls;
            {
                std::lock_guard hold(m_lock);
                calls.swap(m_posted);
            }
            if (calls.empty()) return;
            for (auto& call : calls) call();
        }
    }
    // Pumps until the condition holds; false after 30 s.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::vector<CServer*> m_servers;
    std::vector<CTNMovie*> m_shown;

private:
    std::mutex m_lock;
    std::vector<std::function<void()>> m_posted;
};

}  // namespace clientTest
