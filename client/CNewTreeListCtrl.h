#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "CHalvexEntity.h"
#include "CNewHeaderCtrl.h"
#include "IEntityTreeView.h"
#include "RowTexts.h"

class CTLFrame;
class CTreeDataItem;

// How a list sorts the children of a row.
struct TLSortParam {
    int column = 0;
    bool ascending = true;
    // Rows with children before rows without (no list asks for it).
    bool groupsFirst = false;
};

// The data of one row: the entity shown (not owned), its sort rank and text.
struct CTLItem {
    CTLItem(CHalvexEntity* shown, std::wstring shownText) : entity(shown), text(std::move(shownText)) {}
    virtual ~CTLItem() = default;

    CHalvexEntity* entity = nullptr;
    TreeItemHandle item = 0;
    // A higher rank sorts first whatever the column and direction.
    std::int32_t rank = 1000;
    bool hasChildren = false;
    // Set by a list that had to cut the row's text to its cell.
    bool textCut = false;
    std::wstring text;
};

// What the control asks of the window that shows it: changes of the rows,
// columns and expansion as they happen (the window's item model follows
// them), repaints and text measures. Without a window the control keeps its
// rows alone.
class ITreeListWindow {
public:
    virtual void rowAboutToBeInserted(TreeItemHandle parent, int row) = 0;
    virtual void rowInserted(TreeItemHandle parent) = 0;
    // The row goes with every row below it.
    virtual void rowAboutToBeRemoved(TreeItemHandle parent, int row) = 0;
    virtual void rowRemoved() = 0;
    virtual void childrenAboutToBeSorted(TreeItemHandle parent) = 0;
    virtual void childrenSorted(TreeItemHandle parent) = 0;
    virtual void columnAboutToBeInserted(int column) = 0;
    virtual void columnInserted(int column) = 0;
    // Its text, image, rank or selection changed.
    virtual void rowChanged(TreeItemHandle item) = 0;
    virtual void expansionChanged(TreeItemHandle item, bool expanded) = 0;
    virtual void ensureVisible(TreeItemHandle item) = 0;
    virtual void headerChanged() = 0;
    virtual void invalidateAll() = 0;
    virtual void redrawLockChanged(bool locked) = 0;
    // Pixels, in the list's font.
    virtual int textWidth(const std::wstring& text) const = 0;
    virtual int clientWidth() const = 0;

protected:
    ~ITreeListWindow() = default;
};

// The tree with columns that the client's lists are made of: rows of
// entities of the client model under one another, its own multi-selection
// (the entities keep the selected and expanded state of their rows, and tell
// the control), sorting by a column with the comparers below, and the mouse
// rules of selecting and starting a drag. The rows point to entities without
// owning them. The derived lists say how a column sorts and what the rows
// do when dragged or selected. Everything runs on the user-interface thread.
class CNewTreeListCtrl : public IEntityTreeView {
public:
    // Where a click hit its row (the tree view's hit-test flags).
    enum HitFlags : unsigned {
        kHitNowhere = 0x0001,
        kHitOnIcon = 0x0002,
        kHitOnLabel = 0x0004,
        kHitOnIndent = 0x0008,
        kHitOnButton = 0x0010,
        kHitOnRight = 0x0020,
        kHitOnStateIcon = 0x0040,
    };
    // A pointer move of more than this from the press, in x or in y, starts a drag.
    static constexpr int kDragSlack = 4;

    struct Point {
        int x = 0;
        int y = 0;
    };

    // Releases the redraw lock when it goes.
    class RedrawLock {
    public:
        explicit RedrawLock(CNewTreeListCtrl& tree) : m_tree(&tree) {}
        RedrawLock(RedrawLock&& other) noexcept : m_tree(other.m_tree) { other.m_tree = nullptr; }
        RedrawLock(const RedrawLock&) = delete;
        RedrawLock& operator=(const RedrawLock&) = delete;
        RedrawLock& operator=(RedrawLock&&) = delete;
        ~RedrawLock() {
            if (m_tree) m_tree->UnlockRedraw();
        }

    private:
        CNewTreeListCtrl* m_tree;
    };

    // The text as it fits a cell: cut, with "..." when it had to be.
    struct FittedText {
        std::wstring text;
        bool fitted = true;
    };

    explicit CNewTreeListCtrl(CTLFrame* frame);
    CNewTreeListCtrl(const CNewTreeListCtrl&) = delete;
    CNewTreeListCtrl& operator=(const CNewTreeListCtrl&) = delete;
    // Every row goes, forced.
    virtual ~CNewTreeListCtrl();

    // The window that shows the control (null: none); it goes before the control.
    void SetWindow(ITreeListWindow* window) { m_window = window; }
    ITreeListWindow* GetWindow() const { return m_window; }
    CNewHeaderCtrl& GetHeaderCtrl() { return m_header; }
    const CNewHeaderCtrl& GetHeaderCtrl() const { return m_header; }
    CTLFrame* GetFrame() const { return m_frame; }
    std::wstring GetListName() const { return m_listName; }

