#pragma once

#include <string>
#include <vector>

class CNewTreeListCtrl;

// The column header of a tree-list control: per column its title,
// alignment, width, filter kind, whether a click on the title sorts, the
// sort arrow shown and whether the column's filter button shows its filter
// on; and the one failed-movies flag. The window that shows it draws from
// here and reports the button presses (OnCommand) and resizes.
class CNewHeaderCtrl {
public:
    enum Alignment { kLeft = 0, kRight = 1, kCenter = 2 };
    // What a column's title carries.
    enum FilterKind { kNoFilter = 0, kFilterButton = 1, kFilterButtonAndFlag = 2 };
    // Sort arrows: none, ascending, descending.
    enum SortImage { kNoImage = -1, kAscendingImage = 0, kDescendingImage = 1 };
    static constexpr int kFirstCommandId = 1000;
    // The flag's command is its column's filter button's plus this.
    static constexpr int kFlagIdOffset = 9999;

    struct Column {
        std::wstring text;
        int alignment = kLeft;
        int width = 0;
        int filterKind = kNoFilter;
        bool sortable = false;
        int image = kNoImage;
        // The filter button shows the filter on.
        bool filterOn = false;
        // Of the column's filter button.
        int commandId = 0;
    };

    explicit CNewHeaderCtrl(CNewTreeListCtrl& tree) : m_tree(tree) {}

    // Every column gets a filter button (only kinds 1 and 2 show it); the
    // first column of kind 2 also gets the failed-movies flag. The index the
    // column went to (at most the count).
    int InsertColumnItem(int index, const Column& item, bool sortable);
    int GetItemCount() const { return static_cast<int>(m_columns.size()); }
    // Null for a column that does not exist.
    const Column* GetItem(int column) const;
    void SetItemWidth(int column, int width);
    void SetFilterKind(int column, int kind);

    void SetColumnImage(int column, int image);
    int GetColumnImage(int column) const;
    bool IsColumnSortable(int column) const;

    bool HasFailedFlag() const { return m_flagColumn >= 0; }
    int GetFailedFlagColumn() const { return m_flagColumn; }
    int GetFailedFlagCommandId() const { return m_flagColumn + kFirstCommandId + kFlagIdOffset; }
    bool IsFailedFlagShown() const { return m_flagShown; }
    void ShowFailedFlag(bool show);

    // A press of a filter button or of the flag, by command id: the frame
    // runs the column's filter and the button then shows whether it is on.
    // False for an id that is neither.
    bool OnCommand(int id);

    // Asks the window to draw the header again.
    void Invalidate();

private:
    Column* item(int column);

    CNewTreeListCtrl& m_tree;
    int m_nextCommandId = kFirstCommandId;
    std::vector<Column> m_columns;
    int m_flagColumn = -1;
    bool m_flagShown = true;
};
