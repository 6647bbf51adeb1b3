/*
 * Holds the rows and columns of a tree list and carries out selection, dragging, sorting and mouse
 * input on them, while a window object does the drawing. A row is a heap node whose address serves
 * as its handle; m_live lists the handles in use, and node() turns an unknown one into null. Mouse
 * input expands and selects through the row's entity, and the node keeps flags of its own beside
 * that. Inserting, removing and sorting rows is announced to the window before and after, so the
 * row numbers must be right again by the second call.
 */
#include "CNewTreeListCtrl.h"

#include <algorithm>
#include <cstdlib>

#include "CServer.h"
#include "CTLFrame.h"
#include "CTNMovie.h"
#include "CTreeDataItem.h"
#include "IClientUi.h"
#include "StringUtilities.h"
#include "TreeListKeys.h"

// A node owns its children, and its address is the row's handle, so it must stay at one place on
// the heap for as long as the row lives.
struct CNewTreeListCtrl::Node {
    // Null in the root node, which stands above the top rows, so code that reaches a parent tests
    // it first.
    std::unique_ptr<CTLItem> data;
    // Null in the root alone, which is where upward walks stop.
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    // The place among the parent's children.
    int row = 0;
    // The visible-row walks read this flag, whereas the mouse handling asks the entity.
    bool expanded = false;
    bool selected = false;
    int image = -1;
    int selectedImage = -1;
};

using halvexClient::compareKeys;

namespace {

constexpr int kMinimumFillWidth = 30;
constexpr int kFillMargin = 6;
constexpr int kCellTextMargin = 4;
constexpr std::size_t kEllipsisCut = 3;

// Takes the calls while no window is attached, so that callers need not test for one. Its widths
// are 0, so a column sized by its title comes out 0 wide and a filling one gets the minimum of 30.
class NoWindow final : public ITreeListWindow {
public:
    void rowAboutToBeInserted(TreeItemHandle, int) override {}
    void rowInserted(TreeItemHandle) override {}
    void rowAboutToBeRemoved(TreeItemHandle, int) override {}
    void rowRemoved() override {}
    void childrenAboutToBeSorted(TreeItemHandle) override {}
    void childrenSorted(TreeItemHandle) override {}
    void columnAboutToBeInserted(int) override {}
    void columnInserted(int) override {}
    void rowChanged(TreeItemHandle) override {}
    void expansionChanged(TreeItemHandle, bool) override {}
    void ensureVisible(TreeItemHandle) override {}
    void headerChanged() override {}
    void invalidateAll() override {}
    void redrawLockChanged(bool) override {}
    int textWidth(const std::wstring&) const override { return 0; }
    int clientWidth() const override { return 0; }
};

// DeleteItem uses this to tell the rows an unforced deletion takes from those it leaves.
bool isMovieOrClipKind(std::int32_t kind) {
    return kind == CHalvexEntity::kMovie || kind == CHalvexEntity::kPlaceholder || kind == CHalvexEntity::kClip;
}

// Null for a row without an entity or with one that is no movie; the static_cast relies on
// isMovie() having said yes.
const CTNMovie* movieOf(const CTLItem& item) {
    return item.entity != nullptr && item.entity->isMovie() ? static_cast<const CTNMovie*>(item.entity) : nullptr;
}

// The steps every comparer but the validation one starts with.
std::optional<int> compareGroupAndRank(const CTLItem& a, const CTLItem& b, const TLSortParam& param) {
    // Neither step looks at param.ascending: groups stay on top and the higher rank comes first in
    // both directions, so rank 5 stands before rank 2 even in a descending sort. No value means
    // undecided, and the caller goes on to its own key.
    if (param.groupsFirst && a.hasChildren != b.hasChildren) return a.hasChildren ? -1 : 1;
    if (a.rank != b.rank) return a.rank > b.rank ? -1 : 1;
    return std::nullopt;
}

// A key of two movies, in the sort's direction; equal unless both rows are movies.
template <typename Key>
int compareMovies(const CTLItem& a, const CTLItem& b, const TLSortParam& param, Key key) {
    const CTNMovie* first = movieOf(a);
    const CTNMovie* second = movieOf(b);
    // Zero leaves such rows in the order they had, since SortChildren sorts stably.
    if (first == nullptr || second == nullptr) return 0;
    const int order = compareKeys(key(*first), key(*second));
    return param.ascending ? order : -order;
}

// A run of decimal digits as a number of any length: without its leading zeros.
std::wstring_view significantDigits(std::wstring_view digits) {
    // '007' becomes '7', while '000' becomes empty, as does an empty run, so zero and no number at
    // all compare equal.
    const std::size_t first = digits.find_first_not_of(L'0');
    return first == std::wstring_view::npos ? std::wstring_view() : digits.substr(first);
}

int compareNumbers(std::wstring_view a, std::wstring_view b) {
    a = significantDigits(a);
    b = significantDigits(b);
    // Without leading zeros the longer run is the larger number, so 9 comes before 10 by length
    // alone, and equal lengths leave it to the digits. Nothing is converted to an integer, so a
    // long run cannot overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return compareKeys(a, b);
}

// Both views point into the text that was split and must not outlive it.
struct NameParts {
    std::wstring_view prefix;
    std::wstring_view number;
};

// Splits 'Take 12b' into 'Take ' and '12'; what follows the digits is dropped. Without a digit the
// whole text is the prefix and the number is empty.
NameParts splitAtFirstDigit(const std::wstring& text) {
    const std::size_t digit = text.find_first_of(L"0123456789");
    if (digit == std::wstring::npos) return {text, {}};
    std::size_t end = digit;
    while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') ++end;
    return {std::wstring_view(text).substr(0, digit), std::wstring_view(text).substr(digit, end - digit)};
}

int compareNoCase(const std::wstring& a, const std::wstring& b) {
    return compareKeys(tnUtils::Strings::ToLower(a), tnUtils::Strings::ToLower(b));
}

}  // namespace

