#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "WinDirBrowse.h"
#include "tnResult.h"

class tnComposition;

// The browser of a plain file server volume: media files of the watched
// folder become catalogue movies with one clip (growing ones first as
// recording), vanished or unparsable ones deletions; a deleted movie takes
// its essence files with it.
class GenericBrowse : public WinDirBrowse {
public:
    // An MXF file in OP-Atom form is never catalogued.
    static constexpr tnResult kAtomsNotSupported = TN_E_MXF_PATTERN_UNSUPPORTED;
    static constexpr tnResult kNotValidated = TN_E_SOURCE_VALIDATE;

    // rawDelete: the server writes raw essence, whose files are deleted by
    // base name; referenceLayout: a reference movie's essence lies in a
    // "media.dir" sub-folder.
    GenericBrowse(const std::wstring& folder, srvrBrowseTarget target, bool rawDelete, bool referenceLayout);
    ~GenericBrowse() override;

    // Replaces the file event; the former one is not closed.
    void SetFileEvent(std::shared_ptr<FileEvent> event) { m_fileEvent = std::move(event); }
    bool Initialise(CSrvrParam& server) override;
    bool InitialScan(CSrvrParam& server, std::list<CTNMovie*>* catalogued) override;
    // The folder watcher reports vanished files itself: nothing is missing.
    int Rescan(std::list<CTNMovie*>& known, std::list<CTNMovie*>& missing) override;
    bool AddMovieClip(const std::wstring& name, RecordStatus status) override;
    void DelMovieClip(const std::wstring& name) override;
    bool deleteMovie(CTNMovie* movie, int deleteFiles, const std::vector<std::wstring>& names) override;

    // One of the media extensions (compared lower-cased).
    static bool isMediaName(const std::wstring& name);
    // The parse of one file into the composition by its discovered kind.
    static tnResult parseFile(const std::wstring& path, tnComposition& composition);

    bool rawDelete() const { return m_rawDelete; }
    bool referenceLayout() const { return m_referenceLayout; }

private:
    // Deletes the movie file and, for a QuickTime movie, the essence files
    // that share its base name.
    bool deleteMovieAndEssence(const std::wstring& path, std::uint32_t& error);
    // base.* (that exact base) and base_<digits>.wav/.aiff.
    bool deleteByBaseName(const std::wstring& basePath);
    // The folder's path joined with a name; nothing for names that would leave
    // the folder (absolute, drive, host or "..").
    bool insideFolder(const std::wstring& name) const;

    bool m_rawDelete;
    bool m_referenceLayout;
};
