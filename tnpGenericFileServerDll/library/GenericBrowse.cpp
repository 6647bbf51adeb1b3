/*
 * Turns the files of a watched folder into catalogue entries and deletes the files behind an
 * entry. Changes reach CGenericChangeHandler, which filters them by extension and calls
 * AddMovieClip or DelMovieClip; these queue movies on m_addedList and m_deletedList. Deletion
 * starts in deleteMovie, which checks each name with insideFolder before joining it to m_folder,
 * then removes either one movie with its essence or everything sharing a base name. Names are kept
 * relative to m_folder, subfolder included.
 */
#include "GenericBrowse.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <filesystem>

#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "FileInfo.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnComposition.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnPath.h"
#include "tnTrack.h"
#include "tnVideoSamplingHelper.h"

namespace {

// Entries must be lower case and include the dot, since isMediaName compares them exactly with a
// lower-cased extension.
constexpr std::array<const wchar_t*, 11> kMediaExtensions{L".mov", L".mp4", L".264", L".avc", L".m4v", L".mxf",
                                                          L".gxf", L".m2t", L".mpg", L".hr",  L".pd"};

std::wstring lowerExtension(const std::wstring& name) {
    return tnUtils::Strings::ToLower(tn::PathSplitter(name, true).ext());
}

// A ".pd" file stands for the file named without it (clip.mxf.pd for clip.mxf).
std::wstring withoutPd(const std::wstring& path) {
    // The 3 is the length of ".pd". The test ignores case, so clip.mxf.PD is shortened as well.
    return lowerExtension(path) == L".pd" ? path.substr(0, path.size() - 3) : path;
}

// The flag chooses whether the text is read as a file or a folder path. A failed conversion is
// reported only through error, so callers must look at it before using the result.
std::filesystem::path native(const std::wstring& text, bool file, std::error_code& error) {
    return halvex::platform::nativePath(tn::Path(text, file ? tn::Path::eFile : tn::Path::eFolder), error);
}

// The changed files with a media extension become movies.
class CGenericChangeHandler : public CPollingFileHandler {
public:
    explicit CGenericChangeHandler(GenericBrowse* browser) : m_browser(browser) {}

    // Returns true if at least one file was accepted, which includes a file that is still waiting
    // for its record test.
    bool FilesChanged(const std::vector<CPollingFileState>& files) override {
        bool any = false;
        for (const CPollingFileState& file : files) {
            if (!GenericBrowse::isMediaName(file.name)) continue;
            // The status arrives as a plain value and is cast unchecked, so the numbers of the
            // polling state and of RecordStatus have to agree.
            if (m_browser->AddMovieClip(file.name, static_cast<WinDirBrowse::RecordStatus>(file.recordStatus))) {
                any = true;
            }
        }
        return any;
    }

    bool FilesRemoved(const std::vector<std::wstring>& names) override {
        bool any = false;
        for (const std::wstring& name : names) {
            if (name.empty() || !GenericBrowse::isMediaName(name)) continue;
            // The deletion is queued without checking that the file was ever catalogued.
            m_browser->DelMovieClip(name);
            any = true;
        }
        return any;
    }

private:
    GenericBrowse* m_browser;  // not owned
};

}  // namespace

GenericBrowse::GenericBrowse(const std::wstring& folder, srvrBrowseTarget target, bool rawDelete, bool referenceLayout)
    : WinDirBrowse(folder, target), m_rawDelete(rawDelete), m_referenceLayout(referenceLayout) {}

GenericBrowse::~GenericBrowse() {
    // The watcher and the record tests call this class's operations: they stop
    // before this part of the browser goes.
    StopTimer();
}

bool GenericBrowse::isMediaName(const std::wstring& name) {
    // A trailing backslash marks a folder, so one called "clip.mov\" isn't taken for a movie.
    if (!name.empty() && name.back() == L'\\') return false;
    const std::wstring extension = lowerExtension(name);
    return std::any_of(kMediaExtensions.begin(), kMediaExtensions.end(),
                       [&](const wchar_t* known) { return extension == known; });
}

