/*
 * Owns a volume's movies in the order added and keeps a set of the ids added since the last clear.
 * The set answers unknown ids without a scan; the vector decides what is really held. Movies leave
 * the trees before they are freed, as rows refer to them.
 */
#include "CVolume.h"

#include <algorithm>

#include "CServer.h"

CVolume::CVolume(const TNVolume& record)
    : CHalvexEntity(kVolume, record.volID),
      m_name(record.strName),
      m_rootPath(record.strRootPath),
      m_attributes(record.attributes),
      m_active(record.bActive) {}

CVolume::CVolume(const CVolume& other)
    : CHalvexEntity(other),
      m_parent(other.m_parent),
      m_number(other.m_number),
      m_name(other.m_name),
      m_rootPath(other.m_rootPath),
      m_attributes(other.m_attributes),
      m_active(other.m_active) {}

CVolume::~CVolume() {
    // Done by hand so that the movies go while the volume is still whole and has its rows.
    m_movies.clear();
    RemoveFromAllTrees();
}

std::unique_ptr<std::vector<CHalvexEntity*>> CVolume::GetChildren() const {
    auto children = std::make_unique<std::vector<CHalvexEntity*>>();
    for (const auto& movie : m_movies) children->push_back(movie.get());
    return children;
}

CHalvexEntity* CVolume::GetParent() const { return m_parent; }

bool CVolume::AddMovie(std::unique_ptr<CTNMovie> movie) {
    // The id is read before the move empties the pointer. A movie with a known id is still
    // appended.
    const bool added = m_movieIds.insert(movie->GetId()).second;
    m_movies.push_back(std::move(movie));
    return added;
}

void CVolume::RemoveMovie(CTNMovie* movie) {
    const auto held = std::find_if(m_movies.begin(), m_movies.end(), [&](const auto& m) { return m.get() == movie; });
    if (held == m_movies.end()) {
        delete movie;
        return;
    }
    // Taken out of the list before it leaves the trees; freed on return.
    std::unique_ptr<CTNMovie> removed = std::move(*held);
    m_movies.erase(held);
    removed->RemoveFromAllTrees();
}

CTNMovie* CVolume::FindMovie(std::int32_t movieId) const {
    if (!m_movieIds.contains(movieId)) return nullptr;
    // Searching backwards finds the newest of several movies with one id. A recorded id may have
    // no movie left.
    const auto found =
        std::find_if(m_movies.rbegin(), m_movies.rend(), [&](const auto& movie) { return movie->GetId() == movieId; });
    return found == m_movies.rend() ? nullptr : found->get();
}

void CVolume::ClearMovies() {
    // Freed here: the views refresh right after, and nothing may point at them.
    for (auto& movie : m_movies) movie->RemoveFromAllTrees();
    m_movies.clear();
    m_movieIds.clear();
}