// -------------------------------------------------------------- construction

CNewTreeListCtrl::CNewTreeListCtrl(CTLFrame* frame)
    : m_frame(frame), m_root(std::make_unique<Node>()), m_header(*this) {}

CNewTreeListCtrl::~CNewTreeListCtrl() {
    // Must be set before the rows go, because forgetSubtree reads it to make the entities drop
    // their expansion state for this control. The deletion is forced so that group rows are taken
    // back from their entities too.
    m_destroying = true;
    DeleteItems(GetRootItem(), true);
}

ITreeListWindow& CNewTreeListCtrl::window() const {
    static NoWindow none;
    return m_window != nullptr ? *m_window : none;
}

void CNewTreeListCtrl::resetScrollBar() {
    if (m_frame != nullptr) m_frame->ResetScrollBar();
}

CNewTreeListCtrl::RedrawLock CNewTreeListCtrl::LockRedraw() {
    // Locks nest: the window hears of the first lock and of the last release, so two locks held at
    // once cause one call with true and one with false.
    if (m_redrawLock++ == 0) window().redrawLockChanged(true);
    return RedrawLock(*this);
}

void CNewTreeListCtrl::UnlockRedraw() {
    // An unlock without a lock is ignored, which keeps the count from going below zero.
    if (m_redrawLock > 0 && --m_redrawLock == 0) window().redrawLockChanged(false);
}

void CNewTreeListCtrl::EnablePaint(bool on) {
    // While this is off, EnsureVisible and a double click do nothing, as both test the flag.
    m_paintEnabled = on;
    window().invalidateAll();
}

// -------------------------------------------------------------- rows

CNewTreeListCtrl::Node* CNewTreeListCtrl::node(TreeItemHandle item) const {
    // The set is asked before the cast, so a handle that is not in it gives null without its
    // address being read.
    return item != 0 && m_live.contains(item) ? reinterpret_cast<Node*>(item) : nullptr;
}

CNewTreeListCtrl::Node& CNewTreeListCtrl::parentNode(TreeItemHandle parent) {
    // An unknown parent counts as the root, so a row added under it lands at the top level.
    // GetChildItem and GetChildCount differ: there 0 means the root and an unknown handle finds
    // nothing.
    Node* found = node(parent);
    return found != nullptr ? *found : *m_root;
}

TreeItemHandle CNewTreeListCtrl::handleOf(const Node* shown) const {
    // The root is shown to callers as 0, which is what ends their walks upwards.
    return shown == nullptr || shown == m_root.get() ? 0 : reinterpret_cast<TreeItemHandle>(shown);
}

bool CNewTreeListCtrl::IsValidItem(TreeItemHandle item) const { return node(item) != nullptr; }

TreeItemHandle CNewTreeListCtrl::AddItem(CHalvexEntity* entity, const std::wstring& text, TreeItemHandle parent) {
    return AddItemWithImage(entity, text, -1, -1, parent);
}

