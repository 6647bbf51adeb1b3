#include "CSourceTreeCtrl.h"

CNewTreeListCtrl::Comparer CSourceTreeCtrl::ComparerFor(int column) {
    switch (column) {
        case kTypeColumn:
            return &CompareByType;
        case kCreatedColumn:
            return &CompareByCreated;
        case kDurationColumn:
            return &CompareByDuration;
        case kValidationColumn:
            return &CompareByValidation;
        default:
            return &CompareByName;
    }
}

int CSourceTreeCtrl::SortByColumn(int column, bool ascending, TreeItemHandle parent) {
    SortChildren(parent, ComparerFor(column), TLSortParam{column, ascending, false});
    return 1;
}