bool GenericBrowse::Initialise(CSrvrParam& server) {
    // The handler is set before the base class initialises, so it is in place for whatever that
    // starts. It holds a plain pointer to this browser and must not be used after the browser is
    // gone.
    SetHandler(new CGenericChangeHandler(this));
    return WinDirBrowse::Initialise(server);
}

bool GenericBrowse::InitialScan(CSrvrParam& server, std::list<CTNMovie*>* catalogued) {
    return _initialScan(server.m_primaryLogin.strHost, catalogued);
}

// Both lists are left untouched.
int GenericBrowse::Rescan(std::list<CTNMovie*>&, std::list<CTNMovie*>&) {
    TL_WriteLog(5, tnLogModule().c_str(), L"Generic File Server Browser does require Rescan");
    return 0;
}

void GenericBrowse::DelMovieClip(const std::wstring& name) {
    // The movie is reported by the name AddMovieClip gave it: the host finds
    // it by its internal name, subfolder included.
    const tn::PathSplitter parts(name, true);
    // A fresh object that carries only names and the id -1: "sub\clip.mov" gives the name "clip"
    // and keeps the whole relative path as its internal name.
    auto* movie = new CTNMovie;
    movie->m_name = parts.fname();
    movie->m_internalName = name;
    movie->SetId(-1);
    m_deletedList.addMovie(movie, nullptr);
}

// Returns true when the movie was queued or is left to a record test, and false when the file was
// ignored or could not be parsed.
bool GenericBrowse::AddMovieClip(const std::wstring& name, RecordStatus status) {
    // A plain join: m_folder has to end with its separator.
    const std::wstring fullPath = m_folder + name;
    const tn::PathSplitter parts(name, true);
    if (!parts.fileName().empty() && parts.fileName().front() == L'.') {
        TL_WriteLog(6, tnLogModule().c_str(), L"Ignoring \"%s\" because name begins \".\" indicating it is hidden",
                    fullPath);
        return false;
    }
    halvex::platform::FileInfo info;
    std::error_code error;
    const auto nativeFile = native(fullPath, true, error);
    // The file is queried only if its path could be converted; either failure takes the branch
    // that goes on without file information.
    bool haveInfo = !error && halvex::platform::fileInfo(nativeFile, info, error);
    if (haveInfo) {
        if (info.offline)
            TL_WriteLog(7, tnLogModule().c_str(), L"\"%s\" is offline because of FILE_ATTRIBUTE_OFFLINE", fullPath);
        if (info.hidden) {
            TL_WriteLog(6, tnLogModule().c_str(), L"Ignoring \"%s\" because of FILE_ATTRIBUTE_HIDDEN", fullPath);
            return false;
        }
    } else {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"Failed to GetFileAttributesEx() on \"%s\" - proceeding with no creation date & time", fullPath);
        // Drops whatever a failed query may have left in info, so the fields copied below are the
        // defaults.
        info = halvex::platform::FileInfo{};
    }

    // The unique_ptr frees the movie on every early return and exception below; it is released
    // only when the movie goes to the added list.
    auto movie = std::make_unique<CTNMovie>();
    auto* clip = new CTNMovieClip;
    movie->addClip(clip);
    clip->m_movieID = movie->GetId();
    movie->m_movieType = CTNMovie::kPlainFile;
    movie->m_internalName = clip->m_internalName = name;
    movie->m_name = clip->m_name = parts.fname();
    movie->m_created = clip->m_created = static_cast<std::int64_t>(info.created);
    movie->m_volumeID = clip->m_volumeID = m_volumeID;
    movie->m_offline = info.offline;

    // For clip.mxf.pd the catalogue keeps the ".pd" name, while the record check and the parser
    // work on clip.mxf.
    const std::wstring parsePath = withoutPd(fullPath);
    // Offline files skip this check and, further down, the parse, so they are catalogued from
    // their name and file information alone.
    if (!movie->m_offline && !_checkRecordStatus(movie.get(), name, parsePath, status)) {
        // A record test reports the file once it is complete.
        return true;
    }
    // A file still being recorded is catalogued now without duration, start time code or video
    // type.
    if (!movie->m_recording && !movie->m_offline) {
        try {
            tnComposition composition;
            const tnResult result = parseFile(parsePath, composition);
            if (tnFailed(result)) {
                TL_WriteLog(6, tnLogModule().c_str(), L"Movie file [%s] failed during browse, removing from database",
                            name);
                // The file may have been catalogued by an earlier report, so a failed parse queues
                // a deletion and signals the file event. The exception branches below return false
                // without queuing one.
                DelMovieClip(name);
                PulseFileEvent();
                return false;
            }
            // Must come before getDuration is read for the clip and the movie.
            composition.updateDuration();
            const auto video = composition.getVideoTrackCount() ? composition.getVideoTrack(0) : nullptr;
            if (video)
                clip->m_videoType =
                    static_cast<std::uint32_t>(tnVideoSamplingHelper::codecType(video->essenceAttr().m_Sampling));
            clip->m_duration = movie->m_duration = composition.getDuration();
            const tnTimecode start = composition.getStartTimecode();
            if (start.isValid()) clip->m_startTimecode = start.toFrames();
            movie->m_timecodeStandard = start.rate();
            // If the start time code has no rate, the frame rate of the first video track is used.
            // With neither, the standard stays 0.
            if (movie->m_timecodeStandard == 0 && video) movie->m_timecodeStandard = video->essenceAttr().m_FrameRate;
        } catch (const tnException& e) {
            TL_WriteLog(4, tnLogModule().c_str(), L"Exception caught whilst parsing movie file %s for Generic Browse",
                        fullPath);
            TL_WriteLog(7, tnLogModule().c_str(), L"Exception in file: %s, line: %d, error: %s (0x%x)", e.file(),
                        e.line(), e.message(), static_cast<std::uint32_t>(e.code()));
            return false;
        } catch (...) {
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"Unexpected exception caught whilst parsing movie file %s for Generic Browse", fullPath);
            return false;
        }
    }
    // From here the list holds the movie; nothing may use the local pointer afterwards.
    m_addedList.addMovie(movie.release(), nullptr);
    return true;
}

