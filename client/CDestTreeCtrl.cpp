/*
 * Supplies the sorting, cell texts, cell styles, tool tips and outward drag of the destination
 * list. Column numbers shift with the server's type, so the code compares against the column
 * queries instead of fixed numbers. SortByColumn picks a static comparer and hands it to the base
 * class, while texts and styles are worked out from the row's entity on each call. Drawing and
 * tool tips share the row's textCut mark: OnCellTextDrawn sets it and OnToolTipText reads it, so a
 * row has to be drawn before its tip can appear.
 */
#include "CDestTreeCtrl.h"

#include <array>

#include "CServer.h"
#include "CTLFrame.h"
#include "CTNMovie.h"
#include "ClientTime.h"
#include "MovieStatus.h"
#include "StringUtilities.h"
#include "TreeListKeys.h"

using namespace halvexClient;

namespace {

// By status 0 to 18: complete ones first, failed and deleting ones last.
constexpr std::array<int, 19> kProgressKeys = {13, 15, 12, 4, 0, 14, 5, 11, 8, 9, 3, 0, 7, 16, 10, 6, 0, 0, 0};
// A status the table does not know sorts after every other.
constexpr int kUnknownStatusKey = 17;
// File times compare at the millisecond, as date-times do.
constexpr std::int64_t kFileTimeTicksPerMillisecond = 10000;

// Null tells the comparers that the row has no movie data, and they then answer 0. The cast relies
// on placeholders being CTNMovie objects too.
const CTNMovie* movieOrPlaceholder(const CTLItem& item) {
    if (item.entity == nullptr || !(item.entity->isMovie() || item.entity->isPlaceholder())) return nullptr;
    return static_cast<const CTNMovie*>(item.entity);
}

// Negating keeps 0 as 0, so rows that tie do so in both directions.
int inDirection(int order, const TLSortParam& param) { return param.ascending ? order : -order; }

// One relocated clip settles the rank at 2, whatever the others are. Otherwise a single
// relocatable clip gives 1, and a movie without clips gives 0.
int useRank(const CTNMovie& movie) {
    bool relocatable = false;
    for (const CTNMovieClip* clip : movie.m_clips) {
        if (clip->m_relocatedWorkstation != 0) return 2;
        relocatable = relocatable || clip->m_relocatable;
    }
    return relocatable ? 1 : 0;
}

bool isComplete(std::int32_t status) { return status == kStatusComplete || status == kStatusCompleteSkipped; }

// The division drops the rest below a millisecond: 20000 and 29999 ticks both become 2 and compare
// as equal.
std::int64_t toMilliseconds(std::int64_t fileTime) { return fileTime / kFileTimeTicksPerMillisecond; }

}  // namespace

// Without a frame or a server the type is unknown, so the Used and Owner columns count as absent
// and their queries answer -1.
std::int32_t CDestTreeCtrl::serverType() const {
    const CServer* server = GetFrame() != nullptr ? GetFrame()->GetServer() : nullptr;
    return server != nullptr ? server->m_serverType : SRVR_UNKNOWN;
}

bool CDestTreeCtrl::HasUsedColumn() const {
    const std::int32_t type = serverType();
    return type == SRVR_AVID || type == SRVR_TOLVERN_OVERALL;
}

bool CDestTreeCtrl::HasOwnerColumn() const { return serverType() == SRVR_TOLVERN_OVERALL; }

// An absent column's query answers -1, which matches no real column. On a server of type 1
// Progress is column 3; without the Used column it is 2.
int CDestTreeCtrl::SortByColumn(int column, bool ascending, TreeItemHandle parent) {
    Comparer comparer = nullptr;
    if (column == GetNameColumn()) {
        comparer = &CompareByName;
    } else if (column == GetUsedColumn()) {
        comparer = &compareByUse;
    } else if (column == GetProgressColumn()) {
        comparer = &compareByProgress;
    } else if (column == GetCreatedColumn()) {
        comparer = &compareByCompletion;
    } else if (column == GetOwnerColumn()) {
        comparer = &compareByOwner;
    }
    // Remaining has no comparer, so a click on it ends here and the rows keep their order.
    if (comparer == nullptr) return 0;
    SortChildren(parent, comparer, TLSortParam{column, ascending, false});
    return 1;
}

