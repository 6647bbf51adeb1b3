#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CHalvexEntity.h"
#include "CatalogueRecords.h"

class CTNMovie;

// One clip of a catalogue movie: for a file server, the movie's file.
class CTNMovieClip : public CHalvexEntity {
public:
    CTNMovieClip() : CHalvexEntity(kClip, 0) {}
    // Copies every field; the movie pointer stays as it was (a copied movie
    // points its copied clips at itself).
    CTNMovieClip(const CTNMovieClip& other);
    CTNMovieClip& operator=(const CTNMovieClip& other);
    ~CTNMovieClip() override = default;

    const std::wstring& GetName() const override { return m_name; }
    std::unique_ptr<std::vector<CHalvexEntity*>> GetChildren() const override;
    std::uint64_t GetParent() const override;
    std::int32_t GetStatus() const override { return static_cast<std::int32_t>(m_status); }
    CHalvexEntity* Clone() const override { return new CTNMovieClip(*this); }

    // The clip as clients are told of it: its video type number, start
    // timecode, parent movie and EDL clip id stay behind.
    ClipInfo toClipInfo() const;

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
    std::uint32_t m_errorCode = 0;
    bool m_relocatable = false;
    std::uint32_t m_relocatedWorkstation = 0;
    // A frame count.
    std::int64_t m_startTimecode = 0;
    bool m_flag = false;
};

// A catalogue movie with the clips it owns.
class CTNMovie : public CHalvexEntity {
public:
    enum MovieType : std::int32_t { kPlainFile = 0, kEdl = 1, kMxf = 2, kArchive = 3, kBundle = 4 };

    CTNMovie() : CHalvexEntity(kMovie, -1) {}
    // Copies the fields and every clip, in order, each copy owned by and
    // pointing at the new movie.
    CTNMovie(const CTNMovie& other);
    CTNMovie& operator=(const CTNMovie&) = delete;
    ~CTNMovie() override;

    const std::wstring& GetName() const override { return m_name; }
    // Also the movie id of every clip.
    void SetId(std::int32_t id) override;
    std::unique_ptr<std::vector<CHalvexEntity*>> GetChildren() const override;
    std::uint64_t GetParent() const override { return m_word; }
    // The effective status: the transfer status while the transfer says
    // nothing finer (no clips, or status 1, 12 or 18); else what the clips add
    // up to: any clip 1 gives 1; any busy clip (2, 3, 7, 8, 9) gives 3; then
    // 17, then 16; all skipped (11) gives 11; all skipped or failed (4) gives
    // 4; else the first other clip status; else the transfer status.
    std::int32_t GetStatus() const override;
    CHalvexEntity* Clone() const override { return new CTNMovie(*this); }
    virtual std::int32_t GetTransferStatus() const { return m_transferStatus; }
    virtual void SetTransferStatus(std::int32_t status) { m_transferStatus = status; }

    // Takes ownership of the clip and points it at this movie.
    void addClip(CTNMovieClip* clip);
    // Deletes every clip.
    void clearClips();
    // Replaces the video type text of the first clip; nothing without clips.
    void setFirstClipVideoTypeText(const std::wstring& text);

    // The movie type as clients show it: "EDL", "MXF", "Bundle"; an archive
    // says whose and how ("Avid Archive Full Copy"); any other the first
    // clip's video type text, or empty without clips.
    std::wstring GetTypeText() const;
    // The movie as clients are told of it, with every clip in order. The
    // status is the stored one (of the transfer), not what the clips add up
    // to; the start timecode is the first clip's.
    MovieInfo toMovieInfo() const;

    std::uint64_t m_word = 0;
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
    std::int32_t m_word1 = 0;
    std::int32_t m_word2 = 0;
    std::int64_t m_secondId = -1;
    // Archive source in the low word, archive type in the high word.
    std::uint32_t m_archiveSource = 0;
    std::uint32_t m_archiveType = 0;
};
