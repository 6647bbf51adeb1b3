#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CServer.h"
#include "CTNMovie.h"
#include "CVolume.h"
#include "IClientUi.h"
#include "ITreeListOwner.h"

namespace clientTest {

// A user interface that plays the dialogs with scripts and keeps the
// message boxes, the posted calls (run only by runPosted) and the depth of
// the wait cursor.
class ScriptedUi : public IClientUi {
public:
    // Sets the dialog's controls once it has opened; answers how it ends.
    using Script = std::function<int(CModalDialog&)>;

    struct Message {
        std::wstring text;
        std::wstring caption;
        unsigned style = 0;
    };

    // The answers queued in m_answers, in order; then OK, or Yes to a question.
    int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style) override {
        m_messages.push_back({text, caption, style});
        if (!m_answers.empty()) {
            const int answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        }
        return (style & kYesNo) != 0 ? kAnswerYes : kAnswerOk;
    }
    // OK ends only when the dialog agrees; a refused OK ends as Cancel.
    int RunDialog(CModalDialog& dialog) override {
        dialog.OnOpen();
        ++m_dialogsRun;
        if (m_scripts.empty()) return CModalDialog::kCancel;
        const Script script = std::move(m_scripts.front());
        m_scripts.pop_front();
        const int result = script(dialog);
        if (result == CModalDialog::kOK) return dialog.OnOK(*this) ? CModalDialog::kOK : CModalDialog::kCancel;
        if (result == CModalDialog::kStopFiltering) dialog.OnStopFiltering();
        return result;
    }
    void BeginWaitCursor() override { ++m_waitDepth; }
    void EndWaitCursor() override { --m_waitDepth; }
    void Post(std::function<void()> call) override { m_posted.push_back(std::move(call)); }

    // The next dialog plays the script, its controls seen as T.
    template <typename T>
    void play(std::function<void(T&)> setControls, int result = CModalDialog::kOK) {
        m_scripts.push_back([setControls = std::move(setControls), result](CModalDialog& dialog) {
            setControls(dynamic_cast<T&>(dialog));
            return result;
        });
    }
    void end(int result) {
        m_scripts.push_back([result](CModalDialog&) { return result; });
    }
    void runPosted() {
        while (!m_posted.empty()) {
            auto call = std::move(m_posted.front());
            m_posted.erase(m_posted.begin());
            call();
        }
    }

    std::deque<Script> m_scripts;
    std::vector<Message> m_messages;
    std::deque<int> m_answers;
    std::vector<std::function<void()>> m_posted;
    int m_dialogsRun = 0;
    int m_waitDepth = 0;
};

// The main dialog's side of the frames: the calls it got, in order.
class RecordingOwner : public ITreeListOwner {
public:
    void FillSourceTree(bool keepRows) override {
        m_calls.push_back(keepRows ? L"FillSourceTree 1" : L"FillSourceTree 0");
    }
    void ShowDestinationServer(CServer* server) override {
        m_calls.push_back(L"ShowDestinationServer " + name(server));
    }
    void FillDestinationServer(CServer* server) override {
        m_calls.push_back(L"FillDestinationServer " + name(server));
    }
    void OnListDoubleClick() override { m_calls.push_back(L"OnListDoubleClick"); }

    std::vector<std::wstring> m_calls;

private:
    static std::wstring name(const CServer* server) { return server != nullptr ? server->GetName() : L"(none)"; }
};

// A server with volumes of the given names, owned by the test.
inline std::unique_ptr<CServer> makeServer(const std::wstring& name, const std::vector<std::wstring>& volumes,
                                           EServerType type = SRVR_LANSHARE) {
    ServerInfo info;
    info.strName = name;
    info.strManufacturer = L"GenericFileServer";
    info.serverType = type;
    std::int32_t id = 0;
    for (const std::wstring& volume : volumes)
        info.volumeDeque.push_back(TNVolume{++id, volume, L"\\" + volume, {}, true});
    return std::make_unique<CServer>(info);
}

// A movie of the volume (which owns it), with clips of the given statuses.
inline CTNMovie* addMovie(CVolume& volume, std::int32_t id, const std::wstring& name,
                          std::int32_t movieType = CTNMovie::kPlainFile, const std::vector<std::int32_t>& clips = {}) {
    auto movie = std::make_unique<CTNMovie>(CHalvexEntity::kMovie);
    movie->SetId(id);
    movie->m_name = name;
    movie->m_movieType = movieType;
    movie->m_parent = &volume;
    std::int32_t clipId = 0;
    for (const std::int32_t status : clips) {
        auto* clip = new CTNMovieClip();
        clip->SetId(++clipId);
        clip->m_name = name + L" clip " + std::to_wstring(clipId);
        clip->m_status = static_cast<std::uint32_t>(status);
        movie->AddClip(clip);
    }
    CTNMovie* added = movie.get();
    volume.AddMovie(std::move(movie));
    return added;
}

inline std::vector<CTNMovie*> moviesOf(const CVolume& volume) {
    std::vector<CTNMovie*> movies;
    for (const auto& movie : volume.GetMovies()) movies.push_back(movie.get());
    return movies;
}

}  // namespace clientTest
