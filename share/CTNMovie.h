#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CHalvexEntity.h"
#include "CatalogueRecords.h"
#include "PhaseProgress.h"

class CTNMovie;

// One clip of a catalogue movie: for a file server, the movie's file.
class CTNMovieClip : public CHalvexEntity {
public:
    CTNMovieClip() : CHalvexEntity(kClip, 0) {}
    // A clip as the control server describes it; no movie yet.
    explicit CTNMovieClip(const ClipInfo& info);
    // Copies every field; the movie pointer stays as it was (a copied movie
    // points its copied clips at itself). A copy is shown in no tree.
    CTNMovieClip(const CTNMovieClip& other);
    // Every field but the id and the rows the clip is shown in.
    CTNMovieClip& operator=(const CTNMovieClip& other);
    ~CTNMovieClip() override;

    const std::wstring& GetName() const override { return m_name; }
    std::unique_ptr<std::vector<CHalvexEntity*>> GetChildren() const override;
    // Its movie.
    CHalvexEntity* GetParent() const override;
    std::int32_t GetStatus() const override { return static_cast<std::int32_t>(m_status); }
    CHalvexEntity* Clone() const override { return new CTNMovieClip(*this); }
    // The movie's server.
    CServer* GetServer() const override;

    // The clip as clients are told of it: its video type number, start
    // timecode, parent movie and EDL clip id stay behind.
    ClipInfo toClipInfo() const;
    // The fields that differ from another clip's: what a redraw would change.
    bool sameFieldsAs(const CTNMovieClip& other) const;
    void setNotice(std::int32_t value, std::int64_t figure) {
        m_noticeValue = value;
        m_noticeFigure = figure;
    }

    CTNMovie* m_movie = nullptr;  // not owned
    std::int32_t m_parentMovieID = 0;
    std::int32_t m_movieID = 0;
    std::int32_t m_volumeID = 0;
    std::wstring m_name;
    // The file name as found.
    std::wstring m_internalName;
    std::wstring m_edlClipID;
    // Windows file time of the file's creation.
    std::int64_t m_created = 0;
    // Frames.
    std::int64_t m_duration = 0;
    std::uint32_t m_bytesPerFrame = 0;
    // The numeric codec type of the video.
    std::uint32_t m_videoType = 0;
    std::wstring m_videoTypeName;
    std::uint32_t m_status = 0;
    // A result code; negative: the clip failed.
    std::uint32_t m_errorCode = 0;
    bool m_relocatable = false;
    std::uint32_t m_relocatedWorkstation = 0;
    // A frame count.
    std::int64_t m_startTimecode = 0;
    bool m_flag = false;
    // A pair the desktop client sets together and only keeps.
    std::int32_t m_noticeValue = 0;
    std::int64_t m_noticeFigure = -1;
};

// A catalogue movie with the clips it owns. Browsers and the control server
// make movies of kind 2; the desktop client also makes movies of its own,
// of kind 3 (placeholders), and shows them in its trees with a phase-weighted
// progress and the time of their last change.
class CTNMovie : public CHalvexEntity {
public:
    enum MovieType : std::int32_t { kPlainFile = 0, kEdl = 1, kMxf = 2, kArchive = 3, kBundle = 4 };

    CTNMovie() : CTNMovie(kMovie) {}
    // Of that kind, id -1, no clips, the last change now.
    explicit CTNMovie(Kind kind);
    // Kind 2: the record's fields and one clip per clip record, in order;
    // the first clip takes the record's start timecode. The last change is
    // the record's creation time; its type text is not kept.
    explicit CTNMovie(const MovieInfo& info);
    // Copies the fields and every clip, in order, each copy owned by and
    // pointing at the new movie. A copy is shown in no tree.
    CTNMovie(const CTNMovie& other);
    CTNMovie& operator=(const CTNMovie&) = delete;
    // Deletes the clips (each leaves its trees), then leaves its own trees.
    ~CTNMovie() override;

    const std::wstring& GetName() const override { return m_name; }
    // Also the movie id of every clip.
    void SetId(std::int32_t id) override;
    std::unique_ptr<std::vector<CHalvexEntity*>> GetChildren() const override;
    // Its volume, once a host put it in one.
    CHalvexEntity* GetParent() const override { return m_parent; }
    // The effective status: the transfer status while the transfer says
    // nothing finer (no clips, or status 1, 12 or 18); else what the clips add
    // up to: any clip 1 gives 1; any busy clip (2, 3, 7, 8, 9) gives 3; then
    // 17, then 16; all skipped (11) gives 11; all skipped or failed (4) gives
    // 4; else the first other clip status; else the transfer status.
    std::int32_t GetStatus() const override;
    CHalvexEntity* Clone() const override { return new CTNMovie(*this); }
    // The volume's server.
    CServer* GetServer() const override;
    virtual std::int32_t GetTransferStatus() const { return m_transferStatus; }
    virtual void SetTransferStatus(std::int32_t status) { m_transferStatus = status; }
    // The stored status as the desktop client names it: the transfer status.
    virtual std::int32_t GetStoredStatus() const { return GetTransferStatus(); }
    virtual void SetStatus(std::int32_t status) { SetTransferStatus(status); }

