#pragma once

#include <cstdint>
#include <string>

class CHalvexEntity;

// A row of a tree view, as the view hands it out; 0 is no row.
using TreeItemHandle = std::uintptr_t;

// What an entity asks of a tree view that shows it. The desktop client's
// tree-list controls implement it; the entities keep, per view, their row and
// its selected and expanded state, and reach the view only through these
// operations. The view never owns the entities it shows.
class IEntityTreeView {
public:
    enum ExpandCode { kExpand, kCollapse };

    // Deletes the row; without force only the rows of movies, placeholder
    // movies and clips go (server and volume rows stay). A deleted row's
    // entity is told with RemoveTreeItem. True when there was nothing to do.
    virtual bool DeleteItem(TreeItemHandle item, bool force) = 0;
    virtual bool IsPaintEnabled() const = 0;
    // Invalidates the row's rectangle, erasing it, so that it is painted again.
    virtual void InvalidateItem(TreeItemHandle item) = 0;
    virtual bool ExpandItem(TreeItemHandle item, ExpandCode code) = 0;
    // The row's own selected state bit.
    virtual void SetItemSelectedState(TreeItemHandle item, bool selected) = 0;
    // The view's set of selected entities.
    virtual void SetEntitySelected(CHalvexEntity* entity, bool selected) = 0;
    // Replaces the row's text and refreshes the row.
    virtual void SetItemText(TreeItemHandle item, const std::wstring& text) = 0;
    // Inserts a row for the entity as the last child of parent (0: at the top)
    // and tells the entity with AddTreeItem; the new row, or 0.
    virtual TreeItemHandle AddItem(CHalvexEntity* entity, const std::wstring& text, TreeItemHandle parent) = 0;

protected:
    ~IEntityTreeView() = default;
};
