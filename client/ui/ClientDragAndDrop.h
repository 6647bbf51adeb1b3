#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QMimeData>
#include <QObject>
#include <QTimer>

#include "CDropProcessor.h"
#include "CSourceTreeCtrl.h"
#include "CTreeDataItem.h"
#include "DestDragOut.h"
#include "DropTargets.h"

class CHalvexDlg;
class CTLDestFrame;
class QTabBar;
class QtClientUi;
class TreeListView;

// The client's drag data: the private format "Halvex\TreeItems" (its items
// are read from the object itself, so only inside this process) and, for a
// drag out of a destination list, the files as URLs of native paths.
class TreeItemsMimeData : public QMimeData {
public:
    static constexpr const char* kFormat = "Halvex\\TreeItems";

    // The preparer (a destination list's drag out) makes the files exist
    // when a receiver first reads them, at the drop.
    explicit TreeItemsMimeData(std::shared_ptr<CTreeDataItem> items, IPrepForDrop* preparer = nullptr);
    const std::shared_ptr<CTreeDataItem>& items() const { return m_items; }

    QStringList formats() const override;
    bool hasFormat(const QString& format) const override { return formats().contains(format); }

    // What a drop target may take of any drag's data.
    static DragOffer offerOf(const QMimeData* data);

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override;

private:
    std::shared_ptr<CTreeDataItem> m_items;
    IPrepForDrop* m_preparer;
    mutable bool m_prepared = false;
};

// Runs a drag of the client's data from a widget to its end; the preparer
// (a destination list's drag out) is asked when the target reads the files.
Qt::DropAction runClientDrag(QObject* source, std::shared_ptr<CTreeDataItem> items, IPrepForDrop* preparer);

// A one-shot QTimer as a drop target's hover timer.
class QtHoverTimer : public IHoverTimer {
public:
    explicit QtHoverTimer(QObject* parent);
    void Start(std::chrono::milliseconds delay) override;
    void Stop() override { m_timer->stop(); }
    QTimer* timer() const { return m_timer; }

private:
    QTimer* m_timer;
};

// The main window's drop targets: its destination tab bar and each
// destination list's view, over the plain targets, and the main dialog's
// side of the drop processor.
class DestinationDropTargets : public QObject,
                               public IDropTargetHost,
                               public IDropHost,
                               public ITabStrip,
                               public ISourceDragHost,
                               public IDragOutHost {
public:
    DestinationDropTargets(CHalvexDlg& dialog, QtClientUi& ui, QTabBar& tabs, QObject* parent = nullptr);
    // The drop processor ends first (its hand-overs reach this object).
    ~DestinationDropTargets() override;

    // A destination list takes drops from now on.
    void attachList(CTLDestFrame& frame, TreeListView& view);
    QtHoverTimer& tabTimer() { return *m_tabTimer; }
    QtHoverTimer* listTimer(const TreeListView& view) const;
    // Ends the drop processor while the event loop still runs; bounded.
    static void endDropProcessor();

    // IDropTargetHost
    bool MayPerformTransfers() const override;
    CTLDestFrame* CurrentDestinationFrame() const override;
    void SelectDestinationTab(int tab) override;
    void QueueDrop(std::unique_ptr<CDropItem> item) override;
    IClientUi* Ui() override;
    tnObserver* Observer() override;
    CTNMovie* FindSourceMovie(std::int32_t movieId) override;
    // IDropHost
    std::vector<CServer*> GetDropServers() override;
    CTNMovie* GetDestinationMovie(std::int32_t movieId) override;
    void OnRefreshMovieRow(CTNMovie* placeholder, CTLDestFrame* frame) override;
    void PostToUi(std::function<void()> call) override;
    // ISourceDragHost
    bool MovieExists(std::int32_t movieId) override;
    bool ReportViewed(std::int32_t movieId) const override;
    void StartDrag(std::shared_ptr<CTreeDataItem> data) override;
    // IDragOutHost (Observer as above)
    IClientUi& DragUi() override;
    void ResetHeartbeatTimer(std::chrono::milliseconds timeout) override;
    bool AskYesNo(const std::wstring& text, const std::wstring& caption) override;
    void DoDragDrop(std::shared_ptr<CTreeDataItem> data, IPrepForDrop& preparer) override;
    // ITabStrip
    int SelectedTab() const override;
    void SelectTab(int tab) override;
    void HighlightTab(int tab, bool on) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct List {
        TreeListView* view = nullptr;
        CTLDestFrame* frame = nullptr;
        std::unique_ptr<QtHoverTimer> timer;
        std::unique_ptr<CDropTargetTree> target;
        std::unique_ptr<CDestDragOut> dragOut;
        QPoint lastPoint;
    };
    bool tabEvent(QEvent* event);
    bool listEvent(List& list, QEvent* event);
    TreeItemHandle hitOf(const List& list, const QPoint& point) const;
    // The rows half a header's height above and below the cursor come into view.
    void autoScroll(const List& list, const QPoint& point, TreeItemHandle hit) const;

    CHalvexDlg& m_dialog;
    QtClientUi& m_ui;
    QTabBar& m_tabs;
    std::unique_ptr<QtHoverTimer> m_tabTimer;
    std::unique_ptr<CDropTargetTab> m_tabTarget;
    std::vector<std::unique_ptr<List>> m_lists;
};
