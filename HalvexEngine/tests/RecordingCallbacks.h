/*
 * Records callbacks for tests: the overridden methods pass their numeric arguments to note, which
 * turns them into one text line and appends it to a shared list. Tests then read a copy of that
 * list through calls or callsOf and compare whole lines. Answers go back through the return value
 * and the output parameters, and a few public settings decide some of them. One mutex guards the
 * list, so callbacks from several threads can be recorded while a test reads.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tnTransferCB.h"

// A control server's end of the engine callbacks that writes each call down as
// one line ("clipProgress 12 1 50 50 -1 -1 0 5") and answers with the result
// set for it (0 unless a test sets one).
class RecordingCallbacks : public tnTransferCB {
public:
    std::vector<std::string> calls() const {
        std::lock_guard hold(m_lock);
        return m_calls;
    }
    // The calls whose line starts with the name.
    std::vector<std::string> callsOf(const std::string& name) const {
        std::vector<std::string> found;
        // Works on the copy from calls and takes no lock here: calls locks m_lock itself, and a
        // std::mutex must not be locked twice by one thread.
        for (const auto& call : calls()) {
            // The added space keeps addMovieClip from also matching addMovieClipEx lines; the
            // equality covers a line without values.
            if (call.rfind(name + " ", 0) == 0 || call == name) found.push_back(call);
        }
        return found;
    }
    // Returned by clipProgress, isMovieCancelled and isClipCancelled, so one setting such as
    // TN_S_CANCELLED drives both the progress path and the direct questions.
    tnResult progressAnswer = 0;
    // Both ways of adding a clip draw from this counter, so ids run 1, 2, 3 across them.
    std::int32_t nextClipId = 1;
    // What addMovieClipEx answers as earlier transfers of the same material.
    MediaObjectList earlierTransfers;
    // Kept by addMovieClipEx and sendTransferStatistics (read them once the
    // transfer is over).
    std::vector<std::wstring> addedClipNames;
    std::wstring statistics;

    tnResult addMovieClip(std::int32_t movieId, std::int32_t, std::int32_t& clipId, const std::wstring&,
                          std::uint32_t duration, std::uint32_t bytesPerFrame, std::uint32_t) override {
        // Set before note runs, so the line carries the id handed out. Names stay out of the lines
        // because note takes only what std::to_string accepts.
        clipId = nextClipId++;
        return note("addMovieClip", movieId, clipId, duration, bytesPerFrame);
    }
    tnResult clipProgress(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                          std::int16_t clipPercent, std::int64_t movieSeconds, std::int64_t clipSeconds,
                          std::uint32_t rate, std::int32_t phase) override {
        note("clipProgress", movieId, clipId, moviePercent, clipPercent, movieSeconds, clipSeconds, rate, phase);
        return progressAnswer;
    }
    tnResult movieProgress(std::int32_t movieId, std::int32_t phase) override {
        return note("movieProgress", movieId, phase);
    }
    tnResult updateClipInternalName(std::int32_t movieId, std::int32_t clipId, const std::wstring&) override {
        return note("updateClipInternalName", movieId, clipId);
    }
    tnResult updateMovieInternalName(std::int32_t movieId, const std::wstring&) override {
        return note("updateMovieInternalName", movieId);
    }
    tnResult addEssenceFile(std::int32_t movieId, std::int32_t clipId, const std::wstring&,
                            const std::wstring&) override {
        return note("addEssenceFile", movieId, clipId);
    }
    tnResult movieComplete(std::int32_t movieId) override { return note("movieComplete", movieId); }
    tnResult clipComplete(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                          std::int64_t movieSeconds, bool intelligent) override {
        return note("clipComplete", movieId, clipId, moviePercent, movieSeconds, intelligent ? 1 : 0);
    }
    tnResult clipRelocatable(std::int32_t movieId, std::int32_t clipId) override {
        return note("clipRelocatable", movieId, clipId);
    }
    tnResult movieCancelled(std::int32_t movieId) override { return note("movieCancelled", movieId); }
    tnResult getServerHandles(std::int32_t serverId, std::uint32_t&) override {
        return note("getServerHandles", serverId);
    }
    tnResult revisedClipLength(std::int32_t movieId, std::int32_t clipId, std::uint32_t duration,
                               std::int32_t phase) override {
        return note("revisedClipLength", movieId, clipId, duration, phase);
    }
    tnResult transferError(std::int32_t movieId, std::int32_t clipId, bool deleting, std::int32_t code) override {
        // The cast makes a failure code print as a positive decimal: 0x80c06002 appears as
        // 2160091138, not -2134876158.
        return note("transferError", movieId, clipId, deleting ? 1 : 0, static_cast<std::uint32_t>(code));
    }
    tnResult isMovieCancelled(std::int32_t movieId) override {
        note("isMovieCancelled", movieId);
        return progressAnswer;
    }
    tnResult isClipCancelled(std::int32_t movieId, std::int32_t clipId) override {
        note("isClipCancelled", movieId, clipId);
        return progressAnswer;
    }
    // The line holds the source and target movies, the new clip, the bytes
    // per frame, the start and the duration; the clip name is kept apart.
    tnResult addMovieClipEx(std::int32_t sourceMovieId, std::int32_t targetMovieId, const std::wstring& clipName,
                            std::uint32_t bytesPerFrame, const std::wstring&, std::uint32_t& startTimecode,
                            std::uint32_t& duration, std::int32_t& clipId, MediaObjectList& found,
                            std::wstring&) override {
        clipId = nextClipId++;
        found = earlierTransfers;
        {
            // The inner block releases m_lock before note locks it again; holding it across that
            // call would lock the same mutex twice.
            std::lock_guard hold(m_lock);
            addedClipNames.push_back(clipName);
        }
        return note("addMovieClipEx", sourceMovieId, targetMovieId, clipId, bytesPerFrame, startTimecode, duration);
    }
    tnResult revisedClipVideoType(std::int32_t movieId, std::int32_t clipId, std::int32_t videoType) override {
        return note("revisedClipVideoType", movieId, clipId, videoType);
    }
    tnResult updateMediaObject(const MediaObjectEntry& entry) override {
        return note("updateMediaObject", entry.m_clipID);
    }
    tnResult getClipMediaObject(std::int32_t targetMovieId, const std::wstring&, const std::wstring&, std::int32_t&,
                                std::uint32_t&, std::uint32_t&, std::uint32_t&, MediaObjectList&,
                                std::wstring&) override {
        // Reports a failed look-up and leaves the output parameters as the caller set them.
        note("getClipMediaObject", targetMovieId);
        return TN_E_FAIL;
    }
    tnResult setNonTransferPhase(std::int32_t movieId, bool flag, std::int16_t phase) override {
        return note("setNonTransferPhase", movieId, flag ? 1 : 0, phase);
    }
    tnResult sendTransferStatistics(std::int32_t movieId, const std::wstring& statisticsJson) override {
        {
            std::lock_guard hold(m_lock);
            // Each call replaces the text, so the last statistics sent remain, whereas
            // addedClipNames grows by one per call.
            statistics = statisticsJson;
        }
        return note("sendTransferStatistics", movieId);
    }

private:
    // Appends the values left to right, each after a space: note("movieProgress", 12, 2) gives
    // "movieProgress 12 2". Callbacks without an answer of their own pass on the 0 it returns.
    template <typename... Values>
    tnResult note(const char* name, const Values&... values) {
        std::string line = name;
        ((line += " " + std::to_string(values)), ...);
        // Locked just for the append: lines sit in the order in which threads got here, which can
        // differ from the order in which the callbacks began.
        std::lock_guard hold(m_lock);
        m_calls.push_back(line);
        return 0;
    }

    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
};
