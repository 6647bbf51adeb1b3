#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "CNewTreeListCtrl.h"

class CTreeDataItem;

// What a drag out of the source list asks of the main dialog: whether the
// control server still has a movie, whether this run showed the movie's
// pre-flight check report, and the drag itself once the selection passed.
class ISourceDragHost {
public:
    // False also when the question failed.
    virtual bool MovieExists(std::int32_t movieId) = 0;
    virtual bool ReportViewed(std::int32_t movieId) const = 0;
    virtual void StartDrag(std::shared_ptr<CTreeDataItem> data) = 0;

protected:
    ~ISourceDragHost() = default;
};

// The source list: servers with their volumes, movies and the clips of
// bundles; columns Name, Type, Created, Duration and Validation.
class CSourceTreeCtrl : public CNewTreeListCtrl {
public:
    enum Column { kNameColumn = 0, kTypeColumn, kCreatedColumn, kDurationColumn, kValidationColumn };

    explicit CSourceTreeCtrl(CTLFrame* frame) : CNewTreeListCtrl(frame) {}

    int SortByColumn(int column, bool ascending, TreeItemHandle parent) override;
    // Type, Created, Duration and Validation from the row's entity.
    std::wstring GetCellText(TreeItemHandle item, int column) const override;
    // Validation in its colour; unavailable and off-line movies grey.
    CellStyle GetCellStyle(TreeItemHandle item, int column) const override;
    // Checks the selection, tells the user why it cannot be dragged or hands
    // its drag data to the host; never drags itself.
    bool OnBeginDrag(unsigned flags, Point start) override;
    void SetDragHost(ISourceDragHost* host) { m_dragHost = host; }
    ISourceDragHost* GetDragHost() const { return m_dragHost; }
    // Why the selection cannot be dragged: the first refusal of the
    // selection's items, in order; none when every item may go.
    static std::optional<std::wstring> DragRefusal(const std::set<CHalvexEntity*>& selection, ISourceDragHost& host);
    // Type, created, duration and validation columns by their keys, any other by name.
    static Comparer ComparerFor(int column);

private:
    ISourceDragHost* m_dragHost = nullptr;
};
