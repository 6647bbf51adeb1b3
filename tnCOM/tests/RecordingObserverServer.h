/*
 * Answers observer requests with values worked out from their arguments, so that a test can
 * predict a reply from its request. A message comes through handle() or the receiver to the
 * inherited dispatch, which calls one of the overrides. The override first calls record(), which
 * notes the arguments and returns the result to give, and where there are outputs answered() then
 * fills them and passes that result on. The list of calls, the result and the output flag share
 * m_lock, since the receiver's thread and the test's both use them.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "StringUtilities.h"
#include "tnObserverServer.h"

// An observer endpoint whose handlers write down what reached them, as
// "name(value|value...)", and answer from their arguments: the dispatch's
// tests and its fuzz target drive it. Every handler answers the result set
// with answer() (0 at first); the version and the deprecated registration
// keep the endpoint's own answers.
namespace tnComTest {

class RecordingObserverServer : public tnObserverServer {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Stops the receiver while the overrides and the recorded state still exist, since its thread
    // uses both.
    ~RecordingObserverServer() override { stopReceiver(); }

    // The result of the handlers from now on and whether they set their
    // outputs (a handler that fails early may leave them as they came).
    void answer(tnResult result, bool setOutputs = true) {
        // Both values change in one hold of the lock, but a handler reads them in two, first in
        // record() and then in answered(). Call this between requests if the result and the flag
        // have to belong together.
        std::lock_guard hold(m_lock);
        m_answer = result;
        m_setOutputs = setOutputs;
    }
    std::vector<std::string> calls() const {
        // Returns a copy, so the caller can walk through it while the receiver adds more calls.
        std::lock_guard hold(m_lock);
        return m_calls;
    }
    std::size_t callCount() const {
        // Gives the number without copying the texts.
        std::lock_guard hold(m_lock);
        return m_calls.size();
    }
    // One message as the receiver hands it over, on the caller's thread.
    void handle(std::uint16_t methodId, tnMarshalBuffer& body) { dispatch(methodId, body); }

    // Values made from a request's numbers, wrapping as 32-bit values do on
    // the wire.
    static std::int32_t wrapped(std::int64_t value) {
        // Going through the unsigned type keeps the low 32 bits: 2147483647 + 1000 becomes
        // -2147482649. Callers widen to 64 bits before they calculate, because overflow in 32-bit
        // signed arithmetic is undefined.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    // What the handlers answer.
    static TNServer server(std::int32_t id) {
        TNServer s;
        s.serverID = id;
        // The id appears in several fields, so a mixed-up server is noticed, and the accented
        // letter puts the text conversion to work.
        s.strName = L"Server " + std::to_wstring(id) + L" \u00e9";
        s.PrimaryCredentials = {L"host" + std::to_wstring(id), L"WG", L"user", L"pass"};
        s.strDrainName = L"drain" + std::to_wstring(id);
        s.m_serverAttributes = L"ALLOW_MOVIE_REPLACE=yes;";
        s.metadataOutputMode = static_cast<std::uint32_t>(id);
        TNVolume volume;
        // Ten times the server's id, so server(3) has volume 30.
        volume.volID = wrapped(std::int64_t{id} * 10);
        volume.strName = L"vol";
        volume.strRootPath = L"\\\\store\\vol";
        volume.bActive = true;
        s.volumeDeque.push_back(volume);
        return s;
    }
    static MovieInfo movie(std::int32_t id, const std::wstring& name = L"movie") {
        MovieInfo m;
        m.m_movieID = id;
        m.m_name = name;
        ClipInfo clip;
        // The clip's id is ten times the movie's, so movie(7) has clip 70, which names movie 7 as
        // its owner. Movie ids may come straight from a request, hence the wrap.
        clip.m_clipID = wrapped(std::int64_t{id} * 10);
        clip.m_movieID = id;
        clip.m_name = L"clip";
        m.m_clips.push_back(clip);
        return m;
    }

    tnResult getObserverVersion(std::int32_t& version) override {
        // The version is an output and so is not noted. The endpoint's own result is returned,
        // which means that answer() has no effect here.
        record("getObserverVersion");
        return tnObserverServer::getObserverVersion(version);
    }
    tnResult registerWorkstation(const std::wstring& workstation) override {
        record("registerWorkstation", workstation);
        return tnObserverServer::registerWorkstation(workstation);
    }
    tnResult getSrcServers(ServerList& servers) override {
        // The arguments are evaluated before answered() starts, so the call is noted even when the
        // outputs are held back.
        return answered(record("getSrcServers"), [&] { servers = {server(1), server(2)}; });
    }
    tnResult getDestServers(ServerList& servers) override {
        // One server with id 3, against 1 and 2 for the sources, so the two replies cannot be
        // confused.
        return answered(record("getDestServers"), [&] { servers = {server(3)}; });
    }
    tnResult getDefDestServerName(std::int32_t serverId, std::wstring& name) override {
        return answered(record("getDefDestServerName", serverId), [&] { name = L"dest " + std::to_wstring(serverId); });
    }
    tnResult getFirstSrcMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies) override {
        // Volume 5 with a maximum of 10 gives movies 501 and 502.
        return answered(record("getFirstSrcMovies", volumeId, maximum), [&] { movies = batch(volumeId, maximum); });
    }
    tnResult getFirstDestMovies(std::int32_t volumeId, std::int32_t maximum, MovieList& movies) override {
        // The negated volume tells destination movies from source ones: volume 5 gives -499 and
        // -498. The negation is done in 64 bits because the smallest 32-bit number has no positive
        // counterpart; it wraps back to itself.
        return answered(record("getFirstDestMovies", volumeId, maximum),
                        [&] { movies = batch(wrapped(-std::int64_t{volumeId}), maximum); });
    }
    tnResult getNextMovies(std::int32_t maximum, MovieList& movies) override {
        // The request names no volume, so the ids are 1 and 2. No position is kept between calls:
        // a repeated request gets the same movies, and a caller that reads until a batch is empty
        // would not finish with a positive maximum.
        return answered(record("getNextMovies", maximum), [&] { movies = batch(0, maximum); });
    }
    tnResult getSrcMovieCount(std::int32_t volumeId, std::int32_t& count) override {
        // Adds 1000 where the destination count adds 2000, so volume 5 gives 1005 here and 2005
        // there.
        return answered(record("getSrcMovieCount", volumeId), [&] { count = wrapped(std::int64_t{volumeId} + 1000); });
    }
    tnResult getDestMovieCount(std::int32_t volumeId, std::int32_t& count) override {
        return answered(record("getDestMovieCount", volumeId), [&] { count = wrapped(std::int64_t{volumeId} + 2000); });
    }
    tnResult movieExists(std::int32_t movieId, bool& exists) override {
        // Odd ids exist. The test is against 0 and not 1, because the remainder of a negative odd
        // number is -1.
        return answered(record("movieExists", movieId), [&] { exists = movieId % 2 != 0; });
    }
    tnResult getMovie(std::int32_t movieId, MovieInfo& result) override {
        return answered(record("getMovie", movieId), [&] { result = movie(movieId); });
    }
    tnResult getClip(std::int32_t movieId, std::int32_t clipId, ClipInfo& clip) override {
        return answered(record("getClip", movieId, clipId), [&] {
            // Starts from defaults, so nothing that the caller's clip held before gets into the
            // reply.
            clip = ClipInfo{};
            clip.m_clipID = clipId;
            clip.m_movieID = movieId;
            clip.m_name = L"clip " + std::to_wstring(clipId);
        });
    }
    tnResult getMovieByName(const std::wstring& name, MovieInfo& result) override {
        // The id is fixed at 77, as the request has only a name, and that name comes back in the
        // movie.
        return answered(record("getMovieByName", name), [&] { result = movie(77, name); });
    }
    tnResult getMoviesByNames(const TextList& names, MovieList& movies) override {
        return answered(record("getMoviesByNames", names), [&] {
            // One movie for each of the first three names: a reply stays small
            // whatever a request holds.
            for (std::size_t n = 0; n < names.size() && n < 3; ++n) {
                // Ids follow the position from 1, so a repeated name gets a movie of its own. The
                // movies are appended, which expects the caller's list to be empty.
                movies.push_back(movie(static_cast<std::int32_t>(n + 1), names[n]));
            }
        });
    }
    tnResult getNewClipId(const TextList& texts, std::wstring& clipId) override {
        // Depends on the number of texts alone: three of them give "clip-3".
        return answered(record("getNewClipId", texts), [&] { clipId = L"clip-" + std::to_wstring(texts.size()); });
    }
    tnResult getMovieTransferRate(std::int32_t movieId, std::int32_t& rate) override {
        return answered(record("getMovieTransferRate", movieId), [&] { rate = wrapped(std::int64_t{movieId} * 10); });
    }
    tnResult getClipInfo(std::int32_t clipId, std::wstring& first, std::wstring& second) override {
        return answered(record("getClipInfo", clipId), [&] {
            // The two outputs differ in their first word, so swapping them would show.
            first = L"name " + std::to_wstring(clipId);
            second = L"id " + std::to_wstring(clipId);
        });
    }
    tnResult getClipRelocatedWorkstation(std::int32_t movieId, std::int32_t clipId,
                                         std::wstring& workstation) override {
        return answered(record("getClipRelocatedWorkstation", movieId, clipId), [&] { workstation = L"edit-9"; });
    }
    tnResult getRefMovieName(std::int32_t movieId, std::wstring& name) override {
        return answered(record("getRefMovieName", movieId), [&] { name = L"ref " + std::to_wstring(movieId); });
    }
    tnResult getRefClipName(std::int32_t movieId, std::int32_t clipId, std::wstring& name) override {
        return answered(record("getRefClipName", movieId, clipId), [&] { name = L"\\\\ref\\clip.mov"; });
    }
    tnResult relocateEssenceFiles(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                  std::int32_t clipId) override {
        // There is no output to fill, so the result of record() is returned directly and the
        // output flag plays no part.
        return record("relocateEssenceFiles", workstation, volumeId, movieId, clipId);
    }
    tnResult relocateMovieEssenceFiles(const std::wstring& workstation, std::int32_t volumeId,
                                       std::int32_t movieId) override {
        return record("relocateMovieEssenceFiles", workstation, volumeId, movieId);
    }
    tnResult startTransfer(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                           const std::wstring& path, std::int32_t inPoint, std::int32_t duration,
                           std::int32_t& newMovieId) override {
        // The three ways to start a transfer add different amounts: 5000 here, 6000 in
        // startTransferEx and 7000 in startTransferAs02Clip. Movie 12 started here becomes 5012.
        return answered(record("startTransfer", workstation, volumeId, movieId, path, inPoint, duration),
                        [&] { newMovieId = wrapped(std::int64_t{movieId} + 5000); });
    }
    tnResult cancelTransfer(std::int32_t movieId, std::int32_t unused) override {
        // The second number has no influence on the answer but is noted, so a test can see that it
        // was read from the message.
        return record("cancelTransfer", movieId, unused);
    }
    tnResult stopMovieTransfer(std::int32_t movieId) override { return record("stopMovieTransfer", movieId); }
    tnResult stopClipTransfer(std::int32_t movieId, std::int32_t clipId) override {
        return record("stopClipTransfer", movieId, clipId);
    }
    tnResult deleteMovie(std::int32_t movieId, bool sourceSide, bool deleteMedia) override {
        // The flags are noted as words, as in "deleteMovie(7|true|false)", so a change in their
        // order is visible.
        return record("deleteMovie", movieId, sourceSide, deleteMedia);
    }
    tnResult getMediaFormatTypes(TextList& names) override {
        return answered(record("getMediaFormatTypes"), [&] { names = {L"DV", L"XDCAM HD \u00e9"}; });
    }
    tnResult prioritiseMovie(std::int32_t movieId, std::uint8_t priority) override {
        return record("prioritiseMovie", movieId, priority);
    }
    tnResult checkForSuperuser(const std::wstring& workstation) override {
        return record("checkForSuperuser", workstation);
    }
    tnResult getFeatureLimitations(const std::wstring& workstation, std::int32_t& flags) override {
        // The length of the name in wchar_t units, 6 for "edit-9". A test can so tell that the
        // whole text arrived.
        return answered(record("getFeatureLimitations", workstation),
                        [&] { flags = static_cast<std::int32_t>(workstation.size()); });
    }
    tnResult validateCsConfigPassword(const std::wstring& digest) override {
        return record("validateCsConfigPassword", digest);
    }
    tnResult rankMovies(std::int32_t movieId, bool above, std::int32_t otherMovieId) override {
        return record("rankMovies", movieId, above, otherMovieId);
    }
    tnResult getUrnList(std::int32_t movieId, std::deque<TNURNEntry>& urns) override {
        return answered(record("getUrnList", movieId), [&] {
            // The first entry holds the movie's id and the second is fixed, so both the argument
            // and the order of the list can be checked.
            urns = {{TN_URN_VERSION, L"urn:" + std::to_wstring(movieId)}, {TN_URN_INVENTORY, L"urn:inv"}};
        });
    }
    tnResult validateUrn(std::int32_t movieId, std::int32_t number, const std::wstring& urn) override {
        return record("validateUrn", movieId, number, urn);
    }
    tnResult validateMxfMovie(std::int32_t movieId, std::int32_t number, const std::wstring& text) override {
        return record("validateMxfMovie", movieId, number, text);
    }
    tnResult startTransferEx(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                             const std::wstring& path, std::int32_t inPoint, std::int32_t duration,
                             const std::wstring& newName, const std::wstring& parentName, std::int32_t urnType,
                             std::int32_t& newMovieId) override {
        return answered(record("startTransferEx", workstation, volumeId, movieId, path, inPoint, duration, newName,
                               parentName, urnType),
                        [&] { newMovieId = wrapped(std::int64_t{movieId} + 6000); });
    }
    tnResult getParentServer(std::int32_t parentId, std::int32_t& serverId) override {
        return answered(record("getParentServer", parentId), [&] { serverId = wrapped(std::int64_t{parentId} + 1); });
    }
    tnResult registerClientType(std::int32_t clientType) override { return record("registerClientType", clientType); }
    tnResult getMdcd(const std::wstring& serverName, Bytes& content) override {
        return answered(record("getMdcd", serverName), [&] { content = {1, 2, 3}; });
    }
    tnResult getRefMovie(std::int32_t movieId, Bytes& content) override {
        // One byte with the low eight bits of the id: 258 gives 2 and -1 gives 255.
        return answered(record("getRefMovie", movieId), [&] { content = {static_cast<std::uint8_t>(movieId)}; });
    }
    tnResult getAuxMdcd(const std::wstring& name, Bytes& content) override {
        return answered(record("getAuxMdcd", name), [&] { content = {4}; });
    }
    tnResult getServerAuxMdcd(const std::wstring& serverName, Bytes& content) override {
        return answered(record("getServerAuxMdcd", serverName), [&] { content = {5, 6}; });
    }
    tnResult publishMovie(const std::wstring& serverName, const std::wstring& movieName, const std::wstring& prefix,
                          const Bytes& first, const Bytes& second, const Bytes& third) override {
        // The three contents are noted in hexadecimal in the order of the parameters. An empty one
        // leaves nothing between its bars.
        return record("publishMovie", serverName, movieName, prefix, first, second, third);
    }
    tnResult registerForCustomEvents(const std::wstring& eventName) override {
        return record("registerForCustomEvents", eventName);
    }
    tnResult getClientDefaults(const std::wstring& name, const std::wstring& unused, Bytes& content) override {
        return answered(record("getClientDefaults", name, unused), [&] { content = {7}; });
    }
    tnResult register2(const std::wstring& workstation, const std::wstring& instanceId) override {
        return record("register2", workstation, instanceId);
    }
    tnResult getPreflightCheck(std::int32_t movieId, Bytes& report, Bytes& genealogy) override {
        return answered(record("getPreflightCheck", movieId), [&] {
            // One byte against two, so the reply shows which content is the report and which the
            // genealogy.
            report = {0x3C};
            genealogy = {0x3E, 0x3E};
        });
    }
    tnResult getPreflightCheckReport(std::int32_t movieId, std::int32_t reportType, const std::wstring& signature,
                                     Bytes& report) override {
        return answered(record("getPreflightCheckReport", movieId, reportType, signature), [&] { report = {9}; });
    }
    tnResult startTransferAs02Clip(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                   std::int32_t clipId, const std::wstring& path, std::int32_t inPoint,
                                   std::int32_t duration, const std::wstring& newName, const std::wstring& parentName,
                                   std::int32_t urnType, std::int32_t& newMovieId) override {
        return answered(record("startTransferAs02Clip", workstation, volumeId, movieId, clipId, path, inPoint, duration,
                               newName, parentName, urnType),
                        [&] { newMovieId = wrapped(std::int64_t{clipId} + 7000); });
    }
    tnResult deleteAs02Clip(std::int32_t clipId, std::int32_t movieId, bool sourceSide, bool deleteMedia) override {
        // The clip comes before the movie here, the other way round from getClip(), and the note
        // keeps that order.
        return record("deleteAs02Clip", clipId, movieId, sourceSide, deleteMedia);
    }
    tnResult getRefMoviePaths(const std::vector<std::int32_t>& movieIds, std::vector<std::wstring>& paths) override {
        return answered(record("getRefMoviePaths", movieIds), [&] {
            // One path for each id in the order of the request, repeated ids included. They are
            // appended, so the caller's list is expected to start empty.
            for (const std::int32_t id : movieIds) paths.push_back(L"\\\\ref\\" + std::to_wstring(id));
        });
    }
    tnResult getTransferItemText(std::int32_t movieId, std::int32_t clipId, std::wstring& text) override {
        return answered(record("getTransferItemText", movieId, clipId), [&] { text = L"copying \u00e9"; });
    }
    tnResult publishMovieEx(const std::wstring& serverName, const std::wstring& movieName, const std::wstring& prefix,
                            const NamedBlobs& files) override {
        return record("publishMovieEx", serverName, movieName, prefix, files);
    }

private:
    static MovieList batch(std::int32_t volumeId, std::int32_t maximum) {
        MovieList movies;
        // At most two movies whatever the maximum, and none if it is 0 or less. Volume 3 with a
        // maximum of 1 gives movie 301. Large volumes wrap: 42949673 leads to 4294967301, which
        // becomes 5.
        for (std::int32_t n = 1; n <= maximum && n <= 2; ++n)
            movies.push_back(movie(wrapped(std::int64_t{volumeId} * 100 + n)));
        return movies;
    }

    // The overloads of shown() are picked by the exact type of an argument, which is why flags,
    // bytes and numbers each have their own.
    static std::string shown(std::int32_t value) { return std::to_string(value); }
    // The byte is widened to an int by the call, so 65 is shown as "65" and not as a letter.
    static std::string shown(std::uint8_t value) { return std::to_string(value); }
    static std::string shown(bool value) { return value ? "true" : "false"; }
    // The text goes in unescaped, so a bar inside it looks the same as the bar between two
    // arguments.
    static std::string shown(const std::wstring& value) { return tnUtils::Strings::ToUtf8(value); }
    static std::string shown(const Bytes& value) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (const std::uint8_t b : value) {
            // The high half comes first, so 0x3C is shown as "3c", with two digits for each byte.
            out += digits[b >> 4];
            out += digits[b & 0xF];
        }
        return out;
    }
    template <typename List>
    static std::string shownList(const List& values) {
        // The numbers 4 and 9 are shown as "[4,9]" and an empty list as "[]". The opening bracket
        // alone has size 1, which is how the loop knows that no comma is due yet.
        std::string out = "[";
        for (const auto& value : values) out += (out.size() > 1 ? "," : "") + shown(value);
        return out + "]";
    }
    static std::string shown(const TextList& value) { return shownList(value); }
    static std::string shown(const std::vector<std::int32_t>& value) { return shownList(value); }
    // Shows one named content as its name, an equals sign and its bytes, for example "a=01". The
    // list of NamedBlobs uses it for its elements.
    static std::string shown(const std::pair<std::wstring, Bytes>& value) {
        return shown(value.first) + "=" + shown(value.second);
    }
    static std::string shown(const NamedBlobs& value) { return shownList(value); }

    template <typename... Values>
    tnResult record(const char* name, const Values&... values) {
        std::string call = std::string(name) + "(";
        // Empty for the first argument and a bar from then on, as the fold below sets it after
        // each one. The numbers 7 and 3 give "getClip(7|3)", and a call without arguments ends in
        // "()".
        std::string separator;
        ((call += separator + shown(values), separator = "|"), ...);
        // Taken after the text is built, so the lock covers just the append and the reading of the
        // result.
        std::lock_guard hold(m_lock);
        m_calls.push_back(call + ")");
        return m_answer;
    }
    template <typename SetOutputs>
    tnResult answered(tnResult result, SetOutputs setOutputs) {
        // The flag is copied under the lock and the outputs are set without it. The mutex is not
        // recursive, so a setter that came back to a locking method would otherwise block itself.
        // An error result does not hold the outputs back; only the flag does.
        bool set = false;
        {
            std::lock_guard hold(m_lock);
            set = m_setOutputs;
        }
        if (set) setOutputs();
        return result;
    }

    // Mutable because the const readers calls() and callCount() lock it too.
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    tnResult m_answer = TN_S_OK;
    bool m_setOutputs = true;
};

}  // namespace tnComTest
