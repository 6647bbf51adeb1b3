#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "IEntityTreeView.h"

// Each host defines its own server record (the control server's configured
// server, the desktop client's server entity); an entity's server is one.
class CServer;

// The common base of the catalogue's records: servers, volumes, movies and
// clips. The control server keeps them in its caches and database, browsers
// hand them to it, and the desktop client shows them in its trees, so every
// deliverable shares their layout.
//
// An entity remembers the tree views that show it, with its row and the row's
// selected and expanded state: at most one row per view. Only the desktop
// client's user-interface thread shows entities; elsewhere the map stays empty.
class CHalvexEntity {
public:
    enum Kind : std::int32_t { kServer = 0, kVolume = 1, kMovie = 2, kPlaceholder = 3, kClip = 4 };

    struct TreeDisplay {
        TreeItemHandle item = 0;
        bool selected = false;
        bool expanded = false;
        bool operator==(const TreeDisplay&) const = default;
    };
    // Ordered by view; looked up by a view of either constness.
    using TreeDisplayMap = std::map<IEntityTreeView*, TreeDisplay, std::less<>>;

    // Leaves every tree first (RemoveFromAllTrees).
    virtual ~CHalvexEntity();

    virtual const std::wstring& GetName() const = 0;
    virtual std::int32_t GetKind() const { return m_kind; }
    virtual bool isServer() const { return m_kind == kServer; }
    virtual bool isVolume() const { return m_kind == kVolume; }
    virtual bool isMovie() const { return m_kind == kMovie; }
    // A movie the client made itself, not (or no longer) backed by the server.
    virtual bool isPlaceholder() const { return m_kind == kPlaceholder; }
    virtual bool isClip() const { return m_kind == kClip; }
    virtual std::int32_t GetId() const { return m_id; }
    virtual void SetId(std::int32_t id) { m_id = id; }
    // The child records in order, in a new list the caller owns; the records
    // stay their parent's.
    virtual std::unique_ptr<std::vector<CHalvexEntity*>> GetChildren() const = 0;
    // The record that holds this one (a movie's volume, a clip's movie), or null.
    virtual CHalvexEntity* GetParent() const = 0;
    virtual std::int32_t GetStatus() const = 0;
    // A new copy, shown in no tree.
    virtual CHalvexEntity* Clone() const = 0;
    // The server that owns the record, or null when it is not known.
    virtual CServer* GetServer() const = 0;
    virtual CServer* GetOwnerServer() const { return GetServer(); }

    virtual bool IsInAnyTree() const { return !m_treeItems.empty(); }
    virtual bool IsInTree(const IEntityTreeView* tree) const;
    virtual bool HasTreeItem(const IEntityTreeView* tree, TreeItemHandle item) const;
    virtual void RemoveFromAllTrees();
    // Asks the tree to delete the row without force: servers and volumes stay.
    virtual void RemoveFromTree(IEntityTreeView* tree);
    // 0 when the tree does not show the entity.
    virtual TreeItemHandle GetTreeItem(const IEntityTreeView* tree) const;
    // Every tree that paints invalidates the row.
    virtual void RedrawInTrees();
    virtual void ExpandInTree(IEntityTreeView* tree);
    // Also deselects every descendant in that tree, so no hidden row stays selected.
    virtual void CollapseInTree(IEntityTreeView* tree);
    virtual bool IsExpandedInTree(const IEntityTreeView* tree) const;
    // Expanded there now, or its row there left while expanded and the
    // entity has not been expanded or collapsed there since: a tree that
    // shows it again expands it again.
    virtual bool WasExpandedInTree(const IEntityTreeView* tree) const;
    // Keeps no expansion for the tree, which is going away.
    virtual void ForgetExpansionInTree(const IEntityTreeView* tree);
    // Sets the row's selected bit; a change of the flag also goes to the
    // tree's selection set. Nothing when the tree does not show the entity.
    virtual void SelectInTree(IEntityTreeView* tree, bool on);
    virtual bool IsSelectedInTree(const IEntityTreeView* tree) const;
    virtual void SetTextInTrees(const std::wstring& text);
    // Called by the tree when it inserts the row: neither selected nor expanded.
    virtual void AddTreeItem(IEntityTreeView* tree, TreeItemHandle item);
    // Called by the tree when it deletes the row; an expanded row is remembered.
    virtual void RemoveTreeItem(IEntityTreeView* tree);
    virtual TreeDisplayMap GetTreeItems() const { return m_treeItems; }
    virtual void SetTreeItems(const TreeDisplayMap& items) { m_treeItems = items; }

protected:
    CHalvexEntity(std::int32_t kind, std::int32_t id) : m_kind(kind), m_id(id) {}
    // Kind and id; a copy is shown nowhere, and an assigned entity keeps its rows.
    CHalvexEntity(const CHalvexEntity& other) : m_kind(other.m_kind), m_id(other.m_id) {}
    CHalvexEntity& operator=(const CHalvexEntity& other);

    std::int32_t m_kind;
    std::int32_t m_id;

private:
    TreeDisplayMap m_treeItems;
    // The trees whose row of the entity left while expanded.
    std::set<const IEntityTreeView*, std::less<>> m_expandedWhenRemoved;
};

// One entity carried by drag and drop: an owned clone, whole or a part of it
// from a mark-in for a duration (frames from the clip's start timecode).
class CTNEntityContainer {
public:
    static constexpr std::int64_t kWhole = -1;

    // Takes a clone of the entity.
    explicit CTNEntityContainer(const CHalvexEntity& entity, std::int64_t markIn = kWhole,
                                std::int64_t duration = kWhole);
    CTNEntityContainer(const CTNEntityContainer& other);
    CTNEntityContainer& operator=(const CTNEntityContainer& other);

    CHalvexEntity* GetEntity() const { return m_entity.get(); }
    std::int64_t GetMarkIn() const { return m_markIn; }
    std::int64_t GetDuration() const { return m_duration; }

private:
    std::unique_ptr<CHalvexEntity> m_entity;
    std::int64_t m_markIn;
    std::int64_t m_duration;
};