// Accepts only names that stay below m_folder when appended to it: "sub\clip.mov" passes, while
// "..\clip.mov", "C:clip.mov" and "\\host\share\clip.mov" do not. An empty name is refused because
// the join would give the folder itself.
bool GenericBrowse::insideFolder(const std::wstring& name) const {
    if (name.empty()) return false;
    // A colon is refused at any position, not just after a drive letter.
    if (name.front() == L'\\' || name.front() == L'/' || name.find(L':') != std::wstring::npos) return false;
    const tn::PathSplitter parts(name, true);
    if (!parts.host().empty() || !parts.drv().empty()) return false;
    for (const std::wstring& folder : parts.folders()) {
        // Only a whole component equal to ".." is refused, so a folder called "a..b" is still
        // allowed.
        if (folder == L"..") return false;
    }
    // The last component isn't among the folders, so it needs its own test.
    return parts.fileName() != L".." && parts.fileName() != L".";
}

bool GenericBrowse::deleteMovie(CTNMovie* movie, int deleteFiles, const std::vector<std::wstring>&) {
    // Tested before the null check: when no files are to be deleted the call succeeds even without
    // a movie.
    if (deleteFiles == 0) return true;
    if (!movie) return false;
    if (movie->m_movieType != CTNMovie::kEdl) {
        if (!insideFolder(movie->m_internalName)) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Refusing to delete \"%s\" outside the volume folder",
                        movie->m_internalName);
            return false;
        }
        const std::wstring path = m_folder + movie->m_internalName;
        // For clip.mov the base is "clip", so clip.* and numbered audio files such as clip_1.wav
        // go together.
        if (m_rawDelete) return deleteByBaseName(tn::PathSplitter(path, true).pathNoExt());
        std::uint32_t error = 0;
        return deleteMovieAndEssence(path, error);
    }
    // An edit list is deleted clip by clip. The first refusal or failure ends the loop with false,
    // and clips handled before it stay deleted.
    for (CTNMovieClip* clip : movie->m_clips) {
        std::wstring clipName = clip->m_internalName;
        // A single clip without a name can only mean the movie itself. Among several clips a
        // nameless one is ambiguous and is skipped.
        if (clipName.empty() && movie->m_clips.size() == 1) clipName = movie->m_internalName;
        if (clipName.empty()) continue;
        if (!insideFolder(clipName)) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Refusing to delete \"%s\" outside the volume folder", clipName);
            return false;
        }
        const std::wstring path = m_folder + clipName;
        bool deleted = false;
        if (m_rawDelete) {
            deleted = deleteByBaseName(tn::PathSplitter(path, true).pathNoExt());
        } else {
            clip->m_internalName = path;
            std::uint32_t error = 0;
            deleted = deleteMovieAndEssence(path, error);
        }
        if (!deleted) return false;
    }
    return true;
}

