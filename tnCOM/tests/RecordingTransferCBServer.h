/*
 * Turns incoming callbacks into lines of text that a test can compare, and answers them with
 * values the test can work out in advance. A message enters through the receiver or handle(), is
 * dispatched by the base class to an override, and ends in record(), which formats the arguments,
 * stores the line and fetches the answer. Output arguments are computed from the ids and texts of
 * the request, so no setup is needed before a call. The stored lines and the answer are shared
 * between threads and are touched only under one mutex.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "StringUtilities.h"
#include "tnTransferCBServer.h"

// A callback endpoint whose operations write down what reached them, as
// "id value|value...", and answer from their arguments: the callback tests
// and the fuzz target drive it. Each operation answers the result set with
// answer() (0 at first).
namespace tnComTest {

// One answer serves all operations, including the questions isMovieCancelled and isClipCancelled,
// so a test that wants different results has to call answer() between the calls. Output arguments
// are filled in whatever the answer is.
class RecordingTransferCBServer : public tnTransferCBServer {
public:
    using tnTransferCBServer::tnTransferCBServer;
    // The receiver has to stop here and not in the base destructor: by then m_lock and m_calls
    // would be destroyed, and virtual calls would no longer reach these overrides.
    ~RecordingTransferCBServer() override { stopReceiver(); }

    // Affects calls recorded from now on; a call already recorded has taken its result.
    void answer(tnResult result) {
        std::lock_guard hold(m_lock);
        m_answer = result;
    }
    // Returns a copy made under the lock, so the caller can walk it while further callbacks are
    // still arriving.
    std::vector<std::string> calls() const {
        std::lock_guard hold(m_lock);
        return m_calls;
    }
    std::size_t callCount() const {
        std::lock_guard hold(m_lock);
        return m_calls.size();
    }
    // One message as the receiver hands it over, on the caller's thread.
    void handle(std::uint16_t methodId, tnMarshalBuffer& body) { dispatch(methodId, body); }
    // The request body the record now holds for the id, as an engine would
    // send it.
    void marshalRequest(std::uint16_t methodId, tnMarshalBuffer& body) { marshalMessage(methodId, body); }

    tnResult addMovieClip(std::int32_t movieId, std::int32_t videoType, std::int32_t& clipId,
                          const std::wstring& clipName, std::uint32_t duration, std::uint32_t bytesPerFrame,
                          std::uint32_t startTimecode) override {
        // The product is formed in 64 bits so that a large id cannot overflow a signed 32-bit
        // value; movie 42 gives clip 421.
        clipId = wrapped(std::int64_t{movieId} * 10 + 1);
        return record(400, movieId, videoType, clipName, duration, bytesPerFrame, startTimecode);
    }
    tnResult clipProgress(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                          std::int16_t clipPercent, std::int64_t first, std::int64_t second, std::uint32_t rate,
                          std::int32_t phase) override {
        return record(402, movieId, clipId, moviePercent, clipPercent, first, second, rate, phase);
    }
    tnResult movieProgress(std::int32_t movieId, std::int32_t phase) override { return record(432, movieId, phase); }
    tnResult updateClipInternalName(std::int32_t movieId, std::int32_t clipId, const std::wstring& name) override {
        return record(404, movieId, clipId, name);
    }
    tnResult updateMovieInternalName(std::int32_t movieId, const std::wstring& name) override {
        return record(406, movieId, name);
    }
    // The movie id is left out of the line, which therefore starts with the clip id, unlike the
    // other clip operations.
    tnResult addEssenceFile(std::int32_t, std::int32_t clipId, const std::wstring& name,
                            const std::wstring& workspace) override {
        return record(408, clipId, name, workspace);
    }
    tnResult movieComplete(std::int32_t movieId) override { return record(412, movieId); }
    tnResult clipComplete(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent, std::int64_t first,
                          bool intelligent) override {
        return record(414, movieId, clipId, moviePercent, first, intelligent);
    }
    tnResult clipRelocatable(std::int32_t movieId, std::int32_t clipId) override {
        return record(434, movieId, clipId);
    }
    tnResult movieCancelled(std::int32_t movieId) override { return record(430, movieId); }
    tnResult getServerHandles(std::int32_t serverId, std::uint32_t& handles) override {
        // Recorded before the assignment below, so the line shows the handles value that arrived,
        // not the one sent back.
        const tnResult result = record(416, serverId, handles);
        // The high half is the server id plus one and the low half the id itself: server 5 gives
        // 0x00060005.
        handles = (static_cast<std::uint32_t>(serverId) + 1) << 16 | static_cast<std::uint16_t>(serverId);
        return result;
    }
    tnResult revisedClipLength(std::int32_t movieId, std::int32_t clipId, std::uint32_t duration,
                               std::int32_t phase) override {
        return record(418, movieId, clipId, duration, phase);
    }
    tnResult transferError(std::int32_t movieId, std::int32_t clipId, bool deleting, std::int32_t code) override {
        return record(422, movieId, clipId, deleting, code);
    }
    tnResult isMovieCancelled(std::int32_t movieId) override { return record(424, movieId); }
    tnResult isClipCancelled(std::int32_t movieId, std::int32_t clipId) override {
        return record(438, movieId, clipId);
    }
    tnResult addMovieClipEx(std::int32_t parentMovieId, std::int32_t movieId, const std::wstring& clipName,
                            std::uint32_t bytesPerFrame, const std::wstring& sourcePath, std::uint32_t& start,
                            std::uint32_t& duration, std::int32_t& clipId, MediaObjectList& media,
                            std::wstring& internalName) override {
        // start and duration are both input and output, so they are recorded before being changed.
        // The lookup text is not among the arguments and is taken from the inherited m_lookupText.
        const tnResult result =
            record(426, parentMovieId, movieId, clipName, m_lookupText, bytesPerFrame, sourcePath, start, duration);
        start += 1;
        duration += 2;
        clipId = wrapped(std::int64_t{movieId} * 10 + 2);
        // Uses the clip id assigned just above, so that assignment has to stay first.
        media = {MediaObjectEntry{clipId, 1, 2, L"mob \u00e9"}};
        internalName = clipName + L".int";
        return result;
    }
    tnResult revisedClipVideoType(std::int32_t movieId, std::int32_t clipId, std::int32_t videoType) override {
        return record(444, movieId, clipId, videoType);
    }
    tnResult updateMediaObject(const MediaObjectEntry& entry) override {
        return record(428, entry.m_clipID, entry.m_objectType, entry.m_trackNumber, entry.m_fileName);
    }
    tnResult getClipMediaObject(std::int32_t movieId, const std::wstring& clipName, const std::wstring& lookup,
                                std::int32_t& clipId, std::uint32_t& status, std::uint32_t& start,
                                std::uint32_t& duration, MediaObjectList& media, std::wstring& internalName) override {
        // Only what the request brings is recorded; the clip id, status, media and internal name
        // are pure outputs here.
        const tnResult result = record(436, movieId, clipName, lookup, start, duration);
        clipId = wrapped(std::int64_t{movieId} * 10 + 3);
        status = 2;
        media.clear();
        internalName = lookup;
        return result;
    }
    tnResult setNonTransferPhase(std::int32_t movieId, bool flag, std::int16_t phase) override {
        return record(440, movieId, flag, phase);
    }
    tnResult sendTransferStatistics(std::int32_t movieId, const std::wstring& json) override {
        return record(446, movieId, json);
    }

private:
    // Values made from a callback's numbers wrap as 32-bit values do on the
    // wire.
    static std::int32_t wrapped(std::int64_t value) {
        // Going through the unsigned type drops the upper bits: 3000000001 becomes -1294967295.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    static std::string text(const std::wstring& value) { return tnUtils::Strings::ToUtf8(value); }
    // As a non-template this wins over the template for bool; otherwise flags would be written as
    // 1 and 0.
    static std::string text(bool value) { return value ? "true" : "false"; }
    template <typename T>
    static std::string text(const T& value) {
        return std::to_string(value);
    }

    // Builds the line outside the lock, then stores it and reads the answer in one locked step, so
    // a line and its result belong together. For example, clipRelocatable(42, 101) stores "434
    // 42|101".
    template <typename... Values>
    tnResult record(int id, const Values&... values) {
        std::string line = std::to_string(id);
        // The fold runs left to right and switches the separator after the first value, giving one
        // space after the id and bars from then on.
        const char* separator = " ";
        ((line += separator + text(values), separator = "|"), ...);
        std::lock_guard hold(m_lock);
        m_calls.push_back(line);
        return m_answer;
    }

    // Mutable because the const readers lock it too.
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    tnResult m_answer = 0;
};

}  // namespace tnComTest