TreeItemHandle CNewTreeListCtrl::AddItemWithImage(CHalvexEntity* entity, const std::wstring& text, int image,
                                                  int selectedImage, TreeItemHandle parent) {
    if (entity == nullptr) return 0;
    // One row per entity: a second would be left behind by the entity.
    if (const TreeItemHandle shown = entity->GetTreeItem(this); IsValidItem(shown)) return shown;
    Node& above = parentNode(parent);
    auto added = std::make_unique<Node>();
    added->data = std::make_unique<CTLItem>(entity, text);
    added->parent = &above;
    added->row = static_cast<int>(above.children.size());
    added->image = image;
    added->selectedImage = selectedImage;
    // The comparers read this to put groups first; removeNode clears it again with the last child.
    if (above.data) above.data->hasChildren = true;
    const TreeItemHandle item = reinterpret_cast<TreeItemHandle>(added.get());
    added->data->item = item;
    // The window gets the parent and the new row number before the vector changes, and the second
    // call comes once the handle is in m_live, so it can already look the row up then.
    window().rowAboutToBeInserted(handleOf(&above), added->row);
    above.children.push_back(std::move(added));
    m_live.insert(item);
    window().rowInserted(handleOf(&above));
    // The row is live by now, so the entity can use the handle at once. If the entity was expanded
    // in this tree earlier, its new row opens again.
    entity->AddTreeItem(this, item);
    if (entity->WasExpandedInTree(this)) entity->ExpandInTree(this);
    resetScrollBar();
    return item;
}

void CNewTreeListCtrl::forgetSubtree(Node& top) {
    // Children come first, and the whole branch leaves m_live before its memory is freed. The
    // anchor and caret are cleared directly, without a call to the selection listener.
    for (auto& child : top.children) forgetSubtree(*child);
    m_live.erase(handleOf(&top));
    if (m_anchor == handleOf(&top)) m_anchor = 0;
    if (m_caret == handleOf(&top)) m_caret = 0;
    if (top.data && top.data->entity != nullptr) {
        CHalvexEntity* entity = top.data->entity;
        // The control's address may come again with another control.
        if (m_destroying) entity->ForgetExpansionInTree(this);
        // RemoveTreeItem names the control but not the row, so the entity is first asked whether
        // this is the row it holds; otherwise the link to a different row could be cut.
        if (entity->HasTreeItem(this, handleOf(&top))) entity->RemoveTreeItem(this);
    }
}

void CNewTreeListCtrl::removeNode(Node* gone) {
    Node& above = *gone->parent;
    const int row = gone->row;
    // The order matters: the window is told while the row is still in place, then the branch
    // leaves m_live, and the node itself is freed on return, after rowRemoved.
    window().rowAboutToBeRemoved(handleOf(&above), row);
    forgetSubtree(*gone);
    std::unique_ptr<Node> owned = std::move(above.children[static_cast<std::size_t>(row)]);
    above.children.erase(above.children.begin() + row);
    // Closes the gap in the numbering: when row 1 of four goes, rows 2 and 3 become 1 and 2. The
    // sibling walks index by this number.
    for (std::size_t i = static_cast<std::size_t>(row); i < above.children.size(); ++i) {
        above.children[i]->row = static_cast<int>(i);
    }
    if (above.data) above.data->hasChildren = !above.children.empty();
    window().rowRemoved();
}

bool CNewTreeListCtrl::DeleteItem(TreeItemHandle item, bool force) {
    Node* gone = node(item);
    if (gone == nullptr) return true;
    // Without force a row of another kind, such as a group, stays, and the caller still gets true.
    if (!force && gone->data && gone->data->entity != nullptr && !isMovieOrClipKind(gone->data->entity->GetKind())) {
        return true;
    }
    removeNode(gone);
    return true;
}

void CNewTreeListCtrl::DeleteItems(TreeItemHandle first, bool force) {
    // This tells the selection listener if there was an anchor; the nested calls then find it
    // already 0 and return at once.
    SetAnchorItem(0);
    for (TreeItemHandle row = first; row != 0;) {
        // Read first, because the row may be gone after DeleteItem. Children are handled before
        // their parent, so an unforced run takes the movies out of a group and leaves the group
        // itself.
        const TreeItemHandle next = GetNextSiblingItem(row);
        if (ItemHasChildren(row)) DeleteItems(GetChildItem(row), force);
        DeleteItem(row, force);
        row = next;
    }
}

void CNewTreeListCtrl::RemoveAllItems() {
    // Held until return, so that all the removals fall within one lock.
    const RedrawLock lock = LockRedraw();
    const WaitCursor wait(m_frame != nullptr ? &m_frame->GetUi() : nullptr);
    DeleteItems(GetRootItem(), false);
}

void CNewTreeListCtrl::InvalidateItem(TreeItemHandle item) {
    if (IsValidItem(item)) window().rowChanged(item);
}