    // Nested; painting resumes when every holder has let go.
    [[nodiscard]] RedrawLock LockRedraw();
    void UnlockRedraw();
    bool IsRedrawLocked() const { return m_redrawLock > 0; }

    bool IsValidItem(TreeItemHandle item) const;
    bool IsSourceList() const { return m_listRole == kSourceRole; }
    bool IsDestinationList() const { return m_listRole == kDestinationRole; }
    void SetDestinationRole() { m_listRole = kDestinationRole; }
    void SetSourceRole() { m_listRole = kSourceRole; }

    // A row for the entity as the last child of parent (0: at the top),
    // which the entity is told of; expanded when the entity's row there was
    // expanded before. An entity the control shows already keeps its row,
    // which is answered.
    TreeItemHandle AddItem(CHalvexEntity* entity, const std::wstring& text, TreeItemHandle parent) override;
    TreeItemHandle AddItemWithImage(CHalvexEntity* entity, const std::wstring& text, int image, int selectedImage,
                                    TreeItemHandle parent);
    // Without force only movie, placeholder and clip rows go. A row goes with
    // the rows below it, each entity told. True when there was no such row.
    bool DeleteItem(TreeItemHandle item, bool force) override;
    // The row and its following siblings, children first.
    void DeleteItems(TreeItemHandle first, bool force);
    // Every movie, placeholder and clip row, under the wait cursor when the
    // frame has a user interface.
    void RemoveAllItems();

    void EnablePaint(bool on);
    bool IsPaintEnabled() const override { return m_paintEnabled; }
    void InvalidateItem(TreeItemHandle item) override;
    // Expands or collapses the row itself; the entities keep their own flag.
    bool ExpandItem(TreeItemHandle item, ExpandCode code) override;
    void SetItemSelectedState(TreeItemHandle item, bool selected) override;
    void SetEntitySelected(CHalvexEntity* entity, bool selected) override;
    void SetItemText(TreeItemHandle item, const std::wstring& text) override;
    // False for a row without data.
    bool SetItemRank(TreeItemHandle item, std::int32_t rank);
    std::wstring GetItemText(TreeItemHandle item) const;
    CHalvexEntity* GetItemEntity(TreeItemHandle item) const;
    CTLItem* GetItemData(TreeItemHandle item) const;
    std::pair<int, int> GetItemImage(TreeItemHandle item) const;
    void SetItemImage(TreeItemHandle item, int image, int selectedImage);
    std::set<CHalvexEntity*> GetSelectedEntities() const { return m_selectedEntities; }

    // The rows as the tree view walks them; 0 is none. The top level is the
    // children of 0.
    TreeItemHandle GetRootItem() const { return GetChildItem(0); }
    TreeItemHandle GetChildItem(TreeItemHandle item) const;
    TreeItemHandle GetNextSiblingItem(TreeItemHandle item) const;
    TreeItemHandle GetPrevSiblingItem(TreeItemHandle item) const;
    TreeItemHandle GetParentItem(TreeItemHandle item) const;
    // Along the rows shown: those whose parents are all expanded.
    TreeItemHandle GetNextVisibleItem(TreeItemHandle item) const;
    TreeItemHandle GetPrevVisibleItem(TreeItemHandle item) const;
    bool ItemHasChildren(TreeItemHandle item) const;
    // The row's own expanded state.
    bool IsItemExpanded(TreeItemHandle item) const;
    bool IsItemSelectedState(TreeItemHandle item) const;
    int GetChildCount(TreeItemHandle item) const;
    TreeItemHandle GetChildAt(TreeItemHandle item, int row) const;
    int GetRowInParent(TreeItemHandle item) const;
    // The tree view's caret row (the control never sets it).
    TreeItemHandle GetCaretItem() const { return m_caret; }
    void SetCaretItem(TreeItemHandle item) { m_caret = item; }
    // Opens the rows above it and scrolls it into view, while painting is on.
    void EnsureVisible(TreeItemHandle item);

    // Columns: width -1 is the title's width, below 1 the rest of the client
    // area (at least 30). The index the column went to.
    int InsertColumn(int index, const std::wstring& text, int alignment, int width, int filterKind, bool sortable);
    void RecalcColumnTotal();
    int GetColumnTotal() const { return m_totalWidth; }
    int GetColumnCount() const { return m_header.GetItemCount(); }
    // 0 left, 1 right, 2 centred; left for a column that does not exist.
    int GetColumnAlignment(int column) const;

    // Selection: the anchor row is selected and the lists are told.
    void SetAnchorItem(TreeItemHandle item);
    TreeItemHandle GetAnchorItem() const { return m_anchor; }
    // The first row in the selected state from start (0: the top) along its
    // siblings and, depth first, the children of expanded rows.
    TreeItemHandle GetFirstSelectedItem(TreeItemHandle start) const;
    // The next selected sibling.
    TreeItemHandle GetNextSelectedItem(TreeItemHandle item) const;
    // Every row shown is deselected and the anchor cleared.
    void DeselectAll();
    // The rows shown from one to the other, both included.
    void SelectRange(TreeItemHandle from, TreeItemHandle to);

