/*
 * Keeps the row tree of a destination list together with the filters that decide which movies it
 * gets. Servers have to be added first, then volumes, then movies, because each new row looks up
 * the row of its parent and goes to the top level when there is none. A filter edit does not add
 * or remove rows itself: it posts a request to the owner, which is asked to show or fill the
 * server again.
 */
#include "CTLDestFrame.h"

#include "CServer.h"
#include "CTNMovie.h"
#include "ITreeListOwner.h"

CTLDestFrame::CTLDestFrame(ITreeListOwner& owner, IClientUi& ui, CClientConfig& config, CFilterSetBase::Clock nowUtc)
    : CTLFrame(owner, ui),
      m_tree(std::make_unique<CDestTreeCtrl>(this)),
      m_filters(std::make_unique<CDestFilterSet>(ui, config, std::move(nowUtc))) {
    m_tree->SetDestinationRole();
    m_tree->EnablePaint(true);
}

void CTLDestFrame::AddServer(CServer* server) {
    const int image = server->m_offline == SVR_OFFLINE ? kOfflineImage : kServerImage;
    m_tree->AddItemWithImage(server, server->GetName(), image, image, 0);
}

void CTLDestFrame::AddVolume(CVolume* volume) {
    CServer* server = volume->GetServer();
    const TreeItemHandle parent = server != nullptr ? server->GetTreeItem(m_tree.get()) : 0;
    m_tree->AddItemWithImage(volume, volume->GetName(), kDestinationVolumeImage, kDestinationVolumeImage, parent);
    // Expanded only once the new row hangs below it, so the volume is there to be shown.
    if (server != nullptr && server->WasExpandedInTree(m_tree.get())) server->ExpandInTree(m_tree.get());
}

void CTLDestFrame::AddMovies(const std::vector<CTNMovie*>& movies) {
    for (CTNMovie* movie : movies) {
        CHalvexEntity* above = movie->GetParent();
        // A movie whose volume has no row in this tree is placed under the server's row instead.
        if (above != nullptr && !above->IsInTree(m_tree.get())) above = above->GetServer();
        const TreeItemHandle parent = above != nullptr ? above->GetTreeItem(m_tree.get()) : 0;
        const int image = movieImage(*movie);
        const TreeItemHandle row = m_tree->AddItemWithImage(movie, movie->GetName(), image, image, parent);
        if (movie->m_movieType == CTNMovie::kPlainFile) continue;
        for (CTNMovieClip* clip : movie->m_clips) m_tree->AddItem(clip, clip->GetName(), row);
        if (movie->WasExpandedInTree(m_tree.get())) movie->ExpandInTree(m_tree.get());
        if (parent != 0 && above->WasExpandedInTree(m_tree.get())) above->ExpandInTree(m_tree.get());
    }
    // One sort after the loop covers all the new rows, which went in by the order of the given
    // list.
    Resort();
}

void CTLDestFrame::ApplyFilters(std::vector<CTNMovie*>& movies, int viewMode) {
    m_filters->ApplyToList(movies, viewMode);
}

int CTLDestFrame::RemoveAllRows() {
    m_tree->DeleteItems(m_tree->GetRootItem(), true);
    return 1;
}

int CTLDestFrame::RefreshRows() {
    const CNewTreeListCtrl::RedrawLock lock = LockRedraw();
    m_tree->RemoveAllItems();
    return 1;
}

void CTLDestFrame::Resort() {
    const int column = GetSortColumn();
    // Used and Owner are optional columns, so their numbers are compared only when the tree has
    // them. A sort column that matches none of these leaves the rows as they are.
    const bool listed = column == m_tree->GetNameColumn() || column == m_tree->GetCreatedColumn() ||
                        column == m_tree->GetProgressColumn() || column == m_tree->GetRemainingColumn() ||
                        (m_tree->HasUsedColumn() && column == m_tree->GetUsedColumn()) ||
                        (m_tree->HasOwnerColumn() && column == m_tree->GetOwnerColumn());
    if (listed) SortBy(column, IsSortAscending() ? 1 : 0);
}

bool CTLDestFrame::OnFilterButton(int column, bool pressed) {
    // Only the press runs a filter; the result then tells whether that column's filter is active
    // afterwards.
    if (!pressed) return false;
    bool active = false;
    if (column == m_tree->GetNameColumn()) {
        m_filters->EditNameFilter();
        active = m_filters->IsNameActive();
    } else if (m_tree->HasUsedColumn() && column == m_tree->GetUsedColumn()) {
        m_filters->EditUsedItemsFilter();
        active = m_filters->GetUsedChoice() != CFilterUsedItemsDlg::kNone;
    } else if (column == m_tree->GetProgressColumn()) {
        m_filters->EditProgressFilter();
        active = m_filters->IsProgressActive();
    } else if (m_tree->HasOwnerColumn() && column == m_tree->GetOwnerColumn()) {
        m_filters->EditOwnerFilter();
        active = m_filters->IsOwnerActive();
    } else if (column == m_tree->GetRemainingColumn()) {
        return showFailedOnly();
    }
    tellOwnerOfChange();
    return active;
}

bool CTLDestFrame::OnFailedMoviesFlag(int column) { return column == m_tree->GetProgressColumn() && showFailedOnly(); }

bool CTLDestFrame::showFailedOnly() {
    m_filters->ShowFailedOnly();
    // Starts at the top level and works on the rows present now; the owner's refill is only posted
    // by the next step and comes later.
    RevealFailedMovies(0);
    tellOwnerOfChange();
    return true;
}

void CTLDestFrame::tellOwnerOfChange() {
    if (!m_filters->TakeChanged()) return;
    CServer* server = GetServer();
    if (m_filters->TakeReload()) {
        // The posted call holds the server pointer and not the frame, so the server has to live
        // until the call has run.
        postToOwner([server](ITreeListOwner& owner) { owner.ShowDestinationServer(server); });
    } else {
        postToOwner([server](ITreeListOwner& owner) { owner.FillDestinationServer(server); });
    }
}

void CTLDestFrame::HideProgressButtonIfNoFailures() {
    // Walks the top-level rows while HasFailedMovies searches below each of them; the first
    // failure found leaves the button as it is.
    for (TreeItemHandle row = m_tree->GetRootItem(); row != 0; row = m_tree->GetNextSiblingItem(row)) {
        if (HasFailedMovies(row)) return;
    }
    ShowProgressColumnButton(false);
}
