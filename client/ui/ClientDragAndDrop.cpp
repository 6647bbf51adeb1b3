/*
 * Connects Qt's drag and drop with the client's own drop targets. An event filter on the tab bar
 * and on each list's viewport turns drag events into an offer plus the tab or row under the
 * cursor, asks the matching target for an effect and writes the answer back into the event. Drops
 * that a target queues go on to the drop processor, which calls back into the same object for
 * servers, movies and row updates. Outgoing drags all run through runClientDrag, and their files
 * are prepared only when a receiver reads them.
 */
#include "ClientDragAndDrop.h"

#include <algorithm>

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QTabBar>
#include <QUrl>

#include "CHalvexDlg.h"
#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTLSourceFrame.h"
#include "CVolume.h"
#include "ClientDelays.h"
#include "NativePath.h"
#include "QtClientUi.h"
#include "TreeListView.h"
#include "tnObserver.h"
#include "tnPath.h"

namespace {

// A path with a leading slash is taken as native already; others are converted first. A failed
// conversion gives an empty URL and no exception.
QUrl fileUrl(const std::wstring& path) {
    if (!path.empty() && path.front() == L'/') return QUrl::fromLocalFile(QString::fromStdWString(path));
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(tn::Path(path, tn::Path::eFile), error);
    return QUrl::fromLocalFile(QString::fromStdString(error ? std::string() : native.native()));
}

// The drop event takes the target's effect.
void answer(QDropEvent* event, unsigned effect) {
    if (effect == kDropEffectNone) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    // Any effect other than none and move is answered as a copy.
    event->setDropAction(effect == kDropEffectMove ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}

}  // namespace

// The items are shared with the caller, but the preparer is a plain pointer and has to live as
// long as this data can be read. Null means the files need no preparation.
TreeItemsMimeData::TreeItemsMimeData(std::shared_ptr<CTreeDataItem> items, IPrepForDrop* preparer)
    : m_items(std::move(items)), m_preparer(preparer) {}

QStringList TreeItemsMimeData::formats() const {
    QStringList formats{QString::fromLatin1(kFormat)};
    // File URLs are offered only when there are files to name. Qt's hasUrls asks through this list
    // as well.
    if (m_items && !m_items->m_files.empty()) formats.push_back(QStringLiteral("text/uri-list"));
    return formats;
}

QVariant TreeItemsMimeData::retrieveData(const QString& format, QMetaType type) const {
    if (format == QLatin1String(kFormat)) return QByteArray();
    if (format != QLatin1String("text/uri-list") || !m_items || m_items->m_files.empty())
        return QMimeData::retrieveData(format, type);
    // The receiver reads the files: they must exist now.
    if (m_preparer != nullptr && !m_prepared) {
        // Set before the call, so that neither a later read nor one arriving during the
        // preparation starts it a second time. It is mutable because Qt reads the data through a
        // const method.
        m_prepared = true;
        m_preparer->PrepForDrop(*m_items);
    }
    QList<QVariant> urls;
    for (const std::wstring& file : m_items->m_files) urls.push_back(fileUrl(file));
    return urls;
}

DragOffer TreeItemsMimeData::offerOf(const QMimeData* data) {
    DragOffer offer;
    const auto* ours = dynamic_cast<const TreeItemsMimeData*>(data);
    // Another program's data of the private format names nothing of ours.
    if (ours == nullptr || !data->hasFormat(QString::fromLatin1(kFormat))) return offer;
    offer.items = ours->items();
    // This only asks which formats exist and reads no data, so hovering over a target doesn't set
    // off the preparation of the files.
    offer.hasFiles = data->hasUrls();
    return offer;
}

// Blocks until the drag has ended and returns the action the target took. Missing items count as a
// drag that was ignored.
Qt::DropAction runClientDrag(QObject* source, std::shared_ptr<CTreeDataItem> items, IPrepForDrop* preparer) {
    if (!items) return Qt::IgnoreAction;
    // Nothing is deleted here: the drag owns its data, and Qt deletes the drag once it is over.
    auto* drag = new QDrag(source);
    drag->setMimeData(new TreeItemsMimeData(std::move(items), preparer));
    return drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

// The QTimer belongs to the parent object, not to this wrapper, and so lives until the parent
// goes.
QtHoverTimer::QtHoverTimer(QObject* parent) : m_timer(new QTimer(parent)) { m_timer->setSingleShot(true); }

// Starting a running QTimer begins the period anew, so at most one timeout is pending.
void QtHoverTimer::Start(std::chrono::milliseconds delay) { m_timer->start(delay); }

DestinationDropTargets::DestinationDropTargets(CHalvexDlg& dialog, QtClientUi& ui, QTabBar& tabs, QObject* parent)
    : QObject(parent), m_dialog(dialog), m_ui(ui), m_tabs(tabs), m_tabTimer(std::make_unique<QtHoverTimer>(this)) {
    // The target is given the timer wrapper, which is declared before it and therefore destroyed
    // after it.
    m_tabTarget = std::make_unique<CDropTargetTab>(*this, *this, *m_tabTimer);
    QObject::connect(m_tabTimer->timer(), &QTimer::timeout, this, [this] { m_tabTarget->OnHoverTimer(); });
    m_tabs.setAcceptDrops(true);
    m_tabs.installEventFilter(this);
}

DestinationDropTargets::~DestinationDropTargets() { endDropProcessor(); }

void DestinationDropTargets::endDropProcessor() {
    CDropProcessor::DestroyInstance(clientDelays::kDropWorkerExitWait.get());
}

// Sets up the three ways a list takes part: hovering opens and closes volumes, a press in the list
// can start a drag out, and the viewport receives drops. The frame and view are only pointed to,
// so they must outlive their use here.
void DestinationDropTargets::attachList(CTLDestFrame& frame, TreeListView& view) {
    auto list = std::make_unique<List>();
    list->view = &view;
    list->frame = &frame;
    list->timer = std::make_unique<QtHoverTimer>(this);
    list->target = std::make_unique<CDropTargetTree>(&frame, *this, *list->timer);
    // The handlers below keep this plain pointer. It stays valid while m_lists grows, because the
    // vector moves only the owning pointers and not the List objects.
    List* raw = list.get();
    QObject::connect(list->timer->timer(), &QTimer::timeout, this, [this, raw] {
        // A timeout has no cursor position, and a resting cursor need not send move events, so the
        // point of the last drag event is used.
        raw->target->OnExpandTimer(hitOf(*raw, raw->lastPoint));
        // Still over the volume: the next period closes it again.
        const TreeItemHandle hit = hitOf(*raw, raw->lastPoint);
        if (hit != 0) raw->target->DragOver(DragOffer{std::make_shared<CTreeDataItem>(), false}, hit);
    });
    list->dragOut = std::make_unique<CDestDragOut>(*frame.GetTree(), *this);
    CDestDragOut* dragOut = list->dragOut.get();
    frame.GetTree()->SetDragOutHandler([dragOut](TreeItemHandle pressed) { dragOut->OnBeginDrag(pressed); });
    // The right button offers to make the selected movies usable here.
    view.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&view, &QWidget::customContextMenuRequested, this, [this, raw, dragOut](const QPoint& point) {
        if (!dragOut->OffersMakeUseable(hitOf(*raw, point))) return;
        auto* menu = new QMenu(raw->view);
        menu->setObjectName(QStringLiteral("Popup"));
        // The popup call returns at once, so the menu can't be a local; it deletes itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(menu->addAction(QString::fromWCharArray(CDestDragOut::kMakeUseable)), &QAction::triggered,
                         this, [dragOut] { dragOut->OnMakeUseable(); });
        // For scroll areas Qt reports the context menu's point in viewport coordinates, so it is
        // mapped from the viewport and not from the view.
        menu->popup(raw->view->viewport()->mapToGlobal(point));
    });
    view.viewport()->setAcceptDrops(true);
    // A scroll area's drag events arrive at its viewport, so the filter sits there, and
    // eventFilter compares against the viewport too.
    view.viewport()->installEventFilter(this);
    m_lists.push_back(std::move(list));
}

