/*
 * Lets tests drive entities without a real tree control and then read back what the entities asked
 * for. Rows live in a map keyed by handle; AddItem and DeleteItem change the map and call back
 * into the entity, so that view and entity agree on which rows exist. Other overrides update a
 * row's text or selected bit, or note the call in public containers that a test inspects directly.
 */
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CHalvexEntity.h"
#include "IEntityTreeView.h"

namespace clientTest {

// A tree view that keeps its rows in memory and records what the entities
// asked of it, as the client's tree-list controls answer: an unforced delete
// leaves server and volume rows, an insert tells the entity its row.
class FakeTreeView : public IEntityTreeView {
public:
    struct Row {
        CHalvexEntity* entity = nullptr;
        TreeItemHandle parent = 0;
        std::wstring text;
        bool selectedBit = false;
    };

    bool DeleteItem(TreeItemHandle item, bool force) override {
        const auto row = m_rows.find(item);
        // An unknown handle counts as success, so deleting a row twice records one deletion.
        if (row == m_rows.end()) return true;
        const std::int32_t kind = row->second.entity->GetKind();
        if (!force && kind != CHalvexEntity::kMovie && kind != CHalvexEntity::kPlaceholder &&
            kind != CHalvexEntity::kClip) {
            return true;
        }
        CHalvexEntity* entity = row->second.entity;
        // The entity is told while its row still exists. Just this one row is then erased; rows
        // naming it as parent stay until they are deleted themselves.
        entity->RemoveTreeItem(this);
        m_rows.erase(item);
        m_deleted.push_back(item);
        return true;
    }
    bool IsPaintEnabled() const override { return m_paintEnabled; }
    void InvalidateItem(TreeItemHandle item) override { m_redrawn.push_back(item); }
    bool ExpandItem(TreeItemHandle item, ExpandCode code) override {
        m_expandCalls.push_back({item, code});
        return true;
    }
    void SetItemSelectedState(TreeItemHandle item, bool selected) override {
        if (const auto row = m_rows.find(item); row != m_rows.end()) row->second.selectedBit = selected;
    }
    void SetEntitySelected(CHalvexEntity* entity, bool selected) override {
        if (selected) {
            m_selected.insert(entity);
        } else {
            m_selected.erase(entity);
        }
    }
    void SetItemText(TreeItemHandle item, const std::wstring& text) override {
        if (const auto row = m_rows.find(item); row != m_rows.end()) row->second.text = text;
    }
    TreeItemHandle AddItem(CHalvexEntity* entity, const std::wstring& text, TreeItemHandle parent) override {
        // Handles start at 1 and are not reused, so 0 never names a row.
        const TreeItemHandle item = ++m_lastItem;
        m_rows[item] = Row{entity, parent, text};
        m_added.push_back(item);
        // The row is stored before this call, so a call back into the view from here or from
        // ExpandInTree finds it.
        entity->AddTreeItem(this, item);
        if (entity->WasExpandedInTree(this)) entity->ExpandInTree(this);
        return item;
    }

    // The rows below a row, in insertion order.
    std::vector<TreeItemHandle> childrenOf(TreeItemHandle parent) const {
        std::vector<TreeItemHandle> out;
        // Handles only grow and the map iterates in ascending order, which gives the insertion
        // order.
        for (const auto& [item, row] : m_rows) {
            if (row.parent == parent) out.push_back(item);
        }
        return out;
    }
    // Forgets what was recorded, keeping the rows.
    void clearRecords() {
        m_added.clear();
        m_deleted.clear();
        m_redrawn.clear();
        m_expandCalls.clear();
    }

    bool m_paintEnabled = true;
    std::map<TreeItemHandle, Row> m_rows;
    // Kept apart from Row::selectedBit: SetEntitySelected changes this set, SetItemSelectedState
    // changes the bit.
    std::set<CHalvexEntity*> m_selected;
    std::vector<TreeItemHandle> m_added;
    std::vector<TreeItemHandle> m_deleted;
    std::vector<TreeItemHandle> m_redrawn;
    std::vector<std::pair<TreeItemHandle, ExpandCode>> m_expandCalls;

private:
    TreeItemHandle m_lastItem = 0;
};

}  // namespace clientTest
