/*
 * Finds which configured server and volume holds an asset's media files and fills a source record
 * for reading them. LocateEssence passes the media files one by one to LocateEssenceServer, which
 * makes a back end per volume, asks them in order and stops at the first that accepts. Accepting
 * may replace the path with the one found, and that path goes into the record's file list. If no
 * back end accepts, the file's extension picks a default type. The back end of the last file then
 * supplies logins, path and attributes through fillSrvrParam.
 */
#include "LocateEssence.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "FileSearch.h"
#include "NativePath.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "tnAssetItem.h"
#include "tnEDLParseSupport.h"
#include "tnEPIReader.h"
#include "tnException.h"

namespace {

using tnUtils::Strings::ToLower;
using tnUtils::Strings::ToUpper;

constexpr std::size_t kAttributeFieldChars = 1024;
// The wrapper of raw essence files.
constexpr std::uint32_t kRawEssenceWrapper = 0x10000;
const wchar_t* const kSlashes = L"\\/";
const wchar_t* const kNexioSubUserKey = L"NEXIO_SUB_USER";
const wchar_t* const kNexioSubUserPasswordKey = L"NEXIO_SUB_USER_PASSWORD";
const wchar_t* const kNexioDefaultSubUser = L"sub-user";

std::wstring trimmed(const std::wstring& text, const wchar_t* characters) {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::wstring::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

bool beginsWith(const std::wstring& text, const std::wstring& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The path's normal form with its "." and ".." folded away; none when a ".."
// climbs above the path's root (a relative path: above its start).
std::optional<std::wstring> foldedText(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    std::vector<std::wstring> kept;
    // Takes one folder name and fails when ".." finds nothing left to remove. The folders a, b,
    // .., c leave a and c, while a leading ".." stops the folding.
    auto step = [&kept](const std::wstring& name) {
        if (name == L".") return true;
        if (name != L"..") {
            kept.push_back(name);
            return true;
        }
        if (kept.empty()) return false;
        kept.pop_back();
        return true;
    };
    for (const std::wstring& folder : parts.folders()) {
        if (!step(folder)) return std::nullopt;
    }
    std::wstring last = parts.fileName();
    // Dots in last place are a folder step and not a file name, so they are applied like the
    // others and the name is cleared; the text then ends with a folder or the root.
    if (last == L"." || last == L"..") {
        if (!step(last)) return std::nullopt;
        last.clear();
    }
    std::wstring text = parts.root();
    for (const std::wstring& folder : kept) text += folder + L"\\";
    return text + last;
}

bool holdsWildcard(const std::wstring& name) { return name.find_first_of(L"*?") != std::wstring::npos; }

// The names of the files the pattern finds; with dropXml, none ending ".xml":
// an EDL's own sidecars lie beside its media and are never its essence.
std::vector<std::wstring> search(const std::wstring& pattern, bool dropXml) {
    std::vector<std::wstring> names = halvex::platform::findFileNames(tn::Path::file(pattern));
    if (!dropXml) return names;
    std::vector<std::wstring> kept;
    for (const std::wstring& name : names) {
        // Compared in lower case, so clip.XML is dropped as well.
        if (ToLower(tn::PathSplitter(name, true).ext()) != L".xml") kept.push_back(name);
    }
    return kept;
}

// The first folder of a path's directory and a backslash, for a path with a
// host and a directory; otherwise empty.
std::wstring firstFolder(const tn::PathSplitter& parts) {
    if (parts.host().empty() || parts.folders().empty()) return {};
    return parts.folders().front() + L"\\";
}

// The directory as a folder text with its leading backslash (\share\media\),
// a single backslash for none.
std::wstring directoryOf(const std::wstring& root) { return L"\\" + tn::Path::folder(root).components().dir(); }

// What an archive's own reader is asked whether it holds: the server's
// logins, types and wrapper, the volume's attributes, the folder and file.
SrvrParam movieRecord(const TNServer& server, const TNVolume& volume, const std::wstring& path,
                      const std::wstring& file) {
    SrvrParam movie;
    movie.PrimaryCredentials = server.PrimaryCredentials;
    movie.TransferCredentials = server.TransferCredentials;
    movie.serverNameType = server.strManufacturer;
    movie.essenceHandlerNameType = server.strEssenceHandlerManufacturer;
    movie.path = path;
    movie.volumeAttributes = volume.attributes;
    movie.file = file;
    movie.videoWrapper = server.m_videoWrapper;
    return movie;
}

}  // namespace

// Judges the path's text alone; neither a server root nor the file system is consulted.
bool climbsAboveItsRoot(const tn::Path& path) { return !foldedText(path); }

// ---------------------------------------------------------------- EdlEssenceSrvr

EdlEssenceSrvr::EdlEssenceSrvr(const std::wstring& root, const TNServer& server) : m_root(root), m_server(server) {}

EdlEssenceSrvr::EdlEssenceSrvr(const TNServer& server, const TNVolume& volume)
    : m_root(rootOf(server, volume)), m_server(server), m_volume(volume) {}

// Has no root and no volume; it serves to carry a type name into the record through fillSrvrParam.
std::shared_ptr<EdlEssenceSrvr> EdlEssenceSrvr::defaultFor(const std::wstring& typeName) {
    TNServer server;
    server.strManufacturer = typeName;
    return std::make_shared<EdlEssenceSrvr>(std::wstring(), server);
}

std::wstring EdlEssenceSrvr::rootOf(const TNServer& server, const TNVolume& volume) {
    const std::wstring& host = server.TransferCredentials.strHost;
    // A port is cut off: "filer:21" gives "filer", and without a colon the whole host is kept. The
    // added backslash makes the root end as a folder, which liesWithin needs for its comparison.
    return tn::Path::folder(host.substr(0, host.find(L':')), volume.strRootPath + L"\\").str();
}

bool EdlEssenceSrvr::liesWithin(const tn::Path& path, const std::wstring& root) {
    const std::optional<std::wstring> folded = foldedText(path);
    const tn::Path rootPath(root, tn::Path::eAuto);
    const std::optional<std::wstring> foldedRoot = foldedText(rootPath);
    if (!folded || !foldedRoot) return false;
    // Hosts and drives are named in any case; the folders below them are
    // this platform's, whose names differ by case.
    const std::size_t rootChars = rootPath.components().root().size();
    if (folded->size() < rootChars ||
        ToLower(folded->substr(0, rootChars)) != ToLower(foldedRoot->substr(0, rootChars)))
        return false;
    return beginsWith(folded->substr(rootChars), foldedRoot->substr(rootChars));
}

// An absolute path is checked against the root alone, not looked up on disk, and stays as given. A
// relative one is placed below the root and searched for, and file becomes the path found.
bool EdlEssenceSrvr::locate(tn::Path& file) {
    if (file.isAbsolute()) return liesWithin(file, m_root);
    tn::Path candidate = tn::Path::folder(m_root);
    candidate += file;
    const tn::Path asFile = tn::Path::file(candidate.str());
    // Tested after joining, because a relative name with ".." may lead out of the root, and before
    // findFile, so that no folder outside is searched.
    if (!liesWithin(asFile, m_root)) return false;
    return findFile(asFile, file);
}

bool EdlEssenceSrvr::findFile(const tn::Path& candidate, tn::Path& out) const {
    const tn::PathSplitter& parts = candidate.components();
    edlLog(6, L"Locate Essence: Searching \"%s\"", parts.folder());
    // A name with a wildcard anywhere, or a name that is only dots, names no
    // one file of one folder.
    if (parts.fname().empty() || holdsWildcard(parts.fullPath()) ||
        parts.fileName().find_first_not_of(L'.') == std::wstring::npos) {
        return false;
    }
    // The search finds a folder named in another case too; here that would
    // be another folder, and the path found would not open.
    std::error_code error;
    const std::filesystem::path folder = halvex::platform::nativePath(tn::Path::folder(parts.folder()), error);
    // The overload with an error code reports a missing or unreadable folder as false instead of
    // throwing.
    if (error || !std::filesystem::is_directory(folder, error)) return false;
    // Three tries, from strict to loose: for clip.mov they are clip.mov, then clip.mov.*, then
    // clip.*, so media with an added or different extension is still found. The exact try keeps
    // .xml names, so a file that is itself asked for as .xml can be found.
    std::vector<std::wstring> names = search(parts.fullPath(), false);
    if (names.empty()) names = search(parts.fullPath() + L".*", true);
    if (names.empty()) names = search(parts.pathNoExt() + L".*", true);
    if (names.empty()) return false;
    // The first name stands unless one has exactly the requested fname(); the search order thus
    // decides between several that fit, or when none does.
    std::wstring chosen = names.front();
    for (const std::wstring& name : names) {
        if (tn::PathSplitter(name, true).fname() == parts.fname()) {
            chosen = name;
            break;
        }
    }
    out = tn::Path::file(parts.folder() + chosen);
    edlLog(6, L"Locate Essence: Found \"%s\"", out.str());
    return true;
}

// The kinds that override this call it first and then replace single fields, so a field added here
// reaches them as well.
void EdlEssenceSrvr::fillSrvrParam(SrvrParam& params) {
    params.serverNameType = m_server.strManufacturer;
    params.essenceHandlerNameType = m_server.strEssenceHandlerManufacturer;
    params.TransferCredentials = m_server.TransferCredentials;
    params.volumeAttributes = m_volume.attributes;
    params.videoWrapper = m_server.m_videoWrapper;
    // Just the directory part of the root goes here; the host travels in TransferCredentials.
    params.path = directoryOf(m_root);
    params.m_ArchiveDriverHostname = m_server.m_ArchiveDriverHostname;
    params.m_archiveFileSystemName = m_server.m_archiveFileSystemName;
}

std::shared_ptr<tnEPIReader> EdlEssenceSrvr::loadReader(tnPluginLibraryCache& cache, const TNServer& server) {
    return std::shared_ptr<tnEPIReader>(cache.reader(tnPluginLibraryCache::libraryName(server.strManufacturer)));
}

// ---------------------------------------------------------------- the kinds

bool EdlEssenceSrvrNexio::locate(tn::Path& file) {
    // A bare clip name has no folder to check and is accepted without a search, so the first back
    // end of this kind that is asked takes it.
    if (file.components().folder().empty()) return true;
    return EdlEssenceSrvr::locate(file);
}

// The base call has to come first, since it sets the path and login that are replaced here. User
// and password come from the server's attributes instead of its transfer login; the user has a
// default, the password has none.
void EdlEssenceSrvrNexio::fillSrvrParam(SrvrParam& params) {
    EdlEssenceSrvr::fillSrvrParam(params);
    params.transportType = TRANSPORT_FTP;
    params.path = L"\\";
    params.TransferCredentials.strHost = server().TransferCredentials.strHost;
    const std::wstring& attributes = server().m_serverAttributes;
    const std::wstring user = ServerAttributes::GetStringValue(attributes, kNexioSubUserKey);
    params.TransferCredentials.strUser = user.empty() ? kNexioDefaultSubUser : user;
    params.TransferCredentials.strPass = ServerAttributes::GetStringValue(attributes, kNexioSubUserPasswordKey);
}

// Asks neither archive nor disk: a path whose ".." steps stay below its start is accepted, and
// back ends later in the list are not asked about it.
bool EdlEssenceSrvrGreywellEssenceArchive::locate(tn::Path& file) { return !climbsAboveItsRoot(file); }

bool EdlEssenceSrvrGenericEssenceArchive::locate(tn::Path& file) {
    // The usual search below the root comes first. If it fails, file is unchanged, and the second
    // try places its directory and name below the archive's host instead.
    if (EdlEssenceSrvr::locate(file)) return true;
    const tn::PathSplitter archive = tn::Path::folder(root()).components();
    const tn::PathSplitter& parts = file.components();
    std::wstring archiveRoot = archive.host();
    // For a path with a drive, the archive's first folder takes the drive's place: with the
    // archive at \\arc\store\media\, D:\clips\a.mov is looked for as clips\a.mov below
    // \\arc\store\.
    if (!parts.drv().empty()) archiveRoot += firstFolder(archive);
    // Without a host the archive path would name the top of whatever drive
    // or file system the engine runs on, not the archive.
    if (archiveRoot.empty()) return false;
    tn::PathCreator built(archiveRoot);
    built.append(parts.dir());
    built.append(parts.fileName());
    const tn::Path candidate = tn::Path::file(built.get());
    // The file's own directory was appended unchecked and may hold "..", so the joined path is
    // tested before the search.
    if (!liesWithin(candidate, archiveRoot)) return false;
    return findFile(candidate, file);
}

// The reader is loaded through m_cache, so m_cache must be constructed before m_reader; the
// initialiser order written here does not decide that, the declarations do.
EdlEssenceSrvrDIVA::EdlEssenceSrvrDIVA(const TNServer& server, const TNVolume& volume)
    : EdlEssenceSrvr(server, volume), m_reader(loadReader(m_cache, server)) {}

bool EdlEssenceSrvrDIVA::locate(tn::Path& file) {
    if (!m_reader || climbsAboveItsRoot(file)) return false;
    // The archive is asked for fname() under the volume's root path, so the file's own folders
    // count for nothing beyond the climb test. The path itself is left as it was.
    SrvrParam movie = movieRecord(server(), volume(), volume().strRootPath, file.components().fname());
    return tnSucceeded(m_reader->validateMovie(movie));
}

EdlEssenceSrvrS3Cloud::EdlEssenceSrvrS3Cloud(const TNServer& server, const TNVolume& volume)
    : EdlEssenceSrvr(server, volume), m_reader(loadReader(m_cache, server)) {}

bool EdlEssenceSrvrS3Cloud::locate(tn::Path& file) {
    if (!m_reader) return false;
    const tn::PathSplitter& parts = file.components();
    const std::wstring& host = server().PrimaryCredentials.strHost;
    std::wstring candidateText;
    // A relative name lies in the bucket; a path naming the host may name
    // another bucket of it (logged), never climb above the host.
    std::wstring within = L"\\\\" + host + L"\\";
    if (!parts.host().empty()) {
        // Compared as written, case included, unlike the host comparison inside liesWithin.
        if (trimmed(parts.host(), kSlashes) != host) return false;
        const std::wstring bucket = trimmed(volume().strRootPath, kSlashes);
        if (!beginsWith(trimmed(parts.dir(), kSlashes), bucket))
            edlLog(5, L"Supplied bucket [%s] does not match configured bucket [%s]", parts.dir(), bucket);
        candidateText = file.str();
    } else {
        tn::PathCreator built(L"\\\\" + host + L"\\");
        const std::wstring rootDirectory = tn::Path::folder(volume().strRootPath + L"\\").components().dir();
        // A name that already starts with the bucket's directory does not get it twice: with the
        // bucket media, \media\a.mov is used as it is, while a.mov gets media put in front.
        if (!beginsWith(parts.dir(), rootDirectory)) built.append(volume().strRootPath);
        built.append(file.str());
        candidateText = built.get();
        within += rootDirectory;
    }
    const tn::Path candidate(candidateText, tn::Path::eAuto);
    // Settled before the reader is asked, so a path that leaves its allowed range never reaches
    // the cloud.
    if (!liesWithin(candidate, within)) return false;

    SrvrParam movie = movieRecord(server(), volume(), candidate.components().dir(), candidate.components().fileName());
    movie.serverAttributes = server().m_serverAttributes;
    if (tnFailed(m_reader->validateMovie(movie))) return false;
    // Replaced after the reader has confirmed the file, so the caller goes on with the full path
    // and not the name it passed in.
    file = candidate;
    return true;
}

void EdlEssenceSrvrS3Cloud::fillSrvrParam(SrvrParam& params) {
    EdlEssenceSrvr::fillSrvrParam(params);
    // Copied field by field: the primary login gets the transfer host, user and password, and
    // anything else in PrimaryCredentials keeps its value.
    params.PrimaryCredentials.strHost = server().TransferCredentials.strHost;
    params.PrimaryCredentials.strUser = server().TransferCredentials.strUser;
    params.PrimaryCredentials.strPass = server().TransferCredentials.strPass;
}

// ---------------------------------------------------------------- the locator

std::shared_ptr<EdlEssenceSrvr> CreateEdlEssenceSrvr(const TNServer& server, const TNVolume& volume) {
    // Upper case makes the type match however it is written in the configuration; a type not
    // listed below gets the plain back end.
    const std::wstring type = ToUpper(server.strManufacturer);
    if (type == L"DIVA") return std::make_shared<EdlEssenceSrvrDIVA>(server, volume);
    if (type == L"S3CLOUD") return std::make_shared<EdlEssenceSrvrS3Cloud>(server, volume);
    // The kinds from here on receive the root text alone, so their volume() stays a default one.
    // The two above take the volume itself, because they pass its root path and attributes to
    // their reader.
    const std::wstring root = EdlEssenceSrvr::rootOf(server, volume);
    if (type == L"LEITCH") return std::make_shared<EdlEssenceSrvrNexio>(root, server);
    if (type == L"GENERICESSENCEARCHIVE") {
        if (ServerAttributes::Contains(server.m_serverAttributes, ServerAttributes::Keys::KXR_GREYWELL_ESSENCE_SRVR))
            return std::make_shared<EdlEssenceSrvrGreywellEssenceArchive>(root, server);
        return std::make_shared<EdlEssenceSrvrGenericEssenceArchive>(root, server);
    }
    return std::make_shared<EdlEssenceSrvr>(root, server);
}

// Appends in volume order without clearing the list. A server without volumes adds nothing and is
// therefore never asked.
void CreateEdlEssenceSrvrs(const TNServer& server, EdlEssenceSrvrList& backEnds) {
    for (const TNVolume& volume : server.volumeDeque) backEnds.push_back(CreateEdlEssenceSrvr(server, volume));
}

// Returns TN_S_OK on every path, even when no server holds the file, so success does not mean that
// the file exists. What was chosen shows in out.
tnResult LocateEssenceServer(SrvrParam& params, tn::Path& file, std::shared_ptr<EdlEssenceSrvr>& out) {
    out = EdlEssenceSrvr::defaultFor(L"");
    edlLog(6, L"Locate Essence: Searching %d servers", static_cast<std::int32_t>(params.m_EssenceSrvrs.size()));
    for (const TNServer& server : params.m_EssenceSrvrs) {
        EdlEssenceSrvrList backEnds;
        CreateEdlEssenceSrvrs(server, backEnds);
        edlLog(6, L"    Searching %d volumes", static_cast<std::int32_t>(backEnds.size()));
        for (const auto& backEnd : backEnds) {
            // A back end that declines leaves file as it was, so the next one is asked about the
            // same path. The one that accepts outlives the local list because out shares its
            // ownership.
            if (backEnd->locate(file)) {
                out = backEnd;
                return TN_S_OK;
            }
        }
    }
    const std::wstring extension = ToLower(file.components().ext());
    if (extension == L".avi") {
        // Extensions count in any case, so CLIP.AVI comes here too. An .aaf file needs an absolute
        // path for its own type; a relative one falls through to the general file server.
        out = EdlEssenceSrvr::defaultFor(L"AVI");
    } else if (extension == L".aaf" && file.isAbsolute()) {
        out = EdlEssenceSrvr::defaultFor(L"Avid");
    } else {
        out = EdlEssenceSrvr::defaultFor(L"GenericFileServer");
    }
    return TN_S_OK;
}

tnResult LocateEssence(SrvrParam& params, tnAssetItem& asset) {
    params.TransferCredentials.strHost.clear();
    params.TransferCredentials.strUser.clear();
    params.TransferCredentials.strPass.clear();
    params.plugins.clear();
    params.delMovie = 0;

    // Overwritten for each media file, so with several files the last one's server describes the
    // whole record. An asset without media files keeps this untyped default.
    std::shared_ptr<EdlEssenceSrvr> backEnd = EdlEssenceSrvr::defaultFor(L"");
    SrvrParam::FileList located;
    for (const tnAssetItem::MediaFile& media : asset.mediaFiles()) {
        if (media.path.str().empty()) TN_THROW(tnException, L"Asset has empty filename", TN_E_EDL_MISSING_CLIP_UID);
        tn::Path file = media.path;
        LocateEssenceServer(params, file, backEnd);
        located.push_back({file, media.frameOffset});
    }
    const tnResult listed = params.setFileList(located, false);
    if (tnFailed(listed)) TN_THROW(tnException, L"Asset file name does not fit the source record", listed);
    backEnd->fillSrvrParam(params);
    // Has to follow fillSrvrParam, which sets videoWrapper from the server and would undo this.
    if (asset.rawEssence) params.videoWrapper = kRawEssenceWrapper;
    params.m_Duration = -1;
    params.inPoint = -1;
    // An end frame of 0 counts as not given, and the end is then worked out: start 100 and
    // duration 50 give 150.
    params.srcDuration =
        asset.endFrame != 0 ? asset.endFrame : static_cast<std::int32_t>(asset.start + asset.duration());
    params.startTimecode = static_cast<std::int32_t>(asset.startTimecode);

    // With transferWhileRecord set, the record's attributes stay as they came: neither the added
    // pair nor the server's attributes go in.
    if (!asset.transferWhileRecord) {
        ServerAttributes attributes(params.serverAttributes.str());
        attributes.InsertPair(L"DISABLE_RECORD_TEST", L"1");
        const std::wstring text = attributes.ToString();
        const std::wstring& added = backEnd->server().m_serverAttributes;
        // Lengths are counted in UTF-16 units, not in wchar_t, which may hold a character in one
        // unit where UTF-16 needs two. One unit of the 1024 must stay free: 1000 units of text and
        // 23 added fit, 24 added do not and throw.
        const std::size_t textUnits = tnUtils::Strings::Utf16Length(text);
        if (textUnits >= kAttributeFieldChars)
            TN_THROW(tnException, L"Server attributes do not fit the source record", TN_E_INVALID_PARAMETERS);
        if (textUnits + tnUtils::Strings::Utf16Length(added) >= kAttributeFieldChars)
            TN_THROW(tnException, L"Insufficient storage for server attributes", TN_E_FAIL);
        params.serverAttributes = text + added;
    }
    return TN_S_OK;
}
