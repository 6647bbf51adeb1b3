#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "CTNMovie.h"
#include "tnObserverServer.h"

class CBrowseCfg;

// The control server's observer endpoint: one per client connection, its
// handlers answering on the connection's receiver thread from the server
// configuration, the catalogue and its movie cache, and the servers'
// plug-ins. No handler throws to the dispatcher: every failure is a result.
class CObserverEndpoint : public tnObserverServer {
public:
    // The clients' registry gets the notices of deletions.
    explicit CObserverEndpoint(std::shared_ptr<CBrowseCfg> clients);
    ~CObserverEndpoint() override;

    // The client's kind as REGISTER_CLIENT_TYPE gave it (1 PC, 2 Mac, 3 SOAP,
    // 4 API); 0 until then.
    std::int32_t clientType() const { return m_clientType; }

    // Servers, volumes, movies and clips.
    tnResult getSrcServers(ServerList& servers) override;
    tnResult getDestServers(ServerList& servers) override;
    tnResult getDefDestServerName(std::int32_t serverId, std::wstring& name) override;
    tnResult getFirstSrcMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies) override;
    tnResult getFirstDestMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies) override;
    tnResult getNextMovies(std::int32_t maximum, MovieList& movies) override;
    tnResult getSrcMovieCount(std::int32_t volumeId, std::int32_t& count) override;
    tnResult getDestMovieCount(std::int32_t volumeId, std::int32_t& count) override;
    tnResult movieExists(std::int32_t movieId, bool& exists) override;
    tnResult getMovie(std::int32_t movieId, MovieInfo& movie) override;
    tnResult getClip(std::int32_t movieId, std::int32_t clipId, ClipInfo& clip) override;
    tnResult getMovieByName(const std::wstring& name, MovieInfo& movie) override;
    tnResult getMoviesByNames(const TextList& names, MovieList& movies) override;
    tnResult getMovieTransferRate(std::int32_t movieId, std::int32_t& rate) override;
    tnResult getClipInfo(std::int32_t clipId, std::wstring& first, std::wstring& second) override;
    tnResult getClipRelocatedWorkstation(std::int32_t movieId, std::int32_t clipId, std::wstring& workstation) override;
    tnResult getRefMovieName(std::int32_t movieId, std::wstring& name) override;
    tnResult deleteMovie(std::int32_t movieId, bool flag1, bool flag2) override;
    tnResult getMediaFormatTypes(TextList& names) override;
    tnResult getParentServer(std::int32_t serverId, std::int32_t& parentServerId) override;
    tnResult getRefClipName(std::int32_t movieId, std::int32_t clipId, std::wstring& name) override;
    tnResult deleteAs02Clip(std::int32_t clipId, std::int32_t movieId, bool sourceSide, bool deleteMedia) override;

    // Transfers: starting one (the whole movie, or one AS-02 clip of it; the
    // new movie's id answered at once, its initialisation on a thread of its
    // own), stopping, the pending order, the transfer items' texts. CANCEL
    // answers E_FAIL: DELETE_MOVIE cancels.
    tnResult startTransfer(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                           const std::wstring& relativeDestPath, std::int32_t inPoint, std::int32_t duration,
                           std::int32_t& newMovieId) override;
    tnResult startTransferEx(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                             const std::wstring& relativeDestPath, std::int32_t inPoint, std::int32_t duration,
                             const std::wstring& newMovieName, const std::wstring& parentName, std::int32_t urnType,
                             std::int32_t& newMovieId) override;
    tnResult startTransferAs02Clip(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                   std::int32_t clipId, const std::wstring& relativeDestPath, std::int32_t inPoint,
                                   std::int32_t duration, const std::wstring& newMovieName,
                                   const std::wstring& parentName, std::int32_t urnType,
                                   std::int32_t& newMovieId) override;
    tnResult cancelTransfer(std::int32_t movieId, std::int32_t unused) override;
    tnResult stopMovieTransfer(std::int32_t movieId) override;
    tnResult stopClipTransfer(std::int32_t movieId, std::int32_t clipId) override;
    tnResult prioritiseMovie(std::int32_t movieId, std::uint8_t priority) override;
    tnResult rankMovies(std::int32_t movieId, bool above, std::int32_t otherMovieId) override;
    tnResult getTransferItemText(std::int32_t movieId, std::int32_t clipId, std::wstring& text) override;

    // Registration, the workstation's rights, custom events, clip ids, the
    // questions a movie's server answers and essence relocation
    // (ObserverRegistration.cpp).
    tnResult register2(const std::wstring& workstation, const std::wstring& instanceId) override;
    tnResult registerClientType(std::int32_t clientType) override;
    tnResult checkForSuperuser(const std::wstring& workstation) override;
    tnResult getFeatureLimitations(const std::wstring& workstation, std::int32_t& flags) override;
    tnResult validateCsConfigPassword(const std::wstring& digest) override;
    tnResult registerForCustomEvents(const std::wstring& registration) override;
    tnResult getNewClipId(const TextList& texts, std::wstring& clipId) override;
    tnResult getUrnList(std::int32_t movieId, std::deque<TNURNEntry>& urns) override;
    tnResult validateUrn(std::int32_t movieId, std::int32_t option, const std::wstring& urn) override;
    tnResult validateMxfMovie(std::int32_t movieId, std::int32_t option, const std::wstring& text) override;
    // The essence of a clip, or of every clip of a movie, moved into the
    // workstation's folder of the volume.
    tnResult relocateEssenceFiles(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                  std::int32_t clipId) override;
    tnResult relocateMovieEssenceFiles(const std::wstring& workstation, std::int32_t volumeId,
                                       std::int32_t movieId) override;

    // Publishing and the files clients fetch (ObserverPublishing.cpp,
    // ObserverFiles.cpp).
    tnResult publishMovie(const std::wstring& serverName, const std::wstring& movieName, const std::wstring& prefix,
                          const Bytes& main, const Bytes& metadata, const Bytes& description) override;
    tnResult publishMovieEx(const std::wstring& serverName, const std::wstring& movieName, const std::wstring& prefix,
                            const NamedBlobs& files) override;
    tnResult getMdcd(const std::wstring& serverName, Bytes& content) override;
    tnResult getAuxMdcd(const std::wstring& name, Bytes& content) override;
    tnResult getServerAuxMdcd(const std::wstring& serverName, Bytes& content) override;
    tnResult getRefMovie(std::int32_t movieId, Bytes& content) override;
    tnResult getRefMoviePaths(const std::vector<std::int32_t>& movieIds, std::vector<std::wstring>& paths) override;
    tnResult getClientDefaults(const std::wstring& name, const std::wstring& unused, Bytes& content) override;
    tnResult getPreflightCheck(std::int32_t movieId, Bytes& first, Bytes& second) override;
    tnResult getPreflightCheckReport(std::int32_t movieId, std::int32_t reportOptions, const std::wstring& text,
                                     Bytes& report) override;

private:
    tnResult firstMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies, bool destination);
    tnResult takeMovies(std::int32_t maximum, MovieList& movies);

    std::shared_ptr<CBrowseCfg> m_clients;
    // The movies a GET_FIRST request queued and GET_NEXT requests drain; only
    // the receiver thread touches it.
    std::deque<std::unique_ptr<CTNMovie>> m_movieBatch;
    // Set on the receiver thread, read from any.
    std::atomic<std::int32_t> m_clientType{0};
};
