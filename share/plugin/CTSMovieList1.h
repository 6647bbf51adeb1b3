#pragma once

#include <list>
#include <memory>

#include "tnDiagCritSection.h"

class CTNMovie;
namespace halvex::platform {
class Event;
}

// A browser's thread-safe list of new or vanished movies. Adding threads (the
// folder watcher's dispatch thread, record tests) append; the browse host
// swaps the whole list out and owns the movies from then on. Copies share one
// list and one lock.
class CTSMovieList1 {
public:
    using MovieList = std::list<CTNMovie*>;

    CTSMovieList1();
    CTSMovieList1(const CTSMovieList1& other) = default;
    CTSMovieList1& operator=(const CTSMovieList1&) = delete;
    // The last copy deletes the movies nobody swapped out.
    ~CTSMovieList1() = default;

    // Appends the movie (the list owns it); signals the event, when given,
    // before the lock is left.
    virtual void addMovie(CTNMovie* movie, halvex::platform::Event* event);
    // True when the list holds movies.
    bool dirList();
    // The current list, whose movies the caller now owns; the list goes on
    // empty.
    std::shared_ptr<MovieList> swap();

private:
    // What copies share: the lock and the current list.
    struct Shared {
        Shared();
        ~Shared();
        tnDiagCritSection lock;
        std::shared_ptr<MovieList> movies;
    };

    std::shared_ptr<Shared> m_shared;
};