bool CNewTreeListCtrl::ExpandItem(TreeItemHandle item, ExpandCode code) {
    Node* shown = node(item);
    if (shown == nullptr) return false;
    // Any code other than kExpand closes the row.
    const bool expand = code == kExpand;
    if (shown->expanded != expand) {
        shown->expanded = expand;
        window().expansionChanged(item, expand);
    }
    resetScrollBar();
    return true;
}

void CNewTreeListCtrl::EnsureVisible(TreeItemHandle item) {
    if (!IsValidItem(item) || !m_paintEnabled) return;
    // The closed rows above open, outermost first, through their entities so
    // that each knows it is expanded.
    std::vector<TreeItemHandle> closed;
    for (TreeItemHandle above = GetParentItem(item); above != 0; above = GetParentItem(above)) {
        if (!IsItemExpanded(above)) closed.push_back(above);
    }
    for (auto above = closed.rbegin(); above != closed.rend(); ++above) {
        if (CHalvexEntity* entity = GetItemEntity(*above)) {
            entity->ExpandInTree(this);
        } else {
            ExpandItem(*above, kExpand);
        }
    }
    window().ensureVisible(item);
}

void CNewTreeListCtrl::SetItemSelectedState(TreeItemHandle item, bool selected) {
    Node* shown = node(item);
    if (shown == nullptr || shown->selected == selected) return;
    shown->selected = selected;
    window().rowChanged(item);
}

void CNewTreeListCtrl::SetEntitySelected(CHalvexEntity* entity, bool selected) {
    // This collection goes by entity and is kept apart from the node's selected flag; taking out
    // an entity that is not in it changes nothing.
    if (selected) {
        m_selectedEntities.insert(entity);
    } else {
        m_selectedEntities.erase(entity);
    }
}

void CNewTreeListCtrl::SetItemText(TreeItemHandle item, const std::wstring& text) {
    CTLItem* data = GetItemData(item);
    if (data == nullptr) return;
    data->text = text;
    window().rowChanged(item);
}

bool CNewTreeListCtrl::SetItemRank(TreeItemHandle item, std::int32_t rank) {
    CTLItem* data = GetItemData(item);
    if (data == nullptr) return false;
    // The row is redrawn but not moved; the new rank counts at the next SortChildren with a
    // comparer that looks at it.
    data->rank = rank;
    window().rowChanged(item);
    return true;
}

std::wstring CNewTreeListCtrl::GetItemText(TreeItemHandle item) const {
    const CTLItem* data = GetItemData(item);
    return data != nullptr ? data->text : std::wstring();
}

CHalvexEntity* CNewTreeListCtrl::GetItemEntity(TreeItemHandle item) const {
    const CTLItem* data = GetItemData(item);
    return data != nullptr ? data->entity : nullptr;
}

CTLItem* CNewTreeListCtrl::GetItemData(TreeItemHandle item) const {
    const Node* shown = node(item);
    return shown != nullptr ? shown->data.get() : nullptr;
}

std::pair<int, int> CNewTreeListCtrl::GetItemImage(TreeItemHandle item) const {
    const Node* shown = node(item);
    return shown != nullptr ? std::make_pair(shown->image, shown->selectedImage) : std::make_pair(-1, -1);
}

void CNewTreeListCtrl::SetItemImage(TreeItemHandle item, int image, int selectedImage) {
    Node* shown = node(item);
    if (shown == nullptr) return;
    shown->image = image;
    shown->selectedImage = selectedImage;
    window().rowChanged(item);
}

// -------------------------------------------------------------- walking

TreeItemHandle CNewTreeListCtrl::GetChildItem(TreeItemHandle item) const {
    // Zero means the root here, so GetChildItem(0) is the first top row.
    const Node* above = item == 0 ? m_root.get() : node(item);
    return above == nullptr || above->children.empty() ? 0 : handleOf(above->children.front().get());
}

TreeItemHandle CNewTreeListCtrl::GetNextSiblingItem(TreeItemHandle item) const {
    const Node* shown = node(item);
    if (shown == nullptr) return 0;
    const auto& siblings = shown->parent->children;
    // The stored row number saves a search among the siblings, which is why insertion, removal and
    // sorting must keep it exact.
    const std::size_t next = static_cast<std::size_t>(shown->row) + 1;
    return next < siblings.size() ? handleOf(siblings[next].get()) : 0;
}

