#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tnObserver.h"
#include "tnSocketBase.h"

// The desktop client's end of the observer conversation: each request is sent
// over this object's one connection and its reply awaited before the call
// returns. Socket failures are logged and returned (never thrown); the
// control server's own codes arrive as the reply's result and are returned
// unchanged. A request on a closed object fails with 0x81407005.
//
// Requests from several threads are sent one at a time: each holds the
// object's lock from filling the parameter block until its results are
// copied out. The lock is not held across two requests.
class tnObserverClient : public tnObserver, public tnSocketBase {
public:
    // Port 60772 of the current instance; copies the process's client
    // instance id.
    tnObserverClient();
    ~tnObserverClient() override;

    tnResult getObserverVersion(std::int32_t& version) override;
    // Forms 232 and 234 from server observer version 66 on, else 104 and 106.
    tnResult getSrcServers(ServerList& servers) override;
    tnResult getDestServers(ServerList& servers) override;
    tnResult getDefDestServerName(std::int32_t serverId, std::wstring& name) override;
    // The movie batches empty the caller's list first and read into it.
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
    tnResult getNewClipId(const TextList& texts, std::wstring& clipId) override;
    tnResult getMovieTransferRate(std::int32_t movieId, std::int32_t& rate) override;
    tnResult getClipInfo(std::int32_t clipId, std::wstring& first, std::wstring& second) override;
    tnResult getClipRelocatedWorkstation(std::int32_t movieId, std::int32_t clipId, std::wstring& workstation) override;
    tnResult getRefMovieName(std::int32_t movieId, std::wstring& name) override;
    tnResult relocateEssenceFiles(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                  std::int32_t clipId) override;
    tnResult relocateMovieEssenceFiles(const std::wstring& workstation, std::int32_t volumeId,
                                       std::int32_t movieId) override;
    tnResult startTransfer(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                           const std::wstring& text, std::int32_t numberA, std::int32_t numberB,
                           std::int32_t& newMovieId) override;
    tnResult cancelTransfer(std::int32_t movieId, std::int32_t volumeId) override;
    tnResult stopMovieTransfer(std::int32_t movieId) override;
    tnResult stopClipTransfer(std::int32_t movieId, std::int32_t clipId) override;
    tnResult deleteMovie(std::int32_t movieId, bool flag1, bool flag2) override;
    tnResult getMediaFormatTypes(TextList& names) override;
    tnResult prioritiseMovie(std::int32_t movieId, std::uint8_t priority) override;
    tnResult checkForSuperuser(const std::wstring& workstation) override;
    tnResult getFeatureLimitations(const std::wstring& workstation, std::int32_t& flags) override;
    tnResult validateCsConfigPassword(const std::wstring& digest) override;
    tnResult rankMovies(std::int32_t movieId, bool rankFlag, std::int32_t otherMovieId) override;
    tnResult getUrnList(std::int32_t movieId, std::deque<TNURNEntry>& urns) override;
    // The request's fourth item is the result of this object's previous request.
    tnResult validateUrn(std::int32_t movieId, std::int32_t option, const std::wstring& urn) override;
    tnResult startTransferEx(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                             const std::wstring& text, std::int32_t numberA, std::int32_t numberB,
                             const std::wstring& textA, const std::wstring& textB, std::int32_t startOption,
                             std::int32_t& newMovieId) override;
    tnResult getParentServer(std::int32_t serverId, std::int32_t& parentServerId) override;
    tnResult registerClientType(std::int32_t clientType) override;
    // The byte results are read into the caller's vectors.
    tnResult getMdcd(const std::wstring& serverName, Bytes& content) override;
    tnResult getRefMovie(std::int32_t movieId, Bytes& content) override;
    tnResult getAuxMdcd(const std::wstring& name, Bytes& content) override;
    tnResult getServerAuxMdcd(const std::wstring& serverName, Bytes& content) override;
    tnResult publishMovie(const std::wstring& serverName, const std::wstring& movieName,
                          const std::wstring& workstation, const Bytes& first, const Bytes& second,
                          const Bytes& third) override;
    tnResult registerForCustomEvents(const std::wstring& registration) override;
    tnResult getClientDefaults(const std::wstring& name, const std::wstring& workstation, Bytes& content) override;
    tnResult register2(const std::wstring& workstation, const std::wstring& instanceId) override;
    tnResult getPreflightCheck(std::int32_t movieId, Bytes& first, Bytes& second) override;
    tnResult getPreflightCheckReport(std::int32_t movieId, std::int32_t reportOptions, const std::wstring& text,
                                     Bytes& report) override;
    tnResult startTransferAs02Clip(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                   std::int32_t clipId, const std::wstring& text, std::int32_t numberA,
                                   std::int32_t numberB, const std::wstring& textA, const std::wstring& textB,
                                   std::int32_t startOption, std::int32_t& newMovieId) override;
    // Only to a server of observer version 68 or above; otherwise E_FAIL,
    // nothing sent. On success the paths replace the caller's.
    tnResult getRefMoviePaths(const std::vector<std::int32_t>& movieIds, std::vector<std::wstring>& paths) override;
    tnResult getTransferItemText(std::int32_t movieId, std::int32_t clipId, std::wstring& text) override;
    tnResult publishMovieEx(const std::wstring& serverName, const std::wstring& movieName,
                            const std::wstring& workstation, const NamedBlobs& files) override;

    // The client's own requests.
    virtual tnResult getRefClipName(std::int32_t movieId, std::int32_t clipId, std::wstring& name);
    virtual tnResult deleteAs02Clip(std::int32_t clipId, std::int32_t movieId, bool flag1, bool flag2);
    virtual tnResult validateMovie(std::int32_t movieId, std::int32_t option, const std::wstring& text);

    const std::wstring& clientInstanceId() const { return m_clientInstanceId; }

private:
    // One request transaction under the held lock; logs its line unless told
    // not to.
    tnResult transact(std::uint16_t methodId, bool log = true);
    // transact, then the reply's member copied out to the caller.
    template <typename T>
    tnResult transactInto(std::uint16_t methodId, const T& member, T& out, bool log = true);
    tnResult movieBatch(std::uint16_t methodId, MovieList& movies);
    tnResult firstMovies(std::uint16_t methodId, std::int32_t volumeId, std::int32_t maximum, MovieList& movies);
    tnResult movieCount(std::uint16_t methodId, std::int32_t volumeId, std::int32_t& count);
    // The arguments every start-transfer request carries, then those of the
    // extended forms.
    void setStart(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                  const std::wstring& text, std::int32_t numberA, std::int32_t numberB);
    void setStartOptions(const std::wstring& textA, const std::wstring& textB, std::int32_t startOption);
    tnResult serverList(std::uint16_t oldForm, std::uint16_t currentForm, ServerList& servers);
    tnResult bytesResult(std::uint16_t methodId, Bytes& content, bool log = true);

    std::mutex m_lock;
    const std::wstring m_clientInstanceId;
};