void CDestTreeCtrl::ShowProgressColumnButton(bool show) {
    CNewHeaderCtrl& header = GetHeaderCtrl();
    header.SetFilterKind(GetProgressColumn(),
                         show ? CNewHeaderCtrl::kFilterButtonAndFlag : CNewHeaderCtrl::kFilterButton);
    header.ShowFailedFlag(show);
}

// The range is tested while the status is still signed, before it becomes an index. Status 2 gives
// key 12, while -1 and 19 both give 17, one above the table's largest key.
int CDestTreeCtrl::progressSortKey(std::int32_t status) {
    return status >= 0 && status < static_cast<std::int32_t>(kProgressKeys.size())
               ? kProgressKeys[static_cast<std::size_t>(status)]
               : kUnknownStatusKey;
}

int CDestTreeCtrl::compareByUse(const CTLItem& a, const CTLItem& b, const TLSortParam& param) {
    // A pair in which either row is not a movie ties, because only movies have the clips that
    // useRank examines.
    if (a.entity == nullptr || b.entity == nullptr || !a.entity->isMovie() || !b.entity->isMovie()) return 0;
    return inDirection(
        compareKeys(useRank(*static_cast<const CTNMovie*>(a.entity)), useRank(*static_cast<const CTNMovie*>(b.entity))),
        param);
}

int CDestTreeCtrl::compareByProgress(const CTLItem& a, const CTLItem& b, const TLSortParam& param) {
    const CTNMovie* first = movieOrPlaceholder(a);
    const CTNMovie* second = movieOrPlaceholder(b);
    if (first == nullptr || second == nullptr) return 0;
    const std::int32_t status = first->GetStatus();
    int order = compareKeys(progressSortKey(status), progressSortKey(second->GetStatus()));
    // The keys decide first and this only breaks ties. Pending and priority movies fall back on
    // their rank, the others on the time of their last change.
    if (order == 0) {
        order = status == kStatusPending || status == kStatusPriority
                    ? compareKeys(first->m_rank, second->m_rank)
                    : compareKeys(toMilliseconds(first->m_lastChange), toMilliseconds(second->m_lastChange));
    }
    return inDirection(order, param);
}

int CDestTreeCtrl::compareByCompletion(const CTLItem& a, const CTLItem& b, const TLSortParam& param) {
    const CTNMovie* first = movieOrPlaceholder(a);
    const CTNMovie* second = movieOrPlaceholder(b);
    if (first == nullptr || second == nullptr) return 0;
    const bool firstComplete = isComplete(first->GetStatus());
    const bool secondComplete = isComplete(second->GetStatus());
    int order = 0;
    // Times count only between two complete rows. One complete row against an unfinished one gives
    // 1 or -1 whatever the times, and two unfinished rows tie.
    if (firstComplete && secondComplete) {
        order = compareKeys(toMilliseconds(first->m_lastChange), toMilliseconds(second->m_lastChange));
    } else if (firstComplete != secondComplete) {
        order = firstComplete ? 1 : -1;
    }
    return inDirection(order, param);
}

int CDestTreeCtrl::compareByOwner(const CTLItem& a, const CTLItem& b, const TLSortParam& param) {
    const CTNMovie* first = movieOrPlaceholder(a);
    const CTNMovie* second = movieOrPlaceholder(b);
    if (first == nullptr || second == nullptr) return 0;
    return inDirection(
        compareKeys(tnUtils::Strings::ToUtf16(first->m_workstation), tnUtils::Strings::ToUtf16(second->m_workstation)),
        param);
}

