/*
 * Keeps, for an entity, a map from each tree view that shows it to the row there, and turns
 * requests on the entity into calls on those trees. Removal makes a round trip: RemoveFromTree
 * asks the tree to delete the row, and the tree reports back through RemoveTreeItem, which drops
 * the map entry. Expansion outlives the row in m_expandedWhenRemoved, so a tree that shows the
 * entity again can restore it. The drag and drop container at the end works on clones, which have
 * no rows.
 */
#include "CHalvexEntity.h"

// The derived part is already gone here, so calls the trees make back reach this class's versions,
// and they must not call a pure virtual such as GetName.
CHalvexEntity::~CHalvexEntity() { RemoveFromAllTrees(); }

CHalvexEntity& CHalvexEntity::operator=(const CHalvexEntity& other) {
    m_kind = other.m_kind;
    m_id = other.m_id;
    return *this;
}

bool CHalvexEntity::IsInTree(const IEntityTreeView* tree) const { return m_treeItems.contains(tree); }

bool CHalvexEntity::HasTreeItem(const IEntityTreeView* tree, TreeItemHandle item) const {
    const auto shown = m_treeItems.find(tree);
    return shown != m_treeItems.end() && shown->second.item == item;
}

void CHalvexEntity::RemoveFromAllTrees() {
    // The trees call back into RemoveTreeItem while the walk goes on.
    const TreeDisplayMap shown = m_treeItems;
    for (const auto& [tree, display] : shown) RemoveFromTree(tree);
    // A tree may keep the row, since the delete is not forced; its entry is still here and goes
    // now.
    m_treeItems.clear();
}

void CHalvexEntity::RemoveFromTree(IEntityTreeView* tree) {
    // The handle comes from the live map, so a row that has left since the caller copied the map
    // gives 0 and is skipped.
    if (const TreeItemHandle item = GetTreeItem(tree)) tree->DeleteItem(item, false);
}

TreeItemHandle CHalvexEntity::GetTreeItem(const IEntityTreeView* tree) const {
    const auto shown = m_treeItems.find(tree);
    return shown == m_treeItems.end() ? 0 : shown->second.item;
}

void CHalvexEntity::RedrawInTrees() {
    // This walks the live map, so InvalidateItem must not lead to RemoveTreeItem for this entity:
    // erasing the current entry would break the loop.
    for (const auto& [tree, display] : m_treeItems) {
        if (tree->IsPaintEnabled()) tree->InvalidateItem(display.item);
    }
}

void CHalvexEntity::ExpandInTree(IEntityTreeView* tree) {
    const auto shown = m_treeItems.find(tree);
    if (shown == m_treeItems.end()) return;
    m_expandedWhenRemoved.erase(tree);
    tree->ExpandItem(shown->second.item, IEntityTreeView::kExpand);
    // The tree may have changed the map meanwhile.
    if (const auto still = m_treeItems.find(tree); still != m_treeItems.end()) still->second.expanded = true;
}

namespace {

void deselectDescendants(const CHalvexEntity& entity, IEntityTreeView* tree) {
    const auto children = entity.GetChildren();
    // A child without a row in the tree is still descended into, as SelectInTree simply returns
    // for it. GetChildren must not return null.
    for (CHalvexEntity* child : *children) {
        child->SelectInTree(tree, false);
        deselectDescendants(*child, tree);
    }
}

}  // namespace

void CHalvexEntity::CollapseInTree(IEntityTreeView* tree) {
    const auto shown = m_treeItems.find(tree);
    if (shown == m_treeItems.end()) return;
    // Without this, WasExpandedInTree would still answer true from an earlier removal although the
    // row is now collapsed.
    m_expandedWhenRemoved.erase(tree);
    tree->ExpandItem(shown->second.item, IEntityTreeView::kCollapse);
    if (const auto still = m_treeItems.find(tree); still != m_treeItems.end()) still->second.expanded = false;
    deselectDescendants(*this, tree);
}

bool CHalvexEntity::IsExpandedInTree(const IEntityTreeView* tree) const {
    const auto shown = m_treeItems.find(tree);
    return shown != m_treeItems.end() && shown->second.expanded;
}

bool CHalvexEntity::WasExpandedInTree(const IEntityTreeView* tree) const {
    return IsExpandedInTree(tree) || m_expandedWhenRemoved.contains(tree);
}

void CHalvexEntity::ForgetExpansionInTree(const IEntityTreeView* tree) {
    m_expandedWhenRemoved.erase(tree);
    // The flag has to go too: a row still marked expanded would put the tree back into
    // m_expandedWhenRemoved when it is removed.
    if (const auto shown = m_treeItems.find(tree); shown != m_treeItems.end()) shown->second.expanded = false;
}

void CHalvexEntity::SelectInTree(IEntityTreeView* tree, bool on) {
    const auto shown = m_treeItems.find(tree);
    if (shown == m_treeItems.end()) return;
    // The row is set even when the flag already agrees; only the selection set is spared the
    // repeat. The iterator is used again below, so this call must not remove the entry.
    tree->SetItemSelectedState(shown->second.item, on);
    if (shown->second.selected == on) return;
    shown->second.selected = on;
    tree->SetEntitySelected(this, on);
}

bool CHalvexEntity::IsSelectedInTree(const IEntityTreeView* tree) const {
    const auto shown = m_treeItems.find(tree);
    return shown != m_treeItems.end() && shown->second.selected;
}

void CHalvexEntity::SetTextInTrees(const std::wstring& text) {
    for (const auto& [tree, display] : m_treeItems) tree->SetItemText(display.item, text);
}

void CHalvexEntity::AddTreeItem(IEntityTreeView* tree, TreeItemHandle item) {
    // One row per tree: a row given again replaces the old one, and the old
    // one's selection leaves the tree's selection set with it.
    if (IsSelectedInTree(tree)) tree->SetEntitySelected(this, false);
    // m_expandedWhenRemoved is left alone, so the tree can still ask WasExpandedInTree after
    // inserting the row.
    m_treeItems[tree] = TreeDisplay{item};
}

void CHalvexEntity::RemoveTreeItem(IEntityTreeView* tree) {
    const auto shown = m_treeItems.find(tree);
    if (shown == m_treeItems.end()) return;
    // The tree's set is told directly, because SelectInTree would also touch the row being
    // deleted.
    if (shown->second.selected) tree->SetEntitySelected(this, false);
    if (shown->second.expanded) m_expandedWhenRemoved.insert(tree);
    m_treeItems.erase(tree);
}

CTNEntityContainer::CTNEntityContainer(const CHalvexEntity& entity, std::int64_t markIn, std::int64_t duration)
    : m_entity(entity.Clone()), m_markIn(markIn), m_duration(duration) {}

CTNEntityContainer::CTNEntityContainer(const CTNEntityContainer& other)
    : m_entity(other.m_entity->Clone()), m_markIn(other.m_markIn), m_duration(other.m_duration) {}

CTNEntityContainer& CTNEntityContainer::operator=(const CTNEntityContainer& other) {
    if (this == &other) return *this;
    // The new clone is made before the old entity is freed, so a Clone that throws leaves this
    // container unchanged.
    m_entity.reset(other.m_entity->Clone());
    m_markIn = other.m_markIn;
    m_duration = other.m_duration;
    return *this;
}
