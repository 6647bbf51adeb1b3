#pragma once

#include <functional>

#include "CNewTreeListCtrl.h"

// The destination list of one destination server: its volumes, movies,
// placeholder movies and clips. Columns Name, Used (servers of type 1 and
// 21), Remaining, Progress, Created and Owner (type 21), numbered in that
// order by the column queries.
class CDestTreeCtrl : public CNewTreeListCtrl {
public:
    explicit CDestTreeCtrl(CTLFrame* frame) : CNewTreeListCtrl(frame) { SetDestinationRole(); }

    // Remaining does not sort (0); the others by their keys.
    int SortByColumn(int column, bool ascending, TreeItemHandle parent) override;
    // The Progress column carries the failed-movies flag, or only its filter button.
    void ShowProgressColumnButton(bool show) override;
    // Remaining, Created and Owner from the row's entity.
    std::wstring GetCellText(TreeItemHandle item, int column) const override;
    // Failed rows red from Remaining on, unavailable ones grey, the
    // Progress cell's picture or bar.
    CellStyle GetCellStyle(TreeItemHandle item, int column) const override;
    // A failed movie's row remembers whether its Remaining text was cut.
    void OnCellTextDrawn(TreeItemHandle item, int column, bool fitted) override;
    // Over a cut Remaining text: the whole of the movie's text (a clip's row
    // stands for its movie), at most 79 characters.
    std::optional<std::wstring> OnToolTipText(TreeItemHandle item, int column) const override;
    void EnableDragOut() { m_dragOut = true; }
    bool IsDragOutEnabled() const { return m_dragOut; }
    // A drag from the row pressed goes out to other programs through the
    // handler (the window's); it never drags within the client.
    void SetDragOutHandler(std::function<void(TreeItemHandle pressed)> handler) {
        m_dragOutHandler = std::move(handler);
    }
    bool OnBeginDrag(unsigned flags, Point start) override;

    int GetNameColumn() const { return 0; }
    bool HasUsedColumn() const;
    // -1 without the column.
    int GetUsedColumn() const { return HasUsedColumn() ? 1 : -1; }
    int GetRemainingColumn() const { return HasUsedColumn() ? 2 : 1; }
    int GetProgressColumn() const { return GetRemainingColumn() + 1; }
    int GetCreatedColumn() const { return GetProgressColumn() + 1; }
    bool HasOwnerColumn() const;
    int GetOwnerColumn() const { return HasOwnerColumn() ? GetCreatedColumn() + 1 : -1; }

    // The destination's own comparers; each answer reversed for descending.
    // Movies only: with a relocated clip, then with a relocatable one, then others.
    static int compareByUse(const CTLItem& a, const CTLItem& b, const TLSortParam& param);
    // Movies and placeholders by their status's place in the queue, then by
    // rank (pending and priority) or the time of their last change.
    static int compareByProgress(const CTLItem& a, const CTLItem& b, const TLSortParam& param);
    // Movies and placeholders: complete ones by their last change, after the others.
    static int compareByCompletion(const CTLItem& a, const CTLItem& b, const TLSortParam& param);
    // Movies and placeholders by their workstation text.
    static int compareByOwner(const CTLItem& a, const CTLItem& b, const TLSortParam& param);
    // The place of a status in the Progress order.
    static int progressSortKey(std::int32_t status);

private:
    std::int32_t serverType() const;

    bool m_dragOut = false;
    std::function<void(TreeItemHandle)> m_dragOutHandler;
};
