/*
 * Maps an archived file to its index movie and back by inserting or removing the index folder
 * level. The original extension is lost on the way there, so the caller must supply it for the way
 * back. Only index paths with a host are converted back.
 */
#include "IndexPathConverter.h"

#include "HostResolution.h"

namespace tnUtils::Files {

const wchar_t* const kIndexFolderName = L"KXR-INDEX";

tn::Path ArchiveToIndexPathConverter::GetIndexPath(const tn::Path& archivedFile) const {
    const tn::PathSplitter parts(archivedFile.get(), true);
    const std::wstring share = shareFolder(parts);
    std::wstring dir = parts.dir();
    // The directory text of a network path begins with the share. It is cut here because the share
    // is written before the index level: \\srv\media\a\b.mxf gives \\srv\media\KXR-INDEX\a\b.mov.
    if (!share.empty() && dir.compare(0, share.size(), share) == 0) dir.erase(0, share.size());

    tn::PathCreator text;
    text.append(parts.root()).append(share).append(kIndexFolderName).append(dir).append(parts.fname());
    text.appendRaw(L".mov");
    return tn::Path(text.get(), tn::Path::eAuto);
}

tn::Path IndexToArchivePathConverter::GetArchivePath(const tn::Path& indexFile,
                                                     const std::wstring& archiveExtension) const {
    const tn::PathSplitter parts(indexFile.get(), true);
    if (parts.host().empty() || parts.ext() != L".mov") throw tnInvalidIndexPathException(indexFile);
    tn::PathCreator kept;
    bool indexLevel = false;
    for (const auto& folder : parts.folders()) {
        // Each folder of this name is left out, at whatever depth; at least one must be present.
        if (folder == kIndexFolderName) {
            indexLevel = true;
        } else {
            kept.append(folder);
        }
    }
    if (!indexLevel) throw tnInvalidIndexPathException(indexFile);
    const tn::PathCreator text(parts.host(), kept.get(), parts.fname(), archiveExtension);
    return tn::Path(text.get(), tn::Path::eAuto);
}

}  // namespace tnUtils::Files
