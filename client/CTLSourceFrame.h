#pragma once

#include <memory>

#include "CSourceTreeCtrl.h"
#include "CTLFrame.h"
#include "FilterSets.h"

class CClientConfig;

// The frame of the source list, shared by every source server. Its servers
// keep the order they were added in whatever the sort: each gets a rank one
// below the last one given in the process, from 65535 on.
class CTLSourceFrame : public CTLFrame {
public:
    CTLSourceFrame(ITreeListOwner& owner, IClientUi& ui, CClientConfig& config, CFilterSetBase::Clock nowUtc = {});

    void AddServer(CServer* server) override;
    void AddVolume(CVolume* volume) override;
    // Bundles with a row per clip.
    void AddMovies(const std::vector<CTNMovie*>& movies) override;
    void ApplyFilters(std::vector<CTNMovie*>& movies, int viewMode) override;
    int RemoveAllRows() override;
    CSourceTreeCtrl* GetTree() const override { return m_tree.get(); }
    void EnableDragOut() override {}
    void Resort() override {}
    // Columns 0 to 4: name, media type, creation, duration and validation.
    bool OnFilterButton(int column, bool pressed) override;

    CSourceFilterSet& GetFilters() { return *m_filters; }
    // The next server rank of the process is 65535 again (a new model).
    static void RestartServerRanks();

private:
    std::unique_ptr<CSourceTreeCtrl> m_tree;
    std::unique_ptr<CSourceFilterSet> m_filters;
};
