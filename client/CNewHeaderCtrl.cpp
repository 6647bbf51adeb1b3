/*
 * Keeps the columns of a tree list's header and turns button presses into calls on the frame.
 * Inserting a column gives it the next command id, and OnCommand subtracts the base again to find
 * the column. A new arrow, flag or filter state ends in Invalidate, which asks the control's
 * window, if there is one, to redraw; width and filter kind are stored without that.
 */
#include "CNewHeaderCtrl.h"

#include <algorithm>

#include "CNewTreeListCtrl.h"
#include "CTLFrame.h"

int CNewHeaderCtrl::InsertColumnItem(int index, const Column& item, bool sortable) {
    Column column = item;
    column.sortable = sortable;
    // Ids count up from 1000: three columns appended in turn get 1000, 1001 and 1002, and a press
    // of 1002 leads back to column 2.
    column.commandId = m_nextCommandId;
    const int at = std::clamp(index, 0, GetItemCount());
    if (column.filterKind == kFilterButtonAndFlag && m_flagColumn < 0) m_flagColumn = m_nextCommandId - kFirstCommandId;
    ++m_nextCommandId;
    m_columns.insert(m_columns.begin() + at, column);
    return at;
}

const CNewHeaderCtrl::Column* CNewHeaderCtrl::GetItem(int column) const {
    return column >= 0 && column < GetItemCount() ? &m_columns[static_cast<std::size_t>(column)] : nullptr;
}

CNewHeaderCtrl::Column* CNewHeaderCtrl::item(int column) {
    return column >= 0 && column < GetItemCount() ? &m_columns[static_cast<std::size_t>(column)] : nullptr;
}

void CNewHeaderCtrl::SetItemWidth(int column, int width) {
    if (Column* changed = item(column)) changed->width = width;
}

void CNewHeaderCtrl::SetFilterKind(int column, int kind) {
    if (Column* changed = item(column)) changed->filterKind = kind;
}

void CNewHeaderCtrl::SetColumnImage(int column, int image) {
    if (Column* changed = item(column)) changed->image = image;
    Invalidate();
}

int CNewHeaderCtrl::GetColumnImage(int column) const {
    const Column* shown = GetItem(column);
    return shown != nullptr ? shown->image : kNoImage;
}

bool CNewHeaderCtrl::IsColumnSortable(int column) const {
    const Column* shown = GetItem(column);
    return shown != nullptr && shown->sortable;
}

void CNewHeaderCtrl::ShowFailedFlag(bool show) {
    m_flagShown = show;
    Invalidate();
}

bool CNewHeaderCtrl::OnCommand(int id) {
    CTLFrame* frame = m_tree.GetFrame();
    if (id >= kFirstCommandId && id < m_nextCommandId) {
        const int column = id - kFirstCommandId;
        Column* pressed = item(column);
        if (pressed == nullptr || pressed->filterKind == kNoFilter || frame == nullptr) return true;
        // The frame's call may change the columns, so the column is looked up again afterwards: an
        // insertion into the vector can leave the old pointer dangling.
        const bool on = frame->OnFilterButton(column, true);
        if (Column* after = item(column)) after->filterOn = on;
        Invalidate();
        return true;
    }
    if (id >= kFirstCommandId + kFlagIdOffset) {
        const int column = id - kFirstCommandId - kFlagIdOffset;
        const Column* pressed = GetItem(column);
        // The frame is asked last, once the column is known to carry the flag; if it answers
        // false, the button keeps its state.
        if (pressed != nullptr && pressed->filterKind == kFilterButtonAndFlag && frame != nullptr &&
            frame->OnFailedMoviesFlag(column)) {
            if (Column* after = item(column)) after->filterOn = true;
            frame->ShowProgressColumnButton(false);
        }
        Invalidate();
        return true;
    }
    return false;
}

void CNewHeaderCtrl::Invalidate() {
    if (ITreeListWindow* window = m_tree.GetWindow()) window->headerChanged();
}
