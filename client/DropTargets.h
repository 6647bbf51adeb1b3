#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "CTreeDataItem.h"
#include "IEntityTreeView.h"

class CDropItem;
class CServer;
class CTLDestFrame;
class CTNMovie;
class IClientUi;
class tnObserver;

// How a drop target answers a drag (the drop effects).
enum DropEffect : unsigned { kDropEffectNone = 0, kDropEffectCopy = 1, kDropEffectMove = 2 };

// What a drag offers a drop target: the client's own drag data, only when
// the drag was started by this process (another program's data of the
// private format names nothing here and is refused), and whether it also
// carries files for other programs.
struct DragOffer {
    std::shared_ptr<CTreeDataItem> items;
    bool hasFiles = false;
};

// What the drop targets ask of the main dialog.
class IDropTargetHost {
public:
    // The workstation's right to perform transfers.
    virtual bool MayPerformTransfers() const = 0;
    virtual CTLDestFrame* CurrentDestinationFrame() const = 0;
    // The destination tab's server becomes the current destination list.
    virtual void SelectDestinationTab(int tab) = 0;
    // Hands the item to the drop processor (made for the dialog if needed).
    virtual void QueueDrop(std::unique_ptr<CDropItem> item) = 0;
    virtual IClientUi* Ui() = 0;
    // The observer conversation of the metadata capture (null: none).
    virtual tnObserver* Observer() = 0;
    // The source movie with that id, or null.
    virtual CTNMovie* FindSourceMovie(std::int32_t movieId) = 0;
    virtual void RedrawDialog() {}

protected:
    ~IDropTargetHost() = default;
};

// A one-shot timer of the window (the hover timers).
class IHoverTimer {
public:
    virtual void Start(std::chrono::milliseconds delay) = 0;
    virtual void Stop() = 0;

protected:
    ~IHoverTimer() = default;
};

// The destination tab control as the tab target sees it.
class ITabStrip {
public:
    virtual int SelectedTab() const = 0;
    virtual void SelectTab(int tab) = 0;
    virtual void HighlightTab(int tab, bool on) = 0;

protected:
    ~ITabStrip() = default;
};

// The drop of one movie on a destination, as both targets make it: its
// name for a part, the metadata capture, and the drop item queued (or, when
// the capture is cancelled, the clip's metadata file written instead).
class CMovieDrop {
public:
    // True when an item was queued.
    static bool Drop(IDropTargetHost& host, const CTNEntityContainer& container, CServer* destination,
                     CTLDestFrame* frame, std::int32_t volumeId, bool capture);
    // The file a cancelled capture leaves in the source's metadata folder;
    // false when nothing was written.
    static bool WriteClipMetadataFile(const std::wstring& folder, const CTNMovie& movie, const std::wstring& newName);
    // A movie or part name as a file name that stays in its folder.
    static std::wstring LegalFileName(const std::wstring& name);
};

// The target on the destination tab control: hovering a tab shows its
// server, a drop goes to the default volume of the server shown.
class CDropTargetTab {
public:
    CDropTargetTab(ITabStrip& tabs, IDropTargetHost& host, IHoverTimer& timer)
        : m_tabs(tabs), m_host(host), m_timer(timer) {}
    ~CDropTargetTab() { m_timer.Stop(); }

    unsigned DragEnter(const DragOffer& offer);
    // The tab under the cursor (-1: none).
    unsigned DragOver(const DragOffer& offer, int tab);
    void DragLeave();
    unsigned Drop(const DragOffer& offer);
    void OnHoverTimer();
    int HoveredTab() const { return m_hoveredTab; }

private:
    ITabStrip& m_tabs;
    IDropTargetHost& m_host;
    IHoverTimer& m_timer;
    bool m_accepts = false;
    int m_hoveredTab = -1;
};

// The target on a destination list's frame: a drop goes to the volume under
// the cursor (or the movie's or clip's volume, or the server's first);
// hovering a volume opens or closes it.
class CDropTargetTree {
public:
    CDropTargetTree(CTLDestFrame* frame, IDropTargetHost& host, IHoverTimer& timer)
        : m_frame(frame), m_host(host), m_timer(timer) {}
    ~CDropTargetTree() { m_timer.Stop(); }

    // The row under the cursor (0: none).
    unsigned DragEnter(const DragOffer& offer, TreeItemHandle hit);
    unsigned DragOver(const DragOffer& offer, TreeItemHandle hit);
    void DragLeave();
    unsigned Drop(const DragOffer& offer, TreeItemHandle hit);
    // The row under the cursor when the timer fired.
    void OnExpandTimer(TreeItemHandle hit);
    TreeItemHandle HoveredItem() const { return m_hovered; }

private:
    unsigned dragOverRule(TreeItemHandle hit);
    bool currentShowsOverallView() const;
    void endDrag();

    CTLDestFrame* m_frame;
    IDropTargetHost& m_host;
    IHoverTimer& m_timer;
    bool m_accepts = false;
    TreeItemHandle m_hovered = 0;
};
