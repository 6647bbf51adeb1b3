#include "AviBrowse.h"

#include <cwctype>

#include "CTNMovie.h"
#include "FileInfo.h"
#include "FileSearch.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAvi.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"
#include "tnPath.h"

namespace {

// The AVI files of a batch go to the browser; the rest of the folder (WAV
// files included) is not its news.
class CAviChangeHandler : public CPollingFileHandler {
public:
    explicit CAviChangeHandler(AviBrowse* browser) : m_browser(browser) {}

    bool FilesChanged(const std::vector<CPollingFileState>& files) override {
        bool added = false;
        for (const CPollingFileState& file : files) {
            if (!AviBrowse::isAviName(file.name)) continue;
            if (m_browser->AddMovieClip(file.name, static_cast<WinDirBrowse::RecordStatus>(file.recordStatus)))
                added = true;
        }
        return added;
    }

    bool FilesRemoved(const std::vector<std::wstring>& names) override {
        bool removed = false;
        for (const std::wstring& name : names) {
            if (!AviBrowse::isAviName(name)) continue;
            m_browser->DelMovieClip(name);
            removed = true;
        }
        return removed;
    }

private:
    AviBrowse* m_browser;  // not owned
};

// A frame size of the standard within the slack of a little padding.
bool near(std::uint32_t size, std::initializer_list<std::uint32_t> standards) {
    for (std::uint32_t standard : standards) {
        if (size % standard < 100) return true;
    }
    return false;
}

// A plain name of the folder: no separator, no drive, not "." or "..".
bool plainName(const std::wstring& name) {
    return !name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos && name != L"." && name != L"..";
}

}  // namespace

AviBrowse::AviBrowse(const std::wstring& folder) : WinDirBrowse(folder, FLAT_FILE) {}

AviBrowse::~AviBrowse() {
    // The watcher and the record tests call this class's operations: they stop
    // before this part of the browser goes.
    StopTimer();
}

bool AviBrowse::isAviName(const std::wstring& name) {
    if (name.size() <= 4) return false;
    return tnUtils::Strings::ToLower(name.substr(name.size() - 3)) == L"avi";
}

bool AviBrowse::Initialise(CSrvrParam& server) {
    SetHandler(new CAviChangeHandler(this));
    return WinDirBrowse::Initialise(server);
}

bool AviBrowse::InitialScan(CSrvrParam& server, std::list<CTNMovie*>* catalogued) {
    return _initialScan(server.m_primaryLogin.strHost, catalogued);
}

void AviBrowse::SetParam(CSrvrParam& server) {
    m_param = server;
    m_attributes.Parse(server.m_serverAttributes);
}

std::uint32_t AviBrowse::videoType(const AviBrowseInfo& info, const std::wstring& fileName) {
    const std::uint32_t size = info.frameSize;
    switch (info.videoKind) {
        case 3:  // MPEG-2 I-frame: IMX 50, 40, 30
            if (near(size, {250000, 208536, 208541})) return 7;
            if (near(size, {200000, 166832, 166833})) return 6;
            if (near(size, {150000, 125120, 125125})) return 5;
            return 0;
        case 2:  // DV: 50, then 25 Mb/s
            if (near(size, {288000, 240000})) return 3;
            if (near(size, {144000, 120000})) return 2;
            if (size == 0x100000) {
                TL_WriteLog(5, tnLogModule().c_str(),
                            L"Avi file <%s> contains unexpected DV frame size - assuming DV25", fileName);
                return 2;
            }
            if (info.dvKind != 0) {
                TL_WriteLog(5, tnLogModule().c_str(),
                            L"Avi file <%s> contains unexpected DV frame size - using codec code", fileName);
                return info.dvKind;
            }
            return 0;
        case 13:
            return 11;
        default:
            return 0;
    }
}