TreeItemHandle CNewTreeListCtrl::GetPrevSiblingItem(TreeItemHandle item) const {
    const Node* shown = node(item);
    if (shown == nullptr || shown->row == 0) return 0;
    return handleOf(shown->parent->children[static_cast<std::size_t>(shown->row) - 1].get());
}

TreeItemHandle CNewTreeListCtrl::GetParentItem(TreeItemHandle item) const {
    const Node* shown = node(item);
    return shown != nullptr ? handleOf(shown->parent) : 0;
}

TreeItemHandle CNewTreeListCtrl::GetNextVisibleItem(TreeItemHandle item) const {
    const Node* shown = node(item);
    if (shown == nullptr) return 0;
    // An open row leads to its first child; otherwise the walk climbs until a row on the way up
    // has a next sibling. With A open over A1 and A2, followed by B, the order is A, A1, A2, B,
    // and after B comes 0.
    if (shown->expanded && !shown->children.empty()) return handleOf(shown->children.front().get());
    for (const Node* at = shown; at != m_root.get(); at = at->parent) {
        const auto& siblings = at->parent->children;
        const std::size_t next = static_cast<std::size_t>(at->row) + 1;
        if (next < siblings.size()) return handleOf(siblings[next].get());
    }
    return 0;
}

TreeItemHandle CNewTreeListCtrl::GetPrevVisibleItem(TreeItemHandle item) const {
    const Node* shown = node(item);
    if (shown == nullptr) return 0;
    // A first child follows directly on its parent. For the first top row the parent is the root,
    // so the result is 0.
    if (shown->row == 0) return handleOf(shown->parent);
    // Otherwise the row before is the lowest visible one under the sibling above: its last child,
    // then that one's last child, as far down as the rows are open.
    const Node* at = shown->parent->children[static_cast<std::size_t>(shown->row) - 1].get();
    while (at->expanded && !at->children.empty()) at = at->children.back().get();
    return handleOf(at);
}

bool CNewTreeListCtrl::ItemHasChildren(TreeItemHandle item) const { return GetChildItem(item) != 0; }

bool CNewTreeListCtrl::IsItemExpanded(TreeItemHandle item) const {
    const Node* shown = node(item);
    return shown != nullptr && shown->expanded;
}

bool CNewTreeListCtrl::IsItemSelectedState(TreeItemHandle item) const {
    const Node* shown = node(item);
    return shown != nullptr && shown->selected;
}

int CNewTreeListCtrl::GetChildCount(TreeItemHandle item) const {
    const Node* above = item == 0 ? m_root.get() : node(item);
    return above != nullptr ? static_cast<int>(above->children.size()) : 0;
}

TreeItemHandle CNewTreeListCtrl::GetChildAt(TreeItemHandle item, int row) const {
    const Node* above = item == 0 ? m_root.get() : node(item);
    if (above == nullptr || row < 0 || row >= static_cast<int>(above->children.size())) return 0;
    return handleOf(above->children[static_cast<std::size_t>(row)].get());
}

int CNewTreeListCtrl::GetRowInParent(TreeItemHandle item) const {
    const Node* shown = node(item);
    return shown != nullptr ? shown->row : -1;
}

// -------------------------------------------------------------- columns

int CNewTreeListCtrl::InsertColumn(int index, const std::wstring& text, int alignment, int width, int filterKind,
                                   bool sortable) {
    // A width of -1 asks for the width of the title.
    if (width == -1) {
        width = window().textWidth(text);
    } else if (width < 1) {
        // Zero or another negative width takes what the present columns leave free: in a window
        // 400 wide with 250 in use it becomes 400 - 250 - 6 = 144, and with 380 in use the minimum
        // of 30.
        width = std::max(kMinimumFillWidth, window().clientWidth() - m_totalWidth - kFillMargin);
    }
    CNewHeaderCtrl::Column column;
    column.text = text;
    column.alignment = alignment;
    column.width = width;
    column.filterKind = filterKind;
    // Clamped before the announcement, so that the window hears the same index that
    // InsertColumnItem then uses; its own clamp has the same range and changes nothing.
    const int at = std::clamp(index, 0, m_header.GetItemCount());
    window().columnAboutToBeInserted(at);
    const int inserted = m_header.InsertColumnItem(at, column, sortable);
    window().columnInserted(inserted);
    RecalcColumnTotal();
    window().invalidateAll();
    return inserted;
}

void CNewTreeListCtrl::RecalcColumnTotal() {
    // Summed anew from the header. OnLButtonDown compares against this total to tell whether a
    // press lies within the columns, and InsertColumn subtracts it to find a filling width.
    m_totalWidth = 0;
    for (int column = 0; column < m_header.GetItemCount(); ++column) m_totalWidth += m_header.GetItem(column)->width;
}

