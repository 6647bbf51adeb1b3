#pragma once

#include <memory>

#include "CDestTreeCtrl.h"
#include "CTLFrame.h"
#include "FilterSets.h"

class CClientConfig;

// The frame of one destination server's list. It paints from the start and
// re-expands the rows it shows again; its filters' first change reloads the
// list from the control server.
class CTLDestFrame : public CTLFrame {
public:
    CTLDestFrame(ITreeListOwner& owner, IClientUi& ui, CClientConfig& config, CFilterSetBase::Clock nowUtc = {});

    void AddServer(CServer* server) override;
    void AddVolume(CVolume* volume) override;
    // Every movie but plain files with a row per clip; sorted again after.
    void AddMovies(const std::vector<CTNMovie*>& movies) override;
    void ApplyFilters(std::vector<CTNMovie*>& movies, int viewMode) override;
    int RemoveAllRows() override;
    int RefreshRows() override;
    CDestTreeCtrl* GetTree() const override { return m_tree.get(); }
    void EnableDragOut() override { m_tree->EnableDragOut(); }
    void Resort() override;
    // Name, Used, Progress and Owner run their filters; Remaining shows the
    // failed movies alone.
    bool OnFilterButton(int column, bool pressed) override;
    // Shows the failed movies alone and scrolls to them.
    bool OnFailedMoviesFlag(int column) override;
    void ShowProgressColumnButton(bool show) override { m_tree->ShowProgressColumnButton(show); }
    // Hides the failed-movies flag when no row shows a failure.
    void HideProgressButtonIfNoFailures();

    CDestFilterSet& GetFilters() { return *m_filters; }

private:
    bool showFailedOnly();
    void tellOwnerOfChange();

    std::unique_ptr<CDestTreeCtrl> m_tree;
    std::unique_ptr<CDestFilterSet> m_filters;
};