QtHoverTimer* DestinationDropTargets::listTimer(const TreeListView& view) const {
    for (const auto& list : m_lists)
        if (list->view == &view) return list->timer.get();
    return nullptr;
}

TreeItemHandle DestinationDropTargets::hitOf(const List& list, const QPoint& point) const {
    return list.view->hitTest(point).first;
}

// Handles just the four drag events, and only for the tab bar and attached lists. Both handlers
// return true, which keeps Qt's own drag handling in those widgets from seeing the event.
bool DestinationDropTargets::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            break;
        default:
            return QObject::eventFilter(watched, event);
    }
    if (watched == &m_tabs) return tabEvent(event);
    for (const auto& list : m_lists)
        if (watched == list->view->viewport()) return listEvent(*list, event);
    return QObject::eventFilter(watched, event);
}

bool DestinationDropTargets::tabEvent(QEvent* event) {
    if (event->type() == QEvent::DragLeave) {
        m_tabTarget->DragLeave();
        return true;
    }
    // Enter, move and drop events all derive from QDropEvent, but a leave event doesn't, which is
    // why it is dealt with before this cast.
    auto* drop = static_cast<QDropEvent*>(event);
    const DragOffer offer = TreeItemsMimeData::offerOf(drop->mimeData());
    if (event->type() == QEvent::DragEnter) {
        answer(drop, m_tabTarget->DragEnter(offer));
        // Hovering goes on even where the drop is refused.
        if (!drop->isAccepted()) drop->accept();
        // Entering also counts as the first hover, over the tab under the cursor or -1 beside the
        // tabs. Qt sends no move events after a refused enter, so the event stays accepted and
        // only its action says whether a drop would work.
        drop->setDropAction(m_tabTarget->DragOver(offer, m_tabs.tabAt(drop->position().toPoint())) == kDropEffectNone
                                ? Qt::IgnoreAction
                                : Qt::MoveAction);
    } else if (event->type() == QEvent::DragMove) {
        answer(drop, m_tabTarget->DragOver(offer, m_tabs.tabAt(drop->position().toPoint())));
    } else {
        answer(drop, m_tabTarget->Drop(offer));
    }
    return true;
}