int CNewTreeListCtrl::GetColumnAlignment(int column) const {
    const CNewHeaderCtrl::Column* item = m_header.GetItem(column);
    return item != nullptr ? item->alignment : CNewHeaderCtrl::kLeft;
}

// -------------------------------------------------------------- selection

void CNewTreeListCtrl::SetAnchorItem(TreeItemHandle item) {
    // Setting the same row again does nothing, so the listener hears of real changes alone.
    if (item == m_anchor) return;
    m_anchor = item;
    CHalvexEntity* entity = GetItemEntity(item);
    // The new anchor becomes selected, while the old one keeps its state. For 0 there is no
    // entity, and the listener gets null.
    if (entity != nullptr) entity->SelectInTree(this, true);
    OnSelectionChanged(entity);
}

TreeItemHandle CNewTreeListCtrl::GetFirstSelectedItem(TreeItemHandle start) const {
    for (TreeItemHandle row = start != 0 ? start : GetRootItem(); row != 0; row = GetNextSiblingItem(row)) {
        if (IsItemSelectedState(row)) return row;
        // Looks below a row before going on to its next sibling, but passes over the children of a
        // row whose entity is not expanded in this tree.
        const CHalvexEntity* entity = GetItemEntity(row);
        if (ItemHasChildren(row) && entity != nullptr && entity->IsExpandedInTree(this)) {
            if (const TreeItemHandle found = GetFirstSelectedItem(GetChildItem(row))) return found;
        }
    }
    return 0;
}

TreeItemHandle CNewTreeListCtrl::GetNextSelectedItem(TreeItemHandle item) const {
    // Stays among the siblings after the given row; unlike GetFirstSelectedItem it does not look
    // into children.
    for (TreeItemHandle row = GetNextSiblingItem(item); row != 0; row = GetNextSiblingItem(row)) {
        if (IsItemSelectedState(row)) return row;
    }
    return 0;
}

void CNewTreeListCtrl::DeselectAll() {
    // Visits the visible rows alone, and so relies on a collapse leaving no hidden row selected.
    for (TreeItemHandle row = GetRootItem(); row != 0; row = GetNextVisibleItem(row)) {
        if (CHalvexEntity* entity = GetItemEntity(row)) entity->SelectInTree(this, false);
    }
    SetAnchorItem(0);
    window().invalidateAll();
}

void CNewTreeListCtrl::SelectRange(TreeItemHandle from, TreeItemHandle to) {
    // Whichever end is met first from the top starts the range, so the two may be given in either
    // order. If neither is visible, nothing is selected.
    TreeItemHandle row = GetRootItem();
    while (row != 0 && row != from && row != to) row = GetNextVisibleItem(row);
    if (row == 0) return;
    const TreeItemHandle last = row == from ? to : from;
    for (; row != 0; row = GetNextVisibleItem(row)) {
        if (CHalvexEntity* entity = GetItemEntity(row)) entity->SelectInTree(this, true);
        if (row == last) break;
    }
}

// -------------------------------------------------------------- mouse

void CNewTreeListCtrl::OnLButtonDown(Point point, TreeItemHandle hit, unsigned hitFlags, bool ctrl, bool shift) {
    m_dragStart = point;
    // kHitOnRight and kHitOnButton count at any x, whereas an icon, label or state icon counts
    // only left of the columns' total width. A press elsewhere, or on a row without an entity,
    // clears the selection.
    const bool onRow = (hitFlags & (kHitOnRight | kHitOnButton)) != 0 ||
                       ((hitFlags & (kHitOnIcon | kHitOnLabel | kHitOnStateIcon)) != 0 && point.x < m_totalWidth);
    CHalvexEntity* entity = GetItemEntity(hit);
    if (!onRow || entity == nullptr) {
        DeselectAll();
        return;
    }
    if (ctrl) {
        if (!entity->IsSelectedInTree(this)) {
            entity->SelectInTree(this, true);
            SetAnchorItem(hit);
        } else {
            entity->SelectInTree(this, false);
            // The anchor must not rest on a row just deselected, so it moves to the first one
            // still selected, or to 0 if there is none.
            if (hit == m_anchor) SetAnchorItem(GetFirstSelectedItem(0));
        }
    } else if (!shift) {
        if ((hitFlags & kHitOnButton) != 0) {
            if (entity->IsExpandedInTree(this)) {
                entity->CollapseInTree(this);
            } else {
                entity->ExpandInTree(this);
            }
        } else {
            // A press on a row already selected keeps the others selected, so a drag can start
            // from several rows.
            if (!entity->IsSelectedInTree(this)) DeselectAll();
            SetAnchorItem(hit);
        }
    } else {
        if (hit == m_caret) DeselectAll();
        // The range is added to the present selection and the anchor moves to the pressed row, so
        // the next shift press counts from there. Without an anchor nothing is selected.
        if (m_anchor != 0) {
            SelectRange(m_anchor, hit);
            SetAnchorItem(hit);
        }
    }
    window().invalidateAll();
}