bool AviBrowse::AddMovieClip(const std::wstring& name, RecordStatus status) {
    const tn::PathSplitter parts(m_folder + name, true);
    const std::wstring fullPath = m_folder + name;
    const std::wstring fileName = parts.fileName();

    auto movie = std::make_unique<CTNMovie>();
    movie->m_name = parts.fname();
    std::wstring rootText;
    if (m_attributes.GetValue(L"AVI_WAV_NAME_ROOT", rootText))
        movie->m_name = aviNameRoot(parts.fname(), ServerAttributes::GetAviWavNameRoot(m_attributes.ToString()));

    // A record test reports the file again once it is complete.
    if (!_checkRecordStatus(movie.get(), name, fullPath, status)) return true;

    halvex::platform::FileInfo file;
    std::error_code error;
    const auto native = halvex::platform::nativePath(tn::Path(fullPath, tn::Path::eFile), error);
    // A file gone before it could be measured is no AVI either.
    if (error || !halvex::platform::fileInfo(native, file, error) || file.size < kMinimumFileSize) {
        TL_WriteLog(3, tnLogModule().c_str(), L"No AVI Header in file %s", fullPath);
        return false;
    }

    AviBrowseInfo info{};
    {
        auto essence = std::make_shared<tnEssenceFile>(0u, -1);
        const auto avi = tnAvi::createInstance(essence);
        avi->setPath(tn::Path(fullPath, tn::Path::eFile));
        // A failed browse leaves the record zero, which matches no standard.
        avi->browse(info);
        avi->browseClose();
    }

    movie->m_volumeID = m_volumeID;
    movie->m_internalName = fileName;
    movie->m_created = static_cast<std::int64_t>(file.created);
    movie->m_duration = info.frames;
    movie->m_timecodeStandard = static_cast<std::int32_t>(info.frameRate);

    auto* clip = new CTNMovieClip;
    movie->addClip(clip);
    clip->m_movieID = movie->GetId();
    clip->m_volumeID = movie->m_volumeID;
    clip->m_internalName = fileName;
    clip->m_created = movie->m_created;
    clip->m_duration = info.frames;
    clip->m_bytesPerFrame = info.frameSize;
    clip->m_startTimecode = 0;
    clip->m_videoType = videoType(info, fileName);
    if (clip->m_videoType == 0) {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"Avi file <%s> does not match known DV or IMX standards - not added to database", fileName);
        return false;
    }
    // The file event is an event, or the host's timer, which the list cannot set.
    auto* event = status != kUndetermined ? dynamic_cast<halvex::platform::Event*>(m_fileEvent.get()) : nullptr;
    m_addedList.addMovie(movie.release(), event);
    return true;
}

void AviBrowse::DelMovieClip(const std::wstring& name) {
    const tn::PathSplitter parts(m_folder + name, true);
    auto* movie = new CTNMovie;
    movie->m_name = parts.fname();
    movie->m_internalName = parts.fileName();
    movie->SetId(-1);
    m_deletedList.addMovie(movie, nullptr);
}

bool AviBrowse::deleteMovie(CTNMovie* movie, int, const std::vector<std::wstring>&) {
    // Only the movie's own file and the WAV files its parse takes as audio
    // go: a search by the movie's name alone would take whatever file of the
    // folder begins with it.
    if (!movie || !plainName(movie->m_internalName)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Refusing to delete \"%s\" outside the volume folder",
                    movie ? movie->m_internalName : std::wstring());
        return false;
    }
    const tn::PathSplitter parts(m_folder + movie->m_internalName, true);
    const int nameRoot = ServerAttributes::GetAviWavNameRoot(m_attributes.ToString());
    const std::wstring root = aviNameRoot(parts.fname(), nameRoot);
    bool deleted = true;
    std::uint32_t error = 0;
    // An empty root would name every WAV file of the folder.
    if (!root.empty()) {
        for (const std::wstring& wav : halvex::platform::findFileNames(tn::Path::file(m_folder + root + L"*.wav"))) {
            if (!RemoveFilename(m_folder + wav, error)) deleted = false;
        }
    }
    if (!RemoveFilename(m_folder + movie->m_internalName, error)) deleted = false;
    return deleted;
}