bool GenericBrowse::deleteMovieAndEssence(const std::wstring& path, std::uint32_t& error) {
    const tn::PathSplitter parts(path, true);
    // A path without a file name leaves nothing to delete and counts as success.
    if (parts.fileName().empty()) return true;
    if (tnUtils::Strings::ToLower(parts.ext()) == L".mov") {
        // A reference movie's essence files share its base name.
        const std::wstring essenceFolder = parts.folder() + (m_referenceLayout ? L"media.dir\\" : L"");
        // With the reference layout, vol\clip.mov leads to vol\media.dir\clip.*. The result is not
        // checked, so trouble with the essence doesn't keep the movie file from being removed; the
        // return value speaks for the movie file alone.
        deleteByBaseName(essenceFolder + parts.fname());
    }
    return RemoveFilename(path, error);
}

bool GenericBrowse::deleteByBaseName(const std::wstring& basePath) {
    const tn::PathSplitter parts(basePath, true);
    // basePath has already lost its extension, so the whole last component is the base:
    // clip.v2.mov arrives as "clip.v2" and must not be cut again to "clip".
    const std::wstring base = parts.fileName();
    const std::wstring folder = parts.folder();
    std::error_code error;
    const auto nativeFolder = native(folder, false, error);
    if (error) return false;
    std::vector<std::wstring> names;
    // The names are collected first so that no file is deleted while the folder is being iterated.
    // An iteration error ends the loop, and the names found so far are still processed.
    for (std::filesystem::directory_iterator it(nativeFolder, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from error, because a failed kind check on one entry would otherwise end the
        // whole loop.
        std::error_code kindError;
        if (it->is_directory(kindError)) continue;
        names.push_back(tnUtils::Strings::ToWide(it->path().filename().string()));
    }
    // Gives a fixed deletion order, whatever order the file system lists the names in.
    std::sort(names.begin(), names.end());
    const auto stem = [](const std::wstring& name) {
        const auto dot = name.rfind(L'.');
        // Only the last extension is cut: clip.v2.mov gives "clip.v2", and a name without a dot
        // stays whole.
        return dot == std::wstring::npos ? name : name.substr(0, dot);
    };
    // The per-channel audio files of raw essence: base_<number>.wav or .aiff.
    const auto channelFile = [&](const std::wstring& name) {
        const std::wstring extension = lowerExtension(name);
        if (extension != L".wav" && extension != L".aiff") return false;
        const std::wstring prefix = base + L"_";
        const std::wstring s = stem(name);
        // The size test also refuses "clip_.wav", where no digits follow the prefix and all_of
        // over an empty range would return true.
        if (s.size() <= prefix.size() || s.compare(0, prefix.size(), prefix) != 0) return false;
        return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(prefix.size()), s.end(),
                           [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    };
    for (const std::wstring& name : names) {
        // An exact, case-sensitive match: for "clip" this takes clip.mov and clip.wav but neither
        // clip2.mov nor clip_1.wav.
        if (stem(name) != base) continue;
        std::uint32_t code = 0;
        if (!RemoveFilename(folder + name, code)) return false;
    }
    // Channel files go only after every base file was removed; a failure above returns before
    // reaching them. Finding no match at all still ends in true.
    for (const std::wstring& name : names) {
        if (!channelFile(name)) continue;
        std::uint32_t code = 0;
        if (!RemoveFilename(folder + name, code)) return false;
    }
    return true;
}