    // The mouse, as the window reports it (points in the control's content,
    // unscrolled). A click on a row counts on its button, right of its label,
    // or on its label or icon within the columns; any other click deselects.
    void OnLButtonDown(Point point, TreeItemHandle hit, unsigned hitFlags, bool ctrl, bool shift);
    void OnMouseMove(Point point, bool leftButtonDown, unsigned flags);
    void OnLButtonUp(Point point);
    // Within the first column a double click expands or collapses the row;
    // the frame is told in any case (nothing while painting is off).
    void OnLButtonDblClk(Point point, TreeItemHandle hit);
    // Giving the focus to another tree-list control deselects.
    void OnKillFocus(bool toAnotherTreeList);

    // Sorts the children of parent with the comparer, stably.
    using Comparer = int (*)(const CTLItem&, const CTLItem&, const TLSortParam&);
    void SortChildren(TreeItemHandle parent, Comparer comparer, const TLSortParam& param);
    // The list's own choice of comparer by column.
    virtual int SortByColumn(int column, bool ascending, TreeItemHandle parent) = 0;

    // The comparers of the lists (negative puts the first row first).
    static int CompareByName(const CTLItem& a, const CTLItem& b, const TLSortParam& param);
    static int CompareByType(const CTLItem& a, const CTLItem& b, const TLSortParam& param);
    static int CompareByCreated(const CTLItem& a, const CTLItem& b, const TLSortParam& param);
    static int CompareByDuration(const CTLItem& a, const CTLItem& b, const TLSortParam& param);
    static int CompareByValidation(const CTLItem& a, const CTLItem& b, const TLSortParam& param);

    // The text cut to a cell: characters off its end while it is wider than
    // the cell less 4, then 3 more when it was cut and is longer than 2, and
    // "..." after it.
    static FittedText FitCellText(const std::wstring& text, int cellWidth,
                                  const std::function<int(const std::wstring&)>& measure);

    // The drag data of a set of entities: a clone of each, whole, with the
    // server-type names of the movies' and clips' servers. 0.
    int CreateDataObject(const std::set<CHalvexEntity*>& selection, std::shared_ptr<CTreeDataItem>& out) const;

    // What the lists add. A drag from the press point; true while it goes on.
    virtual bool OnBeginDrag(unsigned flags, Point start);
    virtual void OnSelectionChanged(CHalvexEntity* entity);
    virtual void OnDragReleaseA(unsigned flags, Point point);
    virtual void OnDragReleaseB(unsigned flags, Point point);
    // The tool tip over a cell; none by default.
    virtual std::optional<std::wstring> OnToolTipText(TreeItemHandle item, int column) const;
    // What a cell says (the row's text in the first column).
    virtual std::wstring GetCellText(TreeItemHandle item, int column) const;
    // How a cell is drawn beyond its text: its colour, grey for what is
    // unavailable, and a picture or progress bar in place of a text.
    struct CellStyle {
        halvexClient::TextColour colour;
        bool grey = false;
        std::optional<halvexClient::ProgressCell> progress;
    };
    virtual CellStyle GetCellStyle(TreeItemHandle item, int column) const;
    // The window drew a cell's text: whole (fitted) or cut to the cell.
    virtual void OnCellTextDrawn(TreeItemHandle item, int column, bool fitted);
    // The main dialog hears of the entity newly selected (none: nothing is).
    void SetSelectionListener(std::function<void(CHalvexEntity*)> listener) {
        m_selectionListener = std::move(listener);
    }
    // The destination list shows or hides the failed-movies flag.
    virtual void ShowProgressColumnButton(bool show);

protected:
    enum ListRole { kSourceRole = 0, kDestinationRole = 1 };

    std::function<void(CHalvexEntity*)> m_selectionListener;
    bool m_releaseHookA = false;
    bool m_releaseHookB = false;
    std::wstring m_listName;

private:
    struct Node;

    Node* node(TreeItemHandle item) const;
    Node& parentNode(TreeItemHandle parent);
    TreeItemHandle handleOf(const Node* node) const;
    void removeNode(Node* gone);
    void forgetSubtree(Node& top);
    void resetScrollBar();
    ITreeListWindow& window() const;

    CTLFrame* m_frame;
    ITreeListWindow* m_window = nullptr;
    std::unique_ptr<Node> m_root;
    std::unordered_set<TreeItemHandle> m_live;
    bool m_paintEnabled = false;
    Point m_dragStart;
    bool m_dragging = false;
    int m_totalWidth = 0;
    int m_listRole = kSourceRole;
    int m_redrawLock = 0;
    CNewHeaderCtrl m_header;
    TreeItemHandle m_anchor = 0;
    TreeItemHandle m_caret = 0;
    std::set<CHalvexEntity*> m_selectedEntities;
    bool m_destroying = false;
};
