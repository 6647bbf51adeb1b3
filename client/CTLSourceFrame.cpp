/*
 * Turns servers, volumes, movies and bundle clips into rows of the source tree and runs the filter
 * of a pressed column. A parent row is looked up through the entity's own handle for this tree, so
 * servers must be added before their volumes and volumes before their movies, or rows land at a
 * higher level. Filters work on a vector of movies, not on rows; a changed filter therefore ends
 * in a queued request to the owner to fill the tree again.
 */
#include "CTLSourceFrame.h"

#include "CServer.h"
#include "CTNMovie.h"
#include "ITreeListOwner.h"

namespace {

constexpr std::int32_t kFirstServerRank = 65535;
// One count for every source frame of the process.
std::int32_t g_nextServerRank = kFirstServerRank;

int serverImage(const CServer& server) {
    return server.m_offline == SVR_OFFLINE ? CTLFrame::kOfflineImage : CTLFrame::kServerImage;
}

}  // namespace

CTLSourceFrame::CTLSourceFrame(ITreeListOwner& owner, IClientUi& ui, CClientConfig& config,
                               CFilterSetBase::Clock nowUtc)
    : CTLFrame(owner, ui),
      m_tree(std::make_unique<CSourceTreeCtrl>(this)),
      m_filters(std::make_unique<CSourceFilterSet>(ui, config, std::move(nowUtc))) {
    m_tree->SetSourceRole();
}

void CTLSourceFrame::RestartServerRanks() { g_nextServerRank = kFirstServerRank; }

void CTLSourceFrame::AddServer(CServer* server) {
    const int image = serverImage(*server);
    const TreeItemHandle row = m_tree->AddItemWithImage(server, server->GetName(), image, image, 0);
    // Counting down gives earlier servers the higher rank: 65535, then 65534. Removing the rows
    // does not reset the count.
    m_tree->SetItemRank(row, g_nextServerRank--);
}

void CTLSourceFrame::AddVolume(CVolume* volume) {
    CServer* server = volume->GetServer();
    const TreeItemHandle parent = server != nullptr ? server->GetTreeItem(m_tree.get()) : 0;
    // The image shows the server's state at this moment; nothing here updates the row later.
    const int image = server != nullptr ? serverImage(*server) : kServerImage;
    m_tree->AddItemWithImage(volume, volume->GetName(), image, image, parent);
}

void CTLSourceFrame::AddMovies(const std::vector<CTNMovie*>& movies) {
    for (CTNMovie* movie : movies) {
        const CHalvexEntity* volume = movie->GetParent();
        TreeItemHandle parent = volume != nullptr ? volume->GetTreeItem(m_tree.get()) : 0;
        // A handle of 0 means the volume has no row in this tree. If the server has none either,
        // the parent stays 0, the top level.
        if (parent == 0 && volume != nullptr && volume->GetServer() != nullptr) {
            parent = volume->GetServer()->GetTreeItem(m_tree.get());
        }
        const int image = movieImage(*movie);
        const TreeItemHandle row = m_tree->AddItemWithImage(movie, movie->GetName(), image, image, parent);
        if (movie->m_movieType != CTNMovie::kBundle) continue;
        for (CTNMovieClip* clip : movie->m_clips) {
            m_tree->AddItemWithImage(clip, clip->GetName(), kMovieImage, kMovieImage, row);
        }
    }
    Resort();
}

void CTLSourceFrame::ApplyFilters(std::vector<CTNMovie*>& movies, int) { m_filters->ApplyToList(movies); }

int CTLSourceFrame::RemoveAllRows() {
    const CNewTreeListCtrl::RedrawLock lock = LockRedraw();
    m_tree->DeleteItems(m_tree->GetRootItem(), true);
    return 1;
}

bool CTLSourceFrame::OnFilterButton(int column, bool) {
    bool active = false;
    switch (column) {
        case CSourceTreeCtrl::kNameColumn:
            m_filters->EditNameFilter();
            active = m_filters->IsNameActive();
            break;
        case CSourceTreeCtrl::kTypeColumn:
            m_filters->EditTypeFilter();
            active = m_filters->IsTypeActive();
            break;
        case CSourceTreeCtrl::kCreatedColumn:
            m_filters->EditCreationFilter();
            active = m_filters->IsCreationActive();
            break;
        case CSourceTreeCtrl::kDurationColumn:
            m_filters->EditDurationFilter();
            active = m_filters->IsDurationActive();
            break;
        case CSourceTreeCtrl::kValidationColumn:
            m_filters->EditValidationFilter();
            active = m_filters->IsValidationActive();
            break;
        default:
            break;
    }
    // Asked after the dialog for whichever column ran. The lambda captures nothing, so it can run
    // after this call has returned; the result tells whether the filter is on, not whether it
    // changed.
    if (m_filters->TakeChanged()) postToOwner([](ITreeListOwner& owner) { owner.FillSourceTree(true); });
    return active;
}
