#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CClientConfig.h"
#include "DrainShares.h"
#include "MetadataCapture.h"
#include "tnResult.h"

class CAAFBrowseData;
class CServer;
class IClientUi;
class tnObserver;

// What a drain asks of the main dialog while it works: the heartbeat
// watchdog off while a drop is processed and armed again after it, and
// the user interface for its message boxes and queued calls.
class IDrainHost {
public:
    // Sent: the watchdog stops now.
    virtual void OnStopHeartbeat() = 0;
    // Posted: the watchdog runs again with the standard time-out.
    virtual void OnResetHeartbeat() = 0;
    virtual IClientUi& DrainUi() = 0;

protected:
    ~IDrainHost() = default;
};

// The window that shows a drain (the user interface's): it composes the
// picture with the caption below it, shaped to the picture's non-green
// pixels.
class IDrainWindow {
public:
    virtual ~IDrainWindow() = default;
    // Shows the picture (one of CDrainDlg's picture numbers) over the
    // caption; the window's composed size afterwards.
    virtual std::pair<int, int> Compose(int picture, const std::wstring& caption) = 0;
    virtual void Repaint() = 0;
    virtual void MoveTo(int left, int top) = 0;
    // Where the window is on the screen.
    virtual CClientConfig::WindowRect ScreenRect() const = 0;
};

// A drain: a small shaped window standing for one publish server of an
// editing system. An AAF file dropped on it is read, its media files listed
// in network form in a ".med" file, its metadata captured when the server
// has a definition, and the AAF file, the list and the capture files are
// published to the server in one request.
class CDrainDlg {
public:
    // The pictures (by the brand): the drain and the one after a failure.
    static constexpr int kPictureDrain = 158;
    static constexpr int kPictureError = 195;
    static int PictureFor(int brand, bool error);

    // What the published files are allowed to weigh.
    static constexpr std::uint32_t kMedLimit = 10485760;
    static constexpr std::uint32_t kCaptureFileLimit = 104857600;
    static constexpr std::uint32_t kAafLimit = 524288000;
    static constexpr int kFileWaitTries = 11;
    // String 196: a publish that failed.
    static constexpr const wchar_t* kPublishFailedText =
        L"The file could not be copied to the destination.\n\nsee the log for details.";

    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    CDrainDlg(CClientConfig& config, IDrainHost* host = nullptr);
    CDrainDlg(const CDrainDlg&) = delete;
    CDrainDlg& operator=(const CDrainDlg&) = delete;
    // Closing keeps the rectangle.
    ~CDrainDlg();

    // "Drain <source> - <destination>", or "Drain <source>" without a
    // destination.
    std::wstring SettingsKey() const;
    // False when none is stored (all four sides -1).
    bool GetSavedPosition(CClientConfig::WindowRect& rect) const;
    void Close();

    // The window's set-up: the picture of the brand, the session values,
    // the share map (failures only logged).
    void OnInitDialog(std::unique_ptr<IDrainWindow> window = nullptr);
    IDrainWindow* Window() const { return m_window.get(); }

    // A drag over the window: taken only by an idle drain, and only when it
    // offers a list of files.
    bool AcceptsDrag(bool offersFiles) const { return !m_busy && offersFiles; }
    // Files dropped on the window: false (nothing done) while busy or with
    // no file. Otherwise the drain is busy, the watchdog stops, and the
    // files are processed in a queued call.
    bool OnDropFiles(const std::vector<std::wstring>& paths);
    // The files of one drop, each once and in order; each is recorded in
    // the register of recent drops; only ".aaf" files are processed.
    void ProcessDroppedFiles(const std::set<std::wstring>& paths);
    // The server's capture definition kept as a file for this drop.
    void FetchCaptureDefinition();
    // One dropped AAF file (a native path) published; negative on failure.
    tnResult ProcessDrop(const std::wstring& path);

    // The drop's values as the capture dialog gets them.
    static void FillSourceValues(const CAAFBrowseData& data, MetadataValues& values);
    // A name as the server may take it for a file: the text after the last
    // separator; "." and ".." give nothing.
    static std::wstring BaseName(const std::wstring& name);

    // The one moving drag of the window: armed by a press, taken by the
    // next move (true: start the window's move now).
    void OnLButtonDown() { m_dragArmed = 1; }
    bool OnMouseMove();

    bool IsBusy() const { return m_busy; }
    bool IsInErrorState() const { return m_errorState; }
    const std::wstring& DefinitionFilePath() const { return m_definitionFilePath; }
    DrainShareMap& ShareMap() { return m_shareMap; }

    // Test seams: the pause between the tries of the file wait, the shares,
    // the folder of the fetched definitions.
    void SetSleeper(Sleeper sleeper) { m_sleeper = std::move(sleeper); }
    void SetShares(std::unique_ptr<IDrainShares> shares) { m_shares = std::move(shares); }
    void SetDefinitionFolder(std::wstring folder) { m_definitionFolder = std::move(folder); }

    std::wstring m_destinationServerName;
    // The publish server: the key of every publish request.
    std::wstring m_sourceServerName;
    // Every drop is captured with the server's definition.
    bool m_capture = false;
    // Where the server publishes to, for the error log.
    std::wstring m_publishPath;
    tnObserver* m_observer = nullptr;
    CServer* m_sourceServer = nullptr;
    // Where the window is; its size (300 high) until it is placed.
    CClientConfig::WindowRect m_rect{0, 0, 300, 200};

private:
    void showPicture(bool error);
    bool waitForFile(const std::wstring& path);
    void writeMedFile(const std::wstring& medPath, const std::list<std::wstring>& files);
    void publishFailed(tnResult code, const std::wstring& sourceName);
    void forgetDefinition();
    std::wstring computerName() const;

    CClientConfig& m_config;
    IDrainHost* m_host;
    bool m_closed = false;
    std::unique_ptr<IDrainWindow> m_window;
    int m_width = 200;
    int m_height = 300;
    DrainShareMap m_shareMap;
    std::unique_ptr<IDrainShares> m_shares;
    std::wstring m_definitionFolder;
    std::wstring m_definitionFilePath;
    bool m_busy = false;
    std::unique_ptr<CMetadataCaptureContainer> m_captureContainer;
    std::unique_ptr<CMetadataSessionData> m_sessionData;
    int m_dragArmed = 0;
    bool m_errorState = false;
    Sleeper m_sleeper;
    // Queued calls made after the drain went find it gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