void CNewTreeListCtrl::OnMouseMove(Point point, bool leftButtonDown, unsigned flags) {
    // The pointer must leave the slack along at least one axis; until then the movement counts as
    // part of a click.
    if (std::abs(point.x - m_dragStart.x) <= kDragSlack && std::abs(point.y - m_dragStart.y) <= kDragSlack) return;
    // OnBeginDrag gets the point of the press rather than the present one, and is asked again on
    // later moves for as long as it refuses.
    if (!m_dragging && leftButtonDown) m_dragging = OnBeginDrag(flags, m_dragStart);
}

void CNewTreeListCtrl::OnLButtonUp(Point point) {
    if (!m_dragging) return;
    // Hook B wins when both are set. m_dragging is cleared after the call, so the hook still runs
    // with the drag marked as going on.
    if (m_releaseHookB) {
        OnDragReleaseB(0, point);
    } else if (m_releaseHookA) {
        OnDragReleaseA(0, point);
    }
    m_dragging = false;
}

void CNewTreeListCtrl::OnLButtonDblClk(Point point, TreeItemHandle hit) {
    if (!m_paintEnabled) return;
    const CNewHeaderCtrl::Column* first = m_header.GetItem(0);
    // Toggled through the entity, as the expand button does, so that a
    // collapse leaves no hidden row selected.
    CHalvexEntity* entity = GetItemEntity(hit);
    // Toggles a row with children when the click is within the first column, or at any x if there
    // are no columns. The frame hears of the double click whether or not a row was toggled.
    if ((first == nullptr || point.x < first->width) && entity != nullptr && ItemHasChildren(hit)) {
        if (entity->IsExpandedInTree(this)) {
            entity->CollapseInTree(this);
        } else {
            entity->ExpandInTree(this);
        }
        resetScrollBar();
    }
    if (m_frame != nullptr) m_frame->OnListDoubleClick();
}

void CNewTreeListCtrl::OnKillFocus(bool toAnotherTreeList) {
    // Focus that goes anywhere else leaves the selection as it is.
    if (toAnotherTreeList) DeselectAll();
}

// -------------------------------------------------------------- sorting

void CNewTreeListCtrl::SortChildren(TreeItemHandle parent, Comparer comparer, const TLSortParam& param) {
    Node* above = parent == 0 ? m_root.get() : node(parent);
    // Fewer than two rows cannot change order, so the window gets no calls for them.
    if (above == nullptr || above->children.size() < 2) return;
    window().childrenAboutToBeSorted(parent);
    // This moves the owning pointers and not the nodes, so handles stay valid. Rows the comparer
    // calls equal keep their order, and just this one level is sorted.
    std::stable_sort(above->children.begin(), above->children.end(),
                     [&](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) {
                         return comparer(*a->data, *b->data, param) < 0;
                     });
    // Renumbered before childrenSorted, because any walk made from that call goes by these
    // numbers.
    for (std::size_t i = 0; i < above->children.size(); ++i) above->children[i]->row = static_cast<int>(i);
    window().childrenSorted(parent);
}

int CNewTreeListCtrl::CompareByName(const CTLItem& a, const CTLItem& b, const TLSortParam& param) {
    if (const auto first = compareGroupAndRank(a, b, param)) return *first;
    const NameParts left = splitAtFirstDigit(a.text);
    const NameParts right = splitAtFirstDigit(b.text);
    int order = 0;
    // Names with the same text before the digits compare by number, so 'Clip 9' comes before 'Clip
    // 10', which a plain text comparison would turn round. The prefixes must match exactly, case
    // included.
    if ((!left.number.empty() || !right.number.empty()) && left.prefix == right.prefix) {
        order = compareNumbers(left.number, right.number);
    }
    // The whole text, without regard to case, settles names with different prefixes and equal
    // numbers such as 'Clip 7' and 'Clip 007'.
    if (order == 0) order = compareNoCase(a.text, b.text);
    // The direction turns the name order alone; group and rank have already returned above.
    return param.ascending ? order : -order;
}

