#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CSrvrParam.h"
#include "WinDirBrowse.h"
#include "tnPath.h"

class CTNMovie;

// The browser of an EDL request folder: every EDL file directly in the
// folder that reads and validates becomes a movie with one clip, of type
// "EDL" (or a plain movie, type 0, when its process parameters ask for a
// conform); an EDL that fails is moved to the server's failed-files folder
// (FAILED_FILE_LOCATION) when one is set, never replacing a file there.
class TolvernBrowse : public WinDirBrowse {
public:
    // Attempts to open a new EDL after the first.
    static constexpr int kOpenRetries = 10;

    // root ends with a backslash.
    TolvernBrowse(const wchar_t* root, const tn::Path& failedFolder);
    ~TolvernBrowse() override;

    bool InitialScan(CSrvrParam& server, std::list<CTNMovie*>* catalogued) override;
    // The movie's EDL file; a missing one counts as deleted.
    bool deleteMovie(CTNMovie* movie, int deleteFiles, const std::vector<std::wstring>& names) override;
    // The known movies whose EDL is gone go into missing: into its empty
    // (null) entries first, in order, then after them.
    int Rescan(std::list<CTNMovie*>& known, std::list<CTNMovie*>& missing) override;
    bool Initialise(CSrvrParam& server) override;
    // The EDL file of the folder read and validated into a movie of the
    // added list; false when it is locked, is no EDL or does not validate.
    bool AddMovieClip(const std::wstring& name, RecordStatus status) override;
    void DelMovieClip(const std::wstring& name) override;

    void SetFileEvent(std::shared_ptr<FileEvent> event) { m_fileEvent = std::move(event); }

    const tn::Path& failedFolder() const { return m_failedFolder; }

    // Names longer than four characters ending in "xml" (any case) are EDLs
    // to the change handler.
    static bool isEdlName(const std::wstring& name);

private:
    struct Parsed;
    // The document read and validated; its code, the movie's fields filled.
    tnResult readEdl(const std::wstring& path, const std::wstring& fileName, Parsed& parsed) const;
    void moveToFailedFolder(const std::wstring& path, const std::wstring& fileName) const;

    tn::Path m_failedFolder;
};

// The folder watcher's news for a TolvernBrowse: added and changed EDL
// files go to AddMovieClip, removed ones to DelMovieClip; the rest of the
// folder is not the browser's.
class CTolvernChangeHandler : public CPollingFileHandler {
public:
    explicit CTolvernChangeHandler(TolvernBrowse* browser) : m_browser(browser) {}

    bool FilesChanged(const std::vector<CPollingFileState>& files) override;
    // True for any EDL name, whatever the browser had of it.
    bool FilesRemoved(const std::vector<std::wstring>& names) override;

private:
    TolvernBrowse* m_browser;  // not owned
};
