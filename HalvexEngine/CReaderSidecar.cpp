// The clip metadata sidecar ("<name>_TNMD.xml") that may come with a source:
// found beside the source or in the metadata-temp folder the source record
// names, loaded into the transfer's description for the writers, and deleted
// when the source says so.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CReader.h"
#include "FileFunctions.h"
#include "MetadataSidecar.h"
#include "NativePath.h"
#include "ServerAttributes.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnLogModule.h"
#include "tnPath.h"
#include "userMetadataFile.h"

namespace {

const std::wstring kSidecarSuffix = L"_TNMD.xml";

template <typename... Args>
void sidecarLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

bool fileExists(const std::wstring& path) { return tnUtils::Files::FileExists(tn::Path::file(path)); }

// The name without its extension, when a dot lies within it; empty otherwise.
std::wstring withoutExtension(const std::wstring& name) {
    // The dot counts wherever it stands: "clip.mxf" gives "clip", "a.b.mxf" gives "a.b", and
    // ".mxf" gives an empty stem just as "clip" does, so callers test the result for empty before
    // building a name from it.
    const std::size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(0, dot);
}

// The first file of the folder (in name order) whose name is some text, a
// dot and then the tail.
std::wstring firstEndingWith(const std::wstring& folder, const std::wstring& tail) {
    std::error_code error;
    const auto native = halvex::platform::nativePath(tn::Path::folder(folder), error);
    // A folder that cannot be turned into a native path gives the same empty result as a folder
    // with no match; the caller goes on to its next choice.
    if (error) return {};
    std::vector<std::wstring> names;
    // The error_code forms keep a missing or unreadable folder from throwing. An error ends the
    // walk, and the names gathered up to then still count.
    for (std::filesystem::directory_iterator entry(native, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::wstring name = entry->path().filename().wstring();
        // The size test comes first because the offsets below it are unsigned, and it demands at
        // least one character before the tail. For the tail "clip.mxf_TNMD.xml",
        // "0001.clip.mxf_TNMD.xml" matches, while "myclip.mxf_TNMD.xml" fails on the dot.
        if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
            name[name.size() - tail.size() - 1] == L'.') {
            names.push_back(name);
        }
    }
    if (names.empty()) return {};
    // Directory iteration has no promised order, so taking the smallest name makes the choice
    // repeatable.
    return *std::min_element(names.begin(), names.end());
}

// Splits a file path into its folder (with its trailing backslash) and name.
void splitFile(const std::wstring& path, std::wstring& folder, std::wstring& name) {
    const tn::PathSplitter parts(path, true);
    folder = parts.folder();
    name = parts.fileName();
}

}  // namespace

// Tries exact names first and scans the folder only when neither exists, so an exact sidecar wins
// over a prefixed one. The folder must end in a backslash, as names are appended to it directly.
// The two outputs are written only when it returns true.
bool findMetadataSidecar(const std::wstring& tempFolder, const std::wstring& name, std::wstring& foundFolder,
                         std::wstring& foundName) {
    const std::wstring stem = withoutExtension(name);
    // For "clip.mxf" the order is "clip.mxf_TNMD.xml", then "clip_TNMD.xml": the name with its
    // extension is the closer match.
    std::vector<std::wstring> exact{name + kSidecarSuffix};
    if (!stem.empty()) exact.push_back(stem + kSidecarSuffix);
    for (const std::wstring& candidate : exact) {
        if (fileExists(tempFolder + candidate)) {
            foundFolder = tempFolder;
            foundName = candidate;
            return true;
        }
    }
    std::vector<std::wstring> tails{name + kSidecarSuffix};
    if (!stem.empty()) tails.push_back(stem + kSidecarSuffix);
    for (const std::wstring& tail : tails) {
        const std::wstring hit = firstEndingWith(tempFolder, tail);
        if (!hit.empty()) {
            foundFolder = tempFolder;
            foundName = hit;
            return true;
        }
    }
    return false;
}