    // Takes ownership of the clip and points it at this movie.
    void addClip(CTNMovieClip* clip);
    // As addClip, and the clip takes this movie's id.
    void AddClip(CTNMovieClip* clip);
    // Deletes every clip.
    void clearClips();
    // Replaces the video type text of the first clip; nothing without clips.
    void setFirstClipVideoTypeText(const std::wstring& text);

    // Merges a newer copy of the same movie into this one: the server's
    // fields, the clips (MergeClips), and the name (shown anew in the trees).
    // Movie type, timecode standard, stored status and error code are taken
    // only where this movie has none yet, the workstation likewise.
    void UpdateFrom(const CTNMovie& other);
    // Clips matched by id take the incoming fields and keep their rows (a
    // changed one is redrawn); new ones are appended as copies (shown under
    // the movie's rows when it is a bundle); clips the list lacks leave their
    // trees and are deleted. Every clip keeps pointing at this movie, by
    // address and by id.
    void MergeClips(const std::vector<CTNMovieClip*>& clips);

    // The movie type as clients show it: "EDL", "MXF", "Bundle"; an archive
    // says whose and how ("Avid Archive Full Copy"); any other the first
    // clip's video type text, or empty without clips.
    std::wstring GetTypeText() const;
    // The movie as clients are told of it, with every clip in order. The
    // status is the stored one (of the transfer), not what the clips add up
    // to; the start timecode is the first clip's.
    MovieInfo toMovieInfo() const;

    // The last change becomes now (UTC, as a Windows file time).
    void Touch();
    // A stage of that share of the bar runs before (after) the transfer.
    // Each replaces the weights the other set; neither clears the other's flag.
    void SetPreStage(std::int32_t percent);
    void SetPostStage(std::int32_t percent);
    // The movie progress notice: the current phase's value.
    void SetStageProgress(std::int32_t percent);
    // What the bar shows, moving the phases on by the transfer's own progress
    // (m_progress). Throws std::out_of_range when the phase is outside the
    // phases.
    std::uint32_t GetOverallProgress();

    // The volume that holds the movie (not owned); set by the host.
    CHalvexEntity* m_parent = nullptr;
    std::int32_t m_volumeID = 0;
    // The file name without folder and extension.
    std::wstring m_name;
    // The name the browser found (folder-relative, with extension).
    std::wstring m_internalName;
    std::wstring m_workstation;
    // Windows file time of the file's creation.
    std::int64_t m_created = 0;
    // Frames.
    std::int64_t m_duration = 0;
    bool m_recording = false;
    bool m_offline = false;
    std::int32_t m_validationStatus = 0;
    std::int32_t m_movieType = kPlainFile;
    // The frame-rate code of the start timecode.
    std::int32_t m_timecodeStandard = 0;
    std::int32_t m_rank = 0;
    // Owned.
    std::vector<CTNMovieClip*> m_clips;
    std::int32_t m_transferStatus = 0;
    // The result code of a failure.
    std::int32_t m_errorCode = 0;
    // The transfer's percentage, as last reported with a clip-complete notice.
    std::int32_t m_progress = 0;
    // A figure of the clip-complete notice the desktop client keeps.
    std::int64_t m_secondId = -1;
    // Archive source in the low word, archive type in the high word.
    std::uint32_t m_archiveSource = 0;
    std::uint32_t m_archiveType = 0;
    PhaseProgress m_phaseProgress;
    bool m_preStage = false;
    bool m_postStage = false;
    // Windows file time of the last change the desktop client made.
    std::int64_t m_lastChange = 0;

private:
    // The transfer is the current phase: the first, or the second after a
    // stage before it.
    bool transferPhaseIsCurrent() const;
};

// A movie of kind 3 that stands in a volume for a movie the server has no
// record of (yet, or any more): a transfer just started, or a failed movie
// the server dropped. Its stored status is only ever 1 (failed) or 2 (pending).
class CMoviePlaceholder : public CTNMovie {
public:
    // Pending.
    CMoviePlaceholder();
    // The movie's type, id, name, workstation and last change, its status
    // when failed or pending (else 0), and the error code of its first failed
    // clip or else its own. No clips.
    explicit CMoviePlaceholder(const CTNMovie& movie);
    CMoviePlaceholder(const CMoviePlaceholder& other) = default;

    CHalvexEntity* Clone() const override { return new CMoviePlaceholder(*this); }
    // Takes only 1 and 2.
    void SetTransferStatus(std::int32_t status) override;
};
