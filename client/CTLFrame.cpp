/*
 * Provides the behaviour that list frames share, working on the tree a derived frame supplies
 * through GetTree: sorting, stepping between rows, finding failed movies and calling the owner. A
 * click on a sortable header ends in SortBy, which remembers column and direction and sorts level
 * by level. Row handle 0 means no row, and as a parent it means the top level, so the recursive
 * searches can start from it. Calls to the owner that go through postToOwner run later, under a
 * wait cursor.
 */
#include "CTLFrame.h"

#include "CServer.h"
#include "CTNMovie.h"
#include "IClientUi.h"
#include "ITreeListOwner.h"
#include "MovieStatus.h"

namespace {

bool isFailedRow(const CHalvexEntity* entity) {
    return entity != nullptr && (entity->isMovie() || entity->isPlaceholder() || entity->isClip()) &&
           entity->GetStatus() == halvexClient::kStatusFailed;
}

}  // namespace

// Does nothing here; CTLDestFrame overrides it to pass the request to its tree.
void CTLFrame::ShowProgressColumnButton(bool) {}

int CTLFrame::movieImage(const CTNMovie& movie) {
    const bool placeholder = movie.isPlaceholder();
    switch (movie.m_movieType) {
        case CTNMovie::kEdl:
        case CTNMovie::kArchive:
            return placeholder ? kEdlOrArchivePlaceholderImage : kEdlOrArchiveImage;
        case CTNMovie::kMxf:
        case CTNMovie::kBundle:
            // These two types show the same image for a placeholder as for any other movie.
            return kMxfOrBundleImage;
        default:
            return placeholder ? kPlaceholderImage : kMovieImage;
    }
}

void CTLFrame::postToOwner(std::function<void(ITreeListOwner&)> call) {
    m_ui.BeginWaitCursor();
    // The owner and the interface outlive the frames; the frame may not.
    ITreeListOwner& owner = m_owner;
    IClientUi& ui = m_ui;
    m_ui.Post([&owner, &ui, call = std::move(call)] {
        // The destructor ends the wait cursor begun above even when the call throws, so begin and
        // end stay paired.
        struct EndWait {
            IClientUi& ui;
            ~EndWait() { ui.EndWaitCursor(); }
        } const endWait{ui};
        call(owner);
    });
}

// -------------------------------------------------------------- sorting

void CTLFrame::sortLevel(TreeItemHandle parent, int column, int direction) {
    CNewTreeListCtrl* tree = GetTree();
    // Sorted before the walk, since sorting changes the sibling order that the loop follows.
    tree->SortByColumn(column, direction == 1, parent);
    for (TreeItemHandle row = tree->GetChildItem(parent); row != 0; row = tree->GetNextSiblingItem(row)) {
        if (tree->ItemHasChildren(row)) sortLevel(row, column, direction);
    }
}

bool CTLFrame::SortBy(int column, int direction) {
    const CNewTreeListCtrl::RedrawLock lock = LockRedraw();
    m_sortColumn = column;
    m_sortAscending = direction == 1;
    sortLevel(0, column, direction);
    return true;
}

void CTLFrame::SortByColumnClick(int column) {
    CNewTreeListCtrl* tree = GetTree();
    CNewHeaderCtrl& header = tree->GetHeaderCtrl();
    if (!header.IsColumnSortable(column)) {
        header.Invalidate();
        return;
    }
    // Read before the loop below clears every image. No image or a descending one leads to
    // ascending, so repeated clicks on one column go ascending, descending, ascending, and a click
    // on another column starts with ascending again.
    const int image = header.GetColumnImage(column);
    const bool ascending = image == CNewHeaderCtrl::kNoImage || image == CNewHeaderCtrl::kDescendingImage;
    for (int other = 0; other < header.GetItemCount(); ++other) header.SetColumnImage(other, CNewHeaderCtrl::kNoImage);
    header.SetColumnImage(column, ascending ? CNewHeaderCtrl::kAscendingImage : CNewHeaderCtrl::kDescendingImage);
    SortBy(column, ascending ? 1 : 0);
    if (ITreeListWindow* window = tree->GetWindow()) window->invalidateAll();
}

