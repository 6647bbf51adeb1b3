#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IEntityTreeView.h"

class CDestTreeCtrl;
class CTNMovie;
class CTreeDataItem;
class IClientUi;
class tnObserver;

// What a drag out asks of the tree it started in, when the button is
// released over a target: that every reference movie it names exists.
class IPrepForDrop {
public:
    virtual bool PrepForDrop(CTreeDataItem& data) = 0;

protected:
    ~IPrepForDrop() = default;
};

// What the drag out asks of the main dialog and the window.
class IDragOutHost {
public:
    virtual tnObserver* Observer() = 0;
    virtual IClientUi& DragUi() = 0;
    // The heartbeat watchdog's time-out for the time of a fetch.
    virtual void ResetHeartbeatTimer(std::chrono::milliseconds timeout) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(const std::wstring& text, const std::wstring& caption) = 0;
    // Runs the drag of the data (files for other programs) to its end.
    virtual void DoDragDrop(std::shared_ptr<CTreeDataItem> data, IPrepForDrop& preparer) = 0;

protected:
    ~IDragOutHost() = default;
};

// Dragging finished movies out of a destination list to other programs:
// the reference movie of each, in place on the server's share or fetched
// into the temporary folder at the drop, with the media first made usable
// on this workstation ("Make Useable") where the server relocates it.
class CDestDragOut : public IPrepForDrop {
public:
    // The server type whose shares the workstation opens directly.
    static constexpr std::int32_t kSharedStorageType = 26;
    // The first observer version that lists reference movies' paths.
    static constexpr std::int32_t kRefMoviePathsVersion = 68;
    static constexpr const wchar_t* kMakeUseable = L"Make Useable";

    CDestDragOut(CDestTreeCtrl& tree, IDragOutHost& host) : m_tree(tree), m_host(host) {}

    // The drag of the selection from the row pressed; false always (the
    // drag has ended or never started).
    bool OnBeginDrag(TreeItemHandle pressed);
    bool PrepForDrop(CTreeDataItem& data) override;
    // Whether the right button on that row offers "Make Useable".
    bool OffersMakeUseable(TreeItemHandle pressed) const;
    // The command: relocates the selected movies not usable here yet.
    void OnMakeUseable();

    bool CheckMovieForDrag(const CTNMovie& movie);
    bool CheckMovieQuietly(const CTNMovie& movie);
    // The computer's name, or the user's on an EditShare server.
    std::wstring WorkstationName() const;

private:
    std::vector<CHalvexEntity*> selection() const;
    std::int32_t serverType() const;
    void relocate(const std::vector<CTNMovie*>& movies, bool failuresThrow);

    CDestTreeCtrl& m_tree;
    IDragOutHost& m_host;
};
