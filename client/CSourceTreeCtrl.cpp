/*
 * Draws, sorts and drags the rows of the source list. Cell texts and styles are worked out from
 * the row's entity on request, and a sort picks its comparer by column. A drag start collects the
 * selected entities, checks them with the drag host and then either shows the first refusal or
 * passes the drag data on to that host. The host has to be set beforehand, since without one a
 * drag start does nothing.
 */
#include "CSourceTreeCtrl.h"

#include "Brand.h"
#include "CTLFrame.h"
#include "CTNMovie.h"
#include "CTreeDataItem.h"
#include "ClientTime.h"
#include "IClientUi.h"
#include "MovieStatus.h"

namespace {

constexpr const wchar_t* kMovieGone =
    L"Some or all of the movies you are trying to transfer no longer exist on the Source Server.\nPlease try again.";
constexpr const wchar_t* kValidationFailed =
    L"Some or all of the movies you are trying to transfer failed to validate.";
constexpr const wchar_t* kStillValidating =
    L"Some or all of the movies you are trying to transfer are still being validated.\nPlease try again.";
constexpr const wchar_t* kWarningsUnseen =
    L"One or more of the movies that you are trying to transfer have validation warnings. Please view the "
    L"validation warnings before transferring the movies.";
constexpr const wchar_t* kOnlyMovies = L"Please ensure that the selection contains only movies.";

}  // namespace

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

// Orders only the direct children of parent; CTLFrame::sortLevel calls it again for each row that
// has children.
int CSourceTreeCtrl::SortByColumn(int column, bool ascending, TreeItemHandle parent) {
    SortChildren(parent, ComparerFor(column), TLSortParam{column, ascending, false});
    return 1;
}

std::optional<std::wstring> CSourceTreeCtrl::DragRefusal(const std::set<CHalvexEntity*>& selection,
                                                         ISourceDragHost& host) {
    // The set is ordered by pointer, so when several items would be refused, the message shown
    // does not follow their order in the list.
    for (CHalvexEntity* entity : selection) {
        if (entity->GetKind() == CHalvexEntity::kMovie) {
            const auto* movie = static_cast<const CTNMovie*>(entity);
            // Asked before the status is looked at, so a movie the server no longer has is
            // reported as gone even if its validation also failed.
            if (!host.MovieExists(movie->GetId())) return kMovieGone;
            switch (movie->m_validationStatus) {
                case 1:
                    return kValidationFailed;
                case 2:
                    return kStillValidating;
                case 3:
                    // Warnings alone do not block a drag: a movie with status 3 passes once its
                    // report has been viewed, and the loop goes on to the next item.
                    if (!host.ReportViewed(movie->GetId())) return kWarningsUnseen;
                    break;
                default:
                    break;
            }
        } else if (entity->GetKind() != CHalvexEntity::kClip ||
                   dynamic_cast<const CTNMovie*>(entity->GetParent()) == nullptr) {
            // Reached by servers, by volumes and by a clip whose parent is not a movie; a clip
            // without a parent lands here too, as dynamic_cast of null gives null.
            return kOnlyMovies;
        }
    }
    return std::nullopt;
}

bool CSourceTreeCtrl::OnBeginDrag(unsigned, Point) {
    const std::set<CHalvexEntity*> selection = GetSelectedEntities();
    if (selection.empty() || m_dragHost == nullptr) return false;
    IClientUi* ui = GetFrame() != nullptr ? &GetFrame()->GetUi() : nullptr;
    std::optional<std::wstring> refusal;
    {
        // The inner block ends the wait cursor before the message box can open.
        WaitCursor wait(ui);
        refusal = DragRefusal(selection, *m_dragHost);
    }
    if (refusal) {
        if (ui != nullptr)
            ui->MessageBox(*refusal, halvexClient::GetProductTitle(), IClientUi::kTopmost | IClientUi::kSetForeground);
        return false;
    }
    std::shared_ptr<CTreeDataItem> data;
    if (CreateDataObject(selection, data) >= 0 && data) m_dragHost->StartDrag(std::move(data));
    return false;
}

std::wstring CSourceTreeCtrl::GetCellText(TreeItemHandle item, int column) const {
    const CHalvexEntity* entity = GetItemEntity(item);
    if (column == kNameColumn || entity == nullptr) return CNewTreeListCtrl::GetCellText(item, column);
    const halvexClient::SourceRowTexts row = halvexClient::sourceRowTexts(*entity, halvexClient::fileTimeNowUtc());
    switch (column) {
        case kTypeColumn:
            return row.type;
        case kCreatedColumn:
            return row.created;
        case kDurationColumn:
            return row.duration;
        case kValidationColumn:
            return row.validation;
        default:
            return {};
    }
}

CNewTreeListCtrl::CellStyle CSourceTreeCtrl::GetCellStyle(TreeItemHandle item, int column) const {
    CellStyle style;
    const CHalvexEntity* entity = GetItemEntity(item);
    if (entity == nullptr || entity->GetKind() != CHalvexEntity::kMovie) return style;
    const auto& movie = static_cast<const CTNMovie&>(*entity);
    // Grey is set whatever the column, while the colour is set for the validation cell alone, so
    // that cell can carry both for an off-line movie.
    style.grey = movie.GetStatus() == halvexClient::kStatusUnavailable || movie.m_offline;
    if (column == kValidationColumn) style.colour = halvexClient::validationColour(movie.m_validationStatus);
    return style;
}
