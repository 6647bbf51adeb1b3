#pragma once

#include "CNewTreeListCtrl.h"

// The source list: servers with their volumes, movies and the clips of
// bundles; columns Name, Type, Created, Duration and Validation.
class CSourceTreeCtrl : public CNewTreeListCtrl {
public:
    enum Column { kNameColumn = 0, kTypeColumn, kCreatedColumn, kDurationColumn, kValidationColumn };

    explicit CSourceTreeCtrl(CTLFrame* frame) : CNewTreeListCtrl(frame) {}

    int SortByColumn(int column, bool ascending, TreeItemHandle parent) override;
    // Type, created, duration and validation columns by their keys, any other by name.
    static Comparer ComparerFor(int column);
};