bool DestinationDropTargets::listEvent(List& list, QEvent* event) {
    if (event->type() == QEvent::DragLeave) {
        list.target->DragLeave();
        return true;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    const DragOffer offer = TreeItemsMimeData::offerOf(drop->mimeData());
    // Kept for the hover timer, which needs the last known place of the cursor.
    list.lastPoint = drop->position().toPoint();
    const TreeItemHandle hit = hitOf(list, list.lastPoint);
    if (event->type() == QEvent::DragEnter) {
        const unsigned effect = list.target->DragEnter(offer, hit);
        // The list takes the focus only for the client's own data and only if the user may
        // transfer.
        if (offer.items != nullptr && MayPerformTransfers()) list.view->setFocus();
        answer(drop, effect);
    } else if (event->type() == QEvent::DragMove) {
        const unsigned effect = list.target->DragOver(offer, hit);
        if (effect != kDropEffectNone) autoScroll(list, list.lastPoint, hit);
        answer(drop, effect);
    } else {
        answer(drop, list.target->Drop(offer, hit));
    }
    return true;
}

// Probes half a header's height above and below the cursor and scrolls when another row lies
// there. With a header 24 high and the cursor at y = 5, the upper probe is at -7; if it finds no
// row, 5 - 12 is below 1 and the row before the hit is used, so the list can scroll up at its top
// edge.
void DestinationDropTargets::autoScroll(const List& list, const QPoint& point, TreeItemHandle hit) const {
    if (hit == 0) return;
    const int half = list.view->header()->height() / 2;
    CNewTreeListCtrl& tree = *list.frame->GetTree();
    TreeItemHandle above = hitOf(list, point - QPoint(0, half));
    if (above == 0 && point.y() - half < 1) above = list.frame->GetPrevRow(hit);
    if (above != 0 && above != hit) tree.EnsureVisible(above);
    const TreeItemHandle below = hitOf(list, point + QPoint(0, half));
    if (below != 0 && below != hit) tree.EnsureVisible(below);
}

bool DestinationDropTargets::MayPerformTransfers() const {
    return !m_dialog.GetRights().limited(CHalvexDlg::kLimitPerformTransfer);
}

CTLDestFrame* DestinationDropTargets::CurrentDestinationFrame() const { return m_dialog.GetCurrentFrame(); }

void DestinationDropTargets::SelectDestinationTab(int tab) { m_tabs.setCurrentIndex(tab); }

void DestinationDropTargets::QueueDrop(std::unique_ptr<CDropItem> item) {
    tnObserver* observer = m_dialog.GetObserver();
    // If there is no processor, the item is destroyed with the parameter and nothing is queued.
    if (CDropProcessor* processor = CDropProcessor::GetInstance(observer, this)) processor->Queue(std::move(item));
}

IClientUi* DestinationDropTargets::Ui() { return &m_ui; }

tnObserver* DestinationDropTargets::Observer() { return m_dialog.GetObserver(); }

CTNMovie* DestinationDropTargets::FindSourceMovie(std::int32_t movieId) { return m_dialog.FindSourceMovie(movieId); }

// The dialog's servers come first; a frame's server is added only if it isn't listed yet. The
// pointers remain owned by others.
std::vector<CServer*> DestinationDropTargets::GetDropServers() {
    std::vector<CServer*> servers;
    for (const auto& server : m_dialog.GetDestinationServers()) servers.push_back(server.get());
    // And those of lists given to the window apart from the dialog's start-up.
    for (CTLDestFrame* frame : m_dialog.GetDestinationFrames()) {
        CServer* server = frame->GetServer();
        if (server != nullptr && std::find(servers.begin(), servers.end(), server) == servers.end())
            servers.push_back(server);
    }
    return servers;
}

CTNMovie* DestinationDropTargets::GetDestinationMovie(std::int32_t movieId) {
    // Callers of this interface get null for a missing movie instead of the dialog's exception.
    // Other exceptions pass through.
    try {
        return m_dialog.GetDestinationMovie(movieId);
    } catch (const CHalvexDlg::tnMovieMissingException&) {
        return nullptr;
    }
}

void DestinationDropTargets::OnRefreshMovieRow(CTNMovie* placeholder, CTLDestFrame* frame) {
    // The dialog takes references, so null pointers have to be stopped here.
    if (frame != nullptr && placeholder != nullptr) m_dialog.OnRefreshMovieRow(*placeholder, *frame);
}

void DestinationDropTargets::PostToUi(std::function<void()> call) { m_ui.Post(std::move(call)); }

int DestinationDropTargets::SelectedTab() const { return m_tabs.currentIndex(); }

void DestinationDropTargets::SelectTab(int tab) { m_tabs.setCurrentIndex(tab); }

void DestinationDropTargets::HighlightTab(int tab, bool on) {
    if (tab < 0) return;
    // An invalid colour gives the tab back its normal text colour. Negative indexes, meaning no
    // tab, have already been turned away.
    m_tabs.setTabTextColor(tab, on ? m_tabs.palette().color(QPalette::Highlight) : QColor());
}

bool DestinationDropTargets::MovieExists(std::int32_t movieId) {
    tnObserver* observer = m_dialog.GetObserver();
    bool exists = false;
    // The flag counts only when the call itself returned 0, so a failed query and a missing
    // observer both read as not existing.
    return observer != nullptr && observer->movieExists(movieId, exists) == 0 && exists;
}

bool DestinationDropTargets::ReportViewed(std::int32_t movieId) const {
    return CHalvexDlg::ViewedReports().count(movieId) != 0;
}

void DestinationDropTargets::StartDrag(std::shared_ptr<CTreeDataItem> data) {
    // No preparer is passed: any files the items name are offered as they are.
    runClientDrag(this, std::move(data), nullptr);
}

void DestinationDropTargets::ResetHeartbeatTimer(std::chrono::milliseconds timeout) {
    m_dialog.ResetHeartbeatTimer(timeout);
}

bool DestinationDropTargets::AskYesNo(const std::wstring& text, const std::wstring& caption) {
    // Waits for the answer; anything but Yes, such as closing the box, counts as No.
    return QMessageBox::question(nullptr, QString::fromStdWString(caption), QString::fromStdWString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void DestinationDropTargets::DoDragDrop(std::shared_ptr<CTreeDataItem> data, IPrepForDrop& preparer) {
    // The drag blocks until it ends, so the preparer is there whenever the target reads the files
    // during it.
    runClientDrag(this, std::move(data), &preparer);
}

IClientUi& DestinationDropTargets::DragUi() { return m_ui; }
