/*
 * Runs two clean-up loops that share a stop event and differ in how they wait. The essence loop
 * waits on the stop event with a timeout and cleans whenever that runs out. The purge loop waits
 * on the stop event and a timer set to a local hour; each run gathers the movies of the server's
 * volumes, deletes the old complete ones in batched transactions, and tells the clients only about
 * batches that were written. The movie cache is kept in step by putting back what a refused batch
 * had removed.
 */
#include "DatabaseCleaning.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CServer.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "Delays.h"
#include "ServerAttributes.h"
#include "ServerFileCleaner.h"
#include "Timer.h"
#include "Waitable.h"

using namespace halvexServer;

namespace DatabaseCleaning {

namespace {

const tnUtils::Delays::Delay kOrphanedEssenceInterval{L"HalvexServer.OrphanedEssenceInterval",
                                                      std::chrono::milliseconds(OrphanedEssenceProcedure::kIntervalMs)};
// How long one purge run may take.
const tnUtils::Delays::Delay kPurgeRunLimit{L"HalvexServer.PurgeRunLimit", std::chrono::hours(1)};

constexpr const char* kPurgeActivity = "DatabaseCleaning::DatabasePurgeStaleMovies::PurgingProc";
// The countdown drops before a deletion, and the movie that brings it to 0 goes into the next
// batch. With valid ids throughout, the first batch therefore holds nine movies and later full
// ones ten.
constexpr int kBatchDeletions = 10;
// A batch is sent early only while more than this many movies remain.
constexpr std::size_t kBatchTail = 5;
constexpr std::int32_t kStatusComplete = 4;

// Lets a negative result print as eight hex digits: -1 becomes 0xFFFFFFFF.
std::uint32_t code32(tnResult code) { return static_cast<std::uint32_t>(code); }

}  // namespace

// Only a reference is kept, so the stop event must outlive this object.
OrphanedEssenceProcedure::OrphanedEssenceProcedure(halvex::platform::Waitable& stopEvent) : m_stopEvent(stopEvent) {}

void OrphanedEssenceProcedure::run() {
    serverLog(kLogInfo, L"%s : Will run every %s ...", m_name, ServerFileCleaning::formatInterval(kIntervalMs));
    for (;;) {
        const auto waited = halvex::platform::waitForAny({&m_stopEvent}, kOrphanedEssenceInterval.get());
        // A failed wait ends the loop just as the stop event does. If it went on, a wait that
        // keeps failing would run the clean-up without pause.
        if (waited.status != halvex::platform::WaitStatus::TimedOut) return;
        serverLog(kLogInfo, L"%s : starting ...", m_name);
        CHalvexDB::RemoveOrphanedEssenceFiles();
        serverLog(kLogInfo, L"%s : done", m_name);
    }
}

// m_server is declared first in the class and so is set first. The attributes and the display name
// must be read through it, because the parameter has been moved from by then.
DatabasePurgeStaleMovies::DatabasePurgeStaleMovies(std::shared_ptr<CServer> server,
                                                   halvex::platform::Waitable& stopEvent, CBrowseCfg& clients,
                                                   maintenance::Clock clock)
    : m_server(std::move(server)),
      m_stopEvent(stopEvent),
      m_days(ServerAttributes::GetPurgeStaleDestMovies(m_server->serverAttributes)),
      m_hour(ServerAttributes::GetPurgeStaleMoviesTime(m_server->serverAttributes)),
      m_name(L"Database Purge Stale Movies Procedure (" + m_server->displayName + L")"),
      m_clients(clients),
      m_clock(std::move(clock)) {}

// Has to be asked before a purge is set up: purge() does not test for 0 days, which would put its
// limit at the present moment.
bool DatabasePurgeStaleMovies::wanted(const CServer& server) {
    return ServerAttributes::GetPurgeStaleDestMovies(server.serverAttributes) != 0;
}

std::int64_t DatabasePurgeStaleMovies::nextRunTime() const {
    const std::time_t now = std::chrono::system_clock::to_time_t(m_clock());
    std::tm local{};
    localtime_r(&now, &local);
    // Tomorrow's date at the hour, so a change of summer time between now
    // and then still starts the run at the hour.
    local.tm_mday += 1;
    local.tm_hour = m_hour;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Makes mktime work out whether summer time holds on the new date, instead of keeping today's
    // setting.
    local.tm_isdst = -1;
    // mktime also carries the date over: on 31 January the day becomes 32, which it turns into 1
    // February.
    return maintenance::toFileTime(std::chrono::system_clock::from_time_t(std::mktime(&local)));
}

void DatabasePurgeStaleMovies::PurgingProc() {
    serverLog(kLogInfo, L"%s : Will run at %d:00 hrs for  max period of 1hr ...", m_name, m_hour);
    halvex::platform::Timer schedule(halvex::platform::ResetMode::Manual);
    schedule.startAt(maintenance::fromFileTime(nextRunTime()));
    for (;;) {
        const auto waited = halvex::platform::waitForAny({&m_stopEvent, &schedule}, std::nullopt);
        if (waited.status == halvex::platform::WaitStatus::Failed) {
            // Every further wait would fail too: a run per failed wait would
            // purge without pause.
            serverLog(kLogError, L"%s : waiting failed (%d), the procedure ends", m_name, waited.error);
            return;
        }
        // Index 0 is the stop event's place in the wait list above, so the two must change
        // together.
        if (waited.index == 0) return;
        const Counts counts = purge();
        // Worked out afresh from the clock after each run, not by adding 24 hours, so the start
        // stays at the local hour.
        schedule.startAt(maintenance::fromFileTime(nextRunTime()));
        serverLog(kLogInfo, L"%s : purging of expired transfer media items has completed will run again in 24 hrs ...",
                  m_name);
        serverLog(kLogInfo, L"%I64d movies skipped, %I64d movies purged", counts.skipped, counts.purged);
    }
}

DatabasePurgeStaleMovies::Counts DatabasePurgeStaleMovies::purge() {
    serverLog(kLogInfo, L"%s : running purge of expired transfer media items (for  max period of 1hr) ...", m_name);
    halvex::platform::Timer runLimit(halvex::platform::ResetMode::Manual);
    // Started before the movies are read, so that reading counts towards the limit too.
    runLimit.start(kPurgeRunLimit.get());
    // Creation times are stored as local time.
    const std::int64_t limit = maintenance::toLocalFileTime(m_clock()) - m_days * maintenance::kFileTimeDay;

    CHalvexDBMovieCache& cache = CHalvexDBMovieCache::Instance();
    CHalvexDB::MovieList movies;
    std::set<std::int32_t> destinations;
    for (const auto& volume : m_server->volumes) {
        CHalvexDB::Slot reading;
        CHalvexDB::GetSourceMovies(reading, volume->GetId(), movies);
        CHalvexDBMovieCache::MovieList cachedDestinations;
        cache.getVolumeDstMovies(volume->GetId(), cachedDestinations);
        // Remembers which movies the cache listed as destination movies, which addMovie() needs if
        // a refused batch is put back.
        for (const auto& movie : cachedDestinations) destinations.insert(movie->GetId());
    }

    Counts counts;
    CHalvexDB::MovieList batch;
    // The batch's movies as the cache held them: a deletion inside a batch
    // leaves the cache at once, so a refused batch puts them back.
    CHalvexDB::MovieList batchCached;
    CHalvexDB::MovieList committed;
    CHalvexDB::Slot slot;
    // Only the movies of a batch that was written are reported as deleted:
    // a refused batch left them in the catalogue, and in the cache, for the
    // next day.
    const auto endBatch = [&] {
        const tnResult result = CHalvexDB::_endTransaction(slot);
        if (result < 0) {
            serverLog(kLogError, L"%s : %d movie deletions were not written (0X%08X)", m_name,
                      static_cast<int>(batch.size()), code32(result));
            for (const auto& movie : batchCached) cache.addMovie(*movie, destinations.count(movie->GetId()) != 0);
        } else {
            // Counted before the loop below moves the movies out and leaves null pointers in the
            // batch.
            counts.purged += static_cast<std::int64_t>(batch.size());
            for (auto& movie : batch) committed.push_back(std::move(movie));
        }
        batch.clear();
        batchCached.clear();
    };
    CHalvexDB::_openDB(slot, kPurgeActivity);
    CHalvexDB::_beginTransaction();
    int untilBatchEnd = kBatchDeletions;
    for (std::size_t next = 0; next < movies.size(); ++next) {
        // Leaves the loop, not the method, so the open batch is still ended and reported below.
        if (m_stopEvent.isSignalled() || runLimit.isSignalled()) break;
        std::unique_ptr<CTNMovie>& movie = movies[next];
        std::int32_t status = 0;
        // A movie that is not complete, or whose status the cache cannot give, is passed over
        // without counting as skipped.
        if (cache.GetMovieStatus(movie->GetId(), status) != TN_S_OK || status != kStatusComplete) continue;
        // With 7 days and a run on 10 June at 02:00, the limit is 3 June at 02:00. A movie created
        // at exactly that moment is purged.
        if (movie->m_created > limit) {
            ++counts.skipped;
            continue;
        }
        // At the tenth old movie in a list of 16, six remain and the batch is sent. In a list of
        // 15 only five remain, so everything left joins the same batch.
        if (--untilBatchEnd <= 0 && movies.size() - next - 1 > kBatchTail) {
            endBatch();
            CHalvexDB::_openDB(slot, kPurgeActivity);
            CHalvexDB::_beginTransaction();
            untilBatchEnd = kBatchDeletions;
        }
        if (movie->GetId() > 0) {
            // The cached copy must be fetched before DelMovie(), which takes the movie out of the
            // cache.
            std::unique_ptr<CTNMovie> cached;
            if (cache.getMovie(movie->GetId(), cached) == TN_S_OK) batchCached.push_back(std::move(cached));
            CHalvexDB::DelMovie(slot, movie->GetId());
            batch.push_back(std::move(movie));
        }
    }
    // Ends the last batch, which may be empty; the purged count then grows by 0.
    endBatch();

    if (!committed.empty()) {
        // These pointers are borrowed from committed, which keeps the movies alive until the
        // method returns.
        std::vector<const CTNMovie*> deleted;
        for (const auto& movie : committed) deleted.push_back(movie.get());
        m_clients.Del_MovieStoreDelta(m_server->GetId(), deleted);
    }
    return counts;
}

}  // namespace DatabaseCleaning