// A missing sidecar is a success that leaves the description as it was, apart from the cleared
// userMetadata. That lets loadMetadataSidecar pass a path it has not checked.
tnResult loadUserMetadata(const std::wstring& folder, const std::wstring& file, compositionInfo& info) {
    // Cleared before anything can return, so no attributes of an earlier load stay behind.
    info.userMetadata = nullptr;
    std::wstring legal;
    tnUtils::Files::GenerateLegalFilename(file, legal, false);
    auto metadata = std::make_shared<userMetadataFile>();
    metadata->setPath(folder, legal);
    if (!metadata->exists()) {
        sidecarLog(7, L"No need to load metadata, file [%s/%s] not present", folder, legal);
        return TN_S_OK;
    }
    sidecarLog(6, L"Loading metadata file [%s/%s]", folder, legal);
    const tnResult result = metadata->load();
    // Any result but TN_S_OK leaves here, before the clip's names, identifier or time are touched.
    if (result != TN_S_OK) return result;
    std::wstring name;
    std::wstring clipId;
    std::wstring subclipId;
    std::wstring project;
    std::int64_t created = 0;
    metadata->getClipInfo(name, clipId, subclipId, created, project);
    if (!project.empty()) info.name = project;
    // The source's own names stay where the sidecar gives none.
    const std::wstring clipName = !subclipId.empty() ? subclipId : name;
    if (!clipName.empty()) info.fileName = clipName;
    if (!clipId.empty()) info.uid = clipId;
    if (created != 0) info.creationTime = created;
    const std::size_t items = metadata->attributeCount() + metadata->xmlAttributeCount();
    sidecarLog(6, L"loaded metadata file. found %d items to use", items);
    if (items > 0) {
        // The lambda holds the shared pointer, which keeps the loaded file alive for as long as a
        // copy of the function exists.
        info.userMetadata = [metadata](int kind, std::wstring& key, std::wstring& value) {
            return metadata->nextAttribute(kind, key, value);
        };
    }
    return result;
}

tnResult CReader::loadMetadataSidecar(const SrvrParam& source, compositionInfo& info, const std::wstring& name) {
    std::wstring folder;
    std::wstring file;
    const std::wstring tempPath = source.metadataTempPath.str();
    if (!tempPath.empty()) {
        std::wstring tempFolder = tempPath;
        if (tempFolder.back() != L'\\') tempFolder += L'\\';
        std::wstring legal;
        tnUtils::Files::GenerateLegalFilename(name, legal, false);
        if (!findMetadataSidecar(tempFolder, legal, folder, file)) {
            const tn::PathSplitter named(tempPath, true);
            // For "D:\meta\clip.mov" this looks for "D:\meta\clip_TNMD.xml". It is not checked
            // here, since loadUserMetadata accepts an absent file.
            if (!named.ext().empty()) {
                // The temp path names a file: its sidecar lies beside it.
                folder = named.folder();
                file = named.fname() + kSidecarSuffix;
            } else {
                const std::wstring base = tn::PathSplitter(name, true).fname() + kSidecarSuffix;
                if (fileExists(tempFolder + base)) {
                    folder = tempFolder;
                    file = base;
                } else if (fileExists(tempPath + kSidecarSuffix)) {
                    // Here the temp path is a file name without extension: "D:\meta\clip" leads to
                    // "D:\meta\clip_TNMD.xml".
                    splitFile(tempPath + kSidecarSuffix, folder, file);
                } else {
                    folder = tempFolder;
                    file = name + kSidecarSuffix;
                }
            }
        }
    } else {
        folder = source.transferFolder().str();
        file = tn::PathSplitter(source.file.str(), true).fname() + kSidecarSuffix;
    }
    const tnResult result = loadUserMetadata(folder, file, info);
    std::wstring metadataSource;
    if (ServerAttributes::GetVornMetadataSource(source.serverAttributes.str(), metadataSource) ||
        ServerAttributes::GetVornDelMetadataSrc(source.serverAttributes.str())) {
        std::wstring legal;
        // The name goes through the same conversion as in loadUserMetadata, so that the file
        // deleted is the one that was looked up for loading.
        tnUtils::Files::GenerateLegalFilename(file, legal, false);
        std::wstring path = folder;
        if (!path.empty() && path.back() != L'\\') path += L'\\';
        tnUtils::Files::DeleteFileIfExists(tn::Path::file(path + legal));
    }
    // The caller gets the result of the load; the deletion does not change it.
    return result;
}