void CTLFrame::OnColumnResized() {
    CNewTreeListCtrl* tree = GetTree();
    tree->RecalcColumnTotal();
    ResetScrollBar();
    if (ITreeListWindow* window = tree->GetWindow()) window->invalidateAll();
}

std::array<int, 6> CTLFrame::GetColumnWidths() const {
    // Value-initialised, so the slot of a column that does not exist stays 0.
    std::array<int, 6> widths{};
    const CNewHeaderCtrl& header = GetTree()->GetHeaderCtrl();
    for (int column = 0; column < static_cast<int>(widths.size()); ++column) {
        if (const CNewHeaderCtrl::Column* item = header.GetItem(column)) {
            widths[static_cast<std::size_t>(column)] = item->width;
        }
    }
    return widths;
}

int CTLFrame::RoundUpToMultiple(int a, int b) { return b == 0 ? 0 : b * (a / b + 1); }

// -------------------------------------------------------------- rows

TreeItemHandle CTLFrame::GetNextRow(TreeItemHandle row) const {
    const CNewTreeListCtrl* tree = GetTree();
    if (const TreeItemHandle next = tree->GetNextVisibleItem(row)) return next;
    if (const TreeItemHandle next = tree->GetNextSiblingItem(row)) return next;
    return tree->GetNextSiblingItem(tree->GetParentItem(row));
}

TreeItemHandle CTLFrame::GetPrevRow(TreeItemHandle row) const {
    const CNewTreeListCtrl* tree = GetTree();
    if (const TreeItemHandle previous = tree->GetPrevVisibleItem(row)) return previous;
    if (const TreeItemHandle previous = tree->GetPrevSiblingItem(row)) return previous;
    return tree->GetParentItem(row);
}

bool CTLFrame::HasFailedMovies(TreeItemHandle row) const {
    const CNewTreeListCtrl* tree = GetTree();
    // Row 0 has no entity to test, so a call with 0 goes straight to the children and searches the
    // whole list.
    if (row != 0 && isFailedRow(tree->GetItemEntity(row))) return true;
    for (TreeItemHandle child = tree->GetChildItem(row); child != 0; child = tree->GetNextSiblingItem(child)) {
        if (HasFailedMovies(child)) return true;
    }
    return false;
}

void CTLFrame::RevealFailedMovies(TreeItemHandle row) {
    CNewTreeListCtrl* tree = GetTree();
    // Each failed row is brought into view in turn, so the last one in row order has the final say
    // on the scroll position.
    if (row != 0 && isFailedRow(tree->GetItemEntity(row))) tree->EnsureVisible(row);
    for (TreeItemHandle child = tree->GetChildItem(row); child != 0; child = tree->GetNextSiblingItem(child)) {
        RevealFailedMovies(child);
    }
}

// Searches only the movie's own level and only in one direction. With four siblings of status
// failed, failed, ready, failed and the first as start, going forwards gives the second when
// nearest is set and the fourth when it is not. The result is null when the movie is null, has no
// row or has no match.
CTNMovie* CTLFrame::FindSiblingWithStatus(CTNMovie* movie, bool backwards, bool nearest) const {
    const CNewTreeListCtrl* tree = GetTree();
    const TreeItemHandle start = movie != nullptr ? movie->GetTreeItem(tree) : 0;
    if (start == 0) return nullptr;
    const std::int32_t status = movie->GetStatus();
    CTNMovie* found = nullptr;
    for (TreeItemHandle row = start;;) {
        row = backwards ? tree->GetPrevSiblingItem(row) : tree->GetNextSiblingItem(row);
        if (row == 0) break;
        CHalvexEntity* entity = tree->GetItemEntity(row);
        if (entity == nullptr || !entity->isMovie() || entity->GetStatus() != status) continue;
        found = static_cast<CTNMovie*>(entity);
        if (nearest) break;
    }
    return found;
}

void CTLFrame::InvalidateRow(TreeItemHandle row) {
    if (IsPaintEnabled()) GetTree()->InvalidateItem(row);
}

void CTLFrame::OnListDoubleClick() {
    // The switch that holds back row repainting also mutes double clicks.
    if (IsPaintEnabled()) m_owner.OnListDoubleClick();
}
