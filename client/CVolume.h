#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CHalvexEntity.h"
#include "CTNMovie.h"
#include "ServerRecords.h"
#include "tnAttributes.h"

class CServer;

// A volume of a server as the client shows it: a storage root with its
// attribute set, and the movies the client has been told of on it (movies
// and placeholders), which it owns.
class CVolume : public CHalvexEntity {
public:
    // Kind 1 with the record's id, name, root path, attributes and flag; no
    // server yet (the server that builds it sets it).
    explicit CVolume(const TNVolume& record);
    // The same fields and server; no movies.
    CVolume(const CVolume& other);
    CVolume& operator=(const CVolume&) = delete;
    // Deletes its movies (each leaves its trees), then leaves its own trees.
    ~CVolume() override;

    const std::wstring& GetName() const override { return m_name; }
    // Its movies in order.
    std::unique_ptr<std::vector<CHalvexEntity*>> GetChildren() const override;
    CHalvexEntity* GetParent() const override;
    std::int32_t GetStatus() const override { return 0; }
    CHalvexEntity* Clone() const override { return new CVolume(*this); }
    CServer* GetServer() const override { return m_parent; }

    // Appends the movie, which the volume owns from now on, and records its
    // id; true when the id was new. The caller sets the movie's volume.
    bool AddMovie(std::unique_ptr<CTNMovie> movie);
    // Destroys the movie: one of the volume's leaves its trees and the list
    // first. The caller gives up the movie in any case. Its id stays recorded.
    void RemoveMovie(CTNMovie* movie);
    // The movie added last with that id, or null; null at once for an id
    // never added.
    CTNMovie* FindMovie(std::int32_t movieId) const;
    // Every movie leaves its trees and is destroyed; the ids are forgotten.
    void ClearMovies();
    const std::vector<std::unique_ptr<CTNMovie>>& GetMovies() const { return m_movies; }

    CServer* m_parent = nullptr;  // not owned
    // -1 from a record; copied.
    std::int32_t m_number = -1;
    std::wstring m_name;
    std::wstring m_rootPath;
    tnAttributes m_attributes;
    bool m_active = false;

private:
    std::vector<std::unique_ptr<CTNMovie>> m_movies;
    std::set<std::int32_t> m_movieIds;
};
