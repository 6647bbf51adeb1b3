#pragma once

#include <array>
#include <functional>
#include <vector>

#include "CNewTreeListCtrl.h"

class CServer;
class CTNMovie;
class CVolume;
class IClientUi;
class ITreeListOwner;

// The holder of one list of the main dialog: its tree-list control with the
// control's header, the server it shows, how it is sorted and which filters
// apply. The derived frames build the rows of servers, volumes, movies and
// clips, run the filter dialogs of the header's buttons and tell the main
// dialog (queued, through the user interface) when a filter changed.
class CTLFrame {
public:
    // Images of the rows, from the main dialog's image list.
    enum RowImage {
        kNoImage = -1,
        kMovieImage = 0,
        kEdlOrArchiveImage = 1,
        kServerImage = 2,
        kOfflineImage = 3,
        kDestinationVolumeImage = 4,
        kMxfOrBundleImage = 6,
        kPlaceholderImage = 7,
        kEdlOrArchivePlaceholderImage = 8,
    };

    CTLFrame(ITreeListOwner& owner, IClientUi& ui) : m_owner(owner), m_ui(ui) {}
    CTLFrame(const CTLFrame&) = delete;
    CTLFrame& operator=(const CTLFrame&) = delete;
    virtual ~CTLFrame() = default;

    virtual void AddServer(CServer* server) = 0;
    virtual void AddVolume(CVolume* volume) = 0;
    // Each under its volume's row, else its server's, else at the top.
    virtual void AddMovies(const std::vector<CTNMovie*>& movies) = 0;
    // Takes out of the list the movies the frame's filters hide (the movies
    // stay in the model); viewMode: the destination lists' View choice.
    virtual void ApplyFilters(std::vector<CTNMovie*>& movies, int viewMode) = 0;
    // Every row, servers and volumes too.
    virtual int RemoveAllRows() = 0;
    // Every movie, placeholder and clip row; servers and volumes stay.
    virtual int RefreshRows() { return 0; }
    virtual CNewTreeListCtrl* GetTree() const = 0;
    virtual void EnableDragOut() = 0;
    // Sorts again as last sorted (the destination frame).
    virtual void Resort() = 0;
    // A filter button of a column was pressed: runs the column's filter;
    // true when it is on afterwards.
    virtual bool OnFilterButton(int column, bool pressed) = 0;
    // The failed-movies flag of a column was pressed: true when the column's
    // filter is on afterwards.
    virtual bool OnFailedMoviesFlag(int column) { return OnFilterButton(column, true); }
    virtual void ShowProgressColumnButton(bool show);

    CHalvexEntity* GetItemEntity(TreeItemHandle row) const { return GetTree()->GetItemEntity(row); }
    CServer* GetServer() const { return m_server; }
    void SetServer(CServer* server) { m_server = server; }
    [[nodiscard]] CNewTreeListCtrl::RedrawLock LockRedraw() { return GetTree()->LockRedraw(); }
    bool IsPaintEnabled() const { return GetTree()->IsPaintEnabled(); }
    IClientUi& GetUi() const { return m_ui; }

    // Sorts every level by the column; direction 1 is ascending.
    bool SortBy(int column, int direction);
    int GetSortColumn() const { return m_sortColumn; }
    bool IsSortAscending() const { return m_sortAscending; }
    // A click on a column title: a sortable column sorts ascending first,
    // then the other way at each further click, and shows its arrow alone.
    void SortByColumnClick(int column);
    // The header's columns changed width.
    void OnColumnResized();
    // The widths of the first six columns, 0 for a column that does not exist.
    std::array<int, 6> GetColumnWidths() const;
    // The view fits its scroll bars itself; kept for the control's calls.
    void ResetScrollBar() {}
    // b x (a / b + 1): an exact multiple rounds up to the next one; 0 for b 0.
    static int RoundUpToMultiple(int a, int b);

    // The next row shown, else the next sibling, else the parent's next sibling.
    TreeItemHandle GetNextRow(TreeItemHandle row) const;
    // The previous row shown, else the previous sibling, else the parent.
    TreeItemHandle GetPrevRow(TreeItemHandle row) const;
    TreeItemHandle GetParentRow(TreeItemHandle row) const { return GetTree()->GetParentItem(row); }

    // Whether the row (0: the whole list) or a row below it is a failed
    // movie, placeholder or clip.
    bool HasFailedMovies(TreeItemHandle row) const;
    // Scrolls every failed movie, placeholder and clip row below the row (0:
    // the whole list), and the row, into view.
    void RevealFailedMovies(TreeItemHandle row);
    // The nearest (or farthest) sibling movie of the movie's row, backwards or
    // forwards, in the same status; null when none or the movie has no row.
    CTNMovie* FindSiblingWithStatus(CTNMovie* movie, bool backwards, bool nearest) const;
    void InvalidateRow(TreeItemHandle row);
    // A double click in the list, passed on to the main dialog.
    void OnListDoubleClick();

protected:
    // The call runs on the owner after the current operation, under the
    // wait cursor until it has.
    void postToOwner(std::function<void(ITreeListOwner&)> call);
    // The movie row's image.
    static int movieImage(const CTNMovie& movie);

    CServer* m_server = nullptr;

private:
    void sortLevel(TreeItemHandle parent, int column, int direction);

    ITreeListOwner& m_owner;
    IClientUi& m_ui;
    int m_sortColumn = 0;
    bool m_sortAscending = true;
};