int CNewTreeListCtrl::CompareByType(const CTLItem& a, const CTLItem& b, const TLSortParam& param) {
    if (const auto first = compareGroupAndRank(a, b, param)) return *first;
    return compareMovies(a, b, param,
                         [](const CTNMovie& movie) { return tnUtils::Strings::ToUtf16(movie.GetTypeText()); });
}

int CNewTreeListCtrl::CompareByCreated(const CTLItem& a, const CTLItem& b, const TLSortParam& param) {
    if (const auto first = compareGroupAndRank(a, b, param)) return *first;
    return compareMovies(a, b, param, [](const CTNMovie& movie) { return movie.m_created; });
}

int CNewTreeListCtrl::CompareByDuration(const CTLItem& a, const CTLItem& b, const TLSortParam& param) {
    if (const auto first = compareGroupAndRank(a, b, param)) return *first;
    return compareMovies(a, b, param, [](const CTNMovie& movie) { return movie.m_duration; });
}

int CNewTreeListCtrl::CompareByValidation(const CTLItem& a, const CTLItem& b, const TLSortParam& param) {
    // Puts groups first but leaves out the rank step, so a rank set with SetItemRank has no effect
    // in this sort.
    if (param.groupsFirst && a.hasChildren != b.hasChildren) return a.hasChildren ? -1 : 1;
    return compareMovies(a, b, param, [](const CTNMovie& movie) { return movie.m_validationStatus; });
}

// -------------------------------------------------------------- cells, drags, hooks

CNewTreeListCtrl::FittedText CNewTreeListCtrl::FitCellText(const std::wstring& text, int cellWidth,
                                                           const std::function<int(const std::wstring&)>& measure) {
    FittedText fitted{text, true};
    // Characters are dropped from the end until the rest fits into the cell less the margin of 4.
    // An empty text counts as fitting and is not measured.
    while (!fitted.text.empty() && measure(fitted.text) > cellWidth - kCellTextMargin) {
        fitted.text.pop_back();
        fitted.fitted = false;
    }
    if (fitted.fitted) return fitted;
    // Makes room for the dots: of 10 characters left 7 stay, and of exactly 3 none do, while one
    // or two are kept as they are.
    if (fitted.text.size() > 2)
        fitted.text.resize(fitted.text.size() > kEllipsisCut ? fitted.text.size() - kEllipsisCut : 0);
    fitted.text += L"...";
    return fitted;
}

int CNewTreeListCtrl::CreateDataObject(const std::set<CHalvexEntity*>& selection,
                                       std::shared_ptr<CTreeDataItem>& out) const {
    auto data = std::make_shared<CTreeDataItem>();
    for (CHalvexEntity* entity : selection) {
        data->m_entities.push_back(std::make_unique<CTNEntityContainer>(*entity));
        const std::int32_t kind = entity->GetKind();
        // The two lists can therefore differ in length: a group adds an entity but no server name,
        // as does a movie without a server. They must not be matched up by index.
        if (kind != CHalvexEntity::kMovie && kind != CHalvexEntity::kClip) continue;
        // A clip's server is its movie's.
        if (const CServer* server = entity->GetServer()) data->m_serverTypeNames.push_back(server->m_serverTypeName);
    }
    // The caller's pointer is replaced once the object is complete; whatever it held before is
    // released.
    out = std::move(data);
    return 0;
}

// With false as the answer no drag begins, and OnLButtonUp returns at its first test.
bool CNewTreeListCtrl::OnBeginDrag(unsigned, Point) { return false; }
void CNewTreeListCtrl::OnSelectionChanged(CHalvexEntity* entity) {
    // The listener is optional, and it gets null when the anchor has been cleared.
    if (m_selectionListener) m_selectionListener(entity);
}
CNewTreeListCtrl::CellStyle CNewTreeListCtrl::GetCellStyle(TreeItemHandle, int) const { return {}; }
void CNewTreeListCtrl::OnCellTextDrawn(TreeItemHandle, int, bool) {}
void CNewTreeListCtrl::OnDragReleaseA(unsigned, Point) {}
void CNewTreeListCtrl::OnDragReleaseB(unsigned, Point) {}
std::optional<std::wstring> CNewTreeListCtrl::OnToolTipText(TreeItemHandle, int) const { return std::nullopt; }

std::wstring CNewTreeListCtrl::GetCellText(TreeItemHandle item, int column) const {
    // Column 0 shows the row's own text, which is empty for an unknown row; the other columns have
    // none here.
    return column == 0 ? GetItemText(item) : std::wstring();
}

void CNewTreeListCtrl::ShowProgressColumnButton(bool) {}
