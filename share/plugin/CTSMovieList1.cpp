/*
 * Every operation on the list runs wholly under the shared lock, so a movie added while another
 * thread swaps lands either in the list handed out or in its replacement.
 */
#include "CTSMovieList1.h"

#include "CTNMovie.h"
#include "Event.h"

namespace {

constexpr std::uint32_t kTag = 'l' << 24 | 'm' << 16 | 's' << 8 | 't';

}  // namespace

CTSMovieList1::Shared::Shared() : lock(kTag, 1000), movies(std::make_shared<MovieList>()) {}

// Movies in a list already swapped out are beyond its reach and stay with whoever took them.
CTSMovieList1::Shared::~Shared() {
    tnCritSectionGuard guard(lock, "CTSMovieList1::_clearMovieList", 7);
    while (!movies->empty()) {
        delete movies->front();
        movies->pop_front();
    }
}

CTSMovieList1::CTSMovieList1() : m_shared(std::make_shared<Shared>()) {}

void CTSMovieList1::addMovie(CTNMovie* movie, halvex::platform::Event* event) {
    tnCritSectionGuard guard(m_shared->lock, "CTSMovieList1::addMovie", 7);
    m_shared->movies->push_back(movie);
    if (event) event->set();
}

bool CTSMovieList1::dirList() {
    tnCritSectionGuard guard(m_shared->lock, "CTSMovieList1::dirList", 7);
    return !m_shared->movies->empty();
}

std::shared_ptr<CTSMovieList1::MovieList> CTSMovieList1::swap() {
    tnCritSectionGuard guard(m_shared->lock, "CTSMovieList1::swap", 7);
    // The move leaves movies null, and addMovie and dirList dereference it unchecked, so its
    // replacement goes in under the same lock.
    auto taken = std::move(m_shared->movies);
    m_shared->movies = std::make_shared<MovieList>();
    return taken;
}