// The name column and rows without an entity are left to the base class. Used and Progress yield
// empty text, since GetCellStyle supplies their pictures and bars.
std::wstring CDestTreeCtrl::GetCellText(TreeItemHandle item, int column) const {
    const CHalvexEntity* entity = GetItemEntity(item);
    if (column == 0 || entity == nullptr) return CNewTreeListCtrl::GetCellText(item, column);
    const halvexClient::DestinationRowTexts row =
        halvexClient::destinationRowTexts(*entity, halvexClient::fileTimeNowUtc());
    if (column == GetRemainingColumn()) return row.remaining;
    if (column == GetCreatedColumn()) return row.created;
    if (column == GetOwnerColumn()) return row.owner;
    return {};
}

CNewTreeListCtrl::CellStyle CDestTreeCtrl::GetCellStyle(TreeItemHandle item, int column) const {
    CellStyle style;
    CHalvexEntity* entity = GetItemEntity(item);
    if (entity == nullptr) return style;
    const std::int32_t kind = entity->GetKind();
    const bool movieRow = kind == CHalvexEntity::kMovie || kind == CHalvexEntity::kPlaceholder;
    // Beyond this point the row is a movie, a placeholder or a clip. The casts for the Progress
    // cell depend on that.
    if (!movieRow && kind != CHalvexEntity::kClip) return style;
    const std::int32_t status = entity->GetStatus();
    style.grey = status == halvexClient::kStatusUnavailable;
    if (status == halvexClient::kStatusFailed && column >= GetRemainingColumn())
        style.colour = halvexClient::kFailedTextColour;
    if (column == GetUsedColumn()) {
        // Only the picture flags of this result are used and none of its time texts, so 0 serves
        // as the current time.
        const halvexClient::DestinationRowTexts row = halvexClient::destinationRowTexts(*entity, 0);
        using halvexClient::ProgressCell;
        if (row.showUsedPicture) {
            // Relocated is tested first, so a row with both flags set shows the relocated picture.
            style.progress = ProgressCell{row.relocated     ? ProgressCell::kRelocated
                                          : row.relocatable ? ProgressCell::kRelocatable
                                                            : ProgressCell::kBlank};
        }
    }
    if (column == GetProgressColumn()) {
        style.progress = movieRow ? halvexClient::movieProgressCell(static_cast<CTNMovie&>(*entity))
                                  : halvexClient::clipProgressCell(static_cast<const CTNMovieClip&>(*entity));
    }
    return style;
}

// The mark is kept in the row's item data and renewed at each drawing of the cell, so it follows
// changes of the column's width.
void CDestTreeCtrl::OnCellTextDrawn(TreeItemHandle item, int column, bool fitted) {
    CTLItem* data = GetItemData(item);
    if (column != GetRemainingColumn() || data == nullptr || data->entity == nullptr) return;
    if (data->entity->GetKind() == CHalvexEntity::kMovie && data->entity->GetStatus() == halvexClient::kStatusFailed)
        data->textCut = !fitted;
}

std::optional<std::wstring> CDestTreeCtrl::OnToolTipText(TreeItemHandle item, int column) const {
    // The tool tip's text buffer held 80 characters with its terminator.
    constexpr std::size_t kToolTipCapacity = 79;
    const CTLItem* data = GetItemData(item);
    if (column != GetRemainingColumn() || data == nullptr || data->entity == nullptr || !data->textCut)
        return std::nullopt;
    const CTNMovie* movie = nullptr;
    if (data->entity->GetKind() == CHalvexEntity::kMovie)
        movie = static_cast<const CTNMovie*>(data->entity);
    else if (data->entity->GetKind() == CHalvexEntity::kClip)
        movie = static_cast<const CTNMovieClip*>(data->entity)->m_movie;
    if (movie == nullptr) return std::nullopt;
    // substr shortens only what is too long: 100 characters become the first 79, and a shorter or
    // empty text passes unchanged.
    return halvexClient::GetMovieRemainingText(*movie).substr(0, kToolTipCapacity);
}

// The answer is false whether or not the handler ran. The handler is tested as well as the switch
// because calling an empty std::function throws.
bool CDestTreeCtrl::OnBeginDrag(unsigned, Point) {
    if (m_dragOut && m_dragOutHandler) m_dragOutHandler(GetAnchorItem());
    return false;
}
