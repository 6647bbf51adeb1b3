/*
 * Stores the file names of one transfer side and turns them back into full paths. setFileList
 * empties both file and fileList and then fills at most one of them; sourceFiles reads whichever
 * is filled and puts transferFolder and dynamicFolder in front of names that are not absolute, and
 * firstFile takes its first result. The last two methods matter only for sequence-archive records
 * and use the single file, not the list.
 */
#include "SrvrParam.h"

#include <algorithm>
#include <cwctype>

#include "ArchiveFileName.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnErrorStringTable.h"
#include "tnLogModule.h"

namespace {

// A host or a drive: a path that names where it lives by itself.
bool hasHostOrDrive(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    return !parts.host().empty() || !parts.drv().empty();
}

}  // namespace

tn::Path SrvrParam::transferFolder() const {
    std::wstring folder = path;
    if (folder.empty() || (folder.back() != L'\\' && folder.back() != L'/')) folder.push_back(L'\\');
    return tn::Path::folder(TransferCredentials.strHost, folder);
}

tn::Path SrvrParam::dynamicFolder() const { return tn::Path::folder(dynamicPath); }

SrvrParam::FileList SrvrParam::sourceFiles() const {
    const tn::Path single = tn::Path::file(file);
    // A file named from the top of the file system stands on its own, as
    // setFileList keeps it.
    const bool rooted = fileList.empty() ? hasHostOrDrive(tn::Path::folder(path)) || single.isAbsolute()
                                         : std::any_of(fileList.begin(), fileList.end(),
                                                       [](const FileEntry& entry) { return entry.path.isAbsolute(); });
    // One absolute entry is enough to return the whole list unchanged; the host or drive of path
    // is looked at only when the list is empty.
    if (rooted) {
        if (!fileList.empty()) return fileList;
        return {FileEntry{single.isAbsolute() ? single : tn::Path::folder(path) + single, 0}};
    }
    const tn::Path base = transferFolder() + dynamicFolder();
    FileList files;
    for (const auto& entry : fileList) files.push_back(FileEntry{base + entry.path, entry.startFrame});
    if (fileList.empty() && !file.empty()) files.push_back(FileEntry{base + single, 0});
    return files;
}

tn::Path SrvrParam::firstFile() const {
    const FileList files = sourceFiles();
    return files.empty() ? tn::Path() : files.front().path;
}

tnResult SrvrParam::setFileList(const FileList& entries, bool forceList) {
    // entries must not be this record's own fileList, which is emptied here before entries is
    // read.
    file.clear();
    fileList.clear();
    const bool absolute =
        std::any_of(entries.begin(), entries.end(), [](const FileEntry& entry) { return entry.path.isAbsolute(); });
    const tn::Path root = dynamicFolder();
    // With the dynamic folder "day1", day1\a.mxf is stored as a.mxf, and sourceFiles puts the
    // folder back.
    const auto named = [&](const tn::Path& path) { return absolute ? path : path.removeCommonRoot(root); };
    if (forceList || entries.size() > 1) {
        for (const FileEntry& entry : entries) fileList.push_back({named(entry.path), entry.startFrame});
        return TN_S_OK;
    }
    if (entries.empty()) return TN_S_OK;
    const std::wstring text = named(entries.front().path).str();
    // Only the single name is measured: it goes into fixed-size text, while list entries stay
    // tn::Path objects.
    if (tnUtils::Strings::Utf16Length(text) > Text::kMaxChars) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Source file path longer than %d characters refused: %s",
                    static_cast<int>(Text::kMaxChars), text);
        return TN_E_INVALID_PARAMETERS;
    }
    file = text;
    return TN_S_OK;
}

bool SrvrParam::_sourceIsWholeArchive() const {
    if (eSrvrType != SRVR_SEQUENCE_ARCHIVE) return true;
    const std::wstring name = file.str();
    std::wstring lowered = name;
    for (wchar_t& character : lowered) character = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(character)));
    // The length test must come first, since size() - 4 would wrap around for a shorter name.
    if (lowered.size() < 4 || lowered.compare(lowered.size() - 4, 4, L".tar") != 0) return true;
    std::wstring baseName;
    std::uint32_t number = 0;
    std::int32_t level1 = 0;
    std::int32_t level2 = 0;
    std::int32_t level3 = 0;
    // level3 counts only after a successful decode; a name that does not decode is taken as a
    // whole archive.
    return !(decodeArchiveFileName(name, baseName, number, level1, level2, level3) && level3 == 2);
}

void SrvrParam::_setSequenceArchiveReportPath(const SrvrParam& source,
                                              tn::Path (*reportFileOf)(const tn::Path& movie)) {
    // Without a locator the present GenealogyOutputPath stays.
    if (eSrvrType != SRVR_SEQUENCE_ARCHIVE || !reportFileOf) return;
    tn::PathCreator movie(source.TransferCredentials.strHost, source.path.str());
    movie.append(source.file.str());
    GenealogyOutputPath = reportFileOf(tn::Path::file(movie.get())).str();
}
