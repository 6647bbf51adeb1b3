#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "ExternalPlugin.h"
#include "ServerLogin.h"
#include "ServerRecords.h"
#include "ServerTypes.h"
#include "tnAttributes.h"
#include "tnFixedText.h"
#include "tnFrameRateHelper.h"
#include "tnPath.h"
#include "tnResult.h"
#include "tnVS.h"

class tnAssetItem;

// A field that belongs to the record object holding it rather than to what the
// record describes: copying the record leaves it alone (a copy starts with it
// empty), moving the record takes it along.
template <typename T>
class tnKeptOnCopy : public T {
public:
    tnKeptOnCopy() = default;
    tnKeptOnCopy(const tnKeptOnCopy&) : T() {}
    tnKeptOnCopy(tnKeptOnCopy&&) = default;
    tnKeptOnCopy& operator=(const tnKeptOnCopy&) { return *this; }
    tnKeptOnCopy& operator=(tnKeptOnCopy&&) = default;
    ~tnKeptOnCopy() = default;

    tnKeptOnCopy& operator=(const T& value) {
        T::operator=(value);
        return *this;
    }
};

// One side of a transfer: which server, reached how, and which of its files.
// The control server fills one for the source and one for the destination; the
// engine hands them to the reader and the writer. Members carry the element
// names of the engine's job file; texts of fixed size cut what does not fit.
class SrvrParam {
public:
    using Text = tnFixedText<512>;

    // One source file of a clip and the first frame of it that the clip uses.
    struct FileEntry {
        tn::Path path;
        std::int32_t startFrame = 0;
    };
    using FileList = std::vector<FileEntry>;

    SrvrParam() = default;
    // A copy starts with an empty file list.
    SrvrParam(const SrvrParam&) = default;
    SrvrParam(SrvrParam&&) = default;
    // Copies every field but the file list, which stays the target's own.
    SrvrParam& operator=(const SrvrParam&) = default;
    SrvrParam& operator=(SrvrParam&&) = default;
    virtual ~SrvrParam() = default;

    // The transfer host's folder of the volume: \\host\path\ (path alone
    // without a host; a single backslash for an empty path).
    tn::Path transferFolder() const;
    tn::Path dynamicFolder() const;
    // The full paths of the files to read, with their start frames. A source
    // whose folder names a host or drive, or whose files are absolute (with a
    // host, a drive, or from the top of the file system), is taken as it
    // stands; any other lies in the dynamic folder below the transfer folder.
    // The file list wins over the single file.
    FileList sourceFiles() const;
    // The first of sourceFiles(), or an empty path.
    tn::Path firstFile() const;
    // Names the source's files: two or more, or any number when forceList is
    // set, go to the file list, a single one to file. Paths are kept as they
    // stand when any of them is absolute (one absolute path keeps them all);
    // otherwise each loses the dynamic folder where it begins with it. No
    // entries leave both empty. A single path longer than file holds is
    // refused with TN_E_INVALID_PARAMETERS (both left empty): cut, it would
    // name another file.
    tnResult setFileList(const FileList& entries, bool forceList);

    // On a source: false only for a sequence archive's ".tar" whose name
    // carries the restored-segment marker of kind 2 (one segment of an
    // archive), true for everything else.
    bool _sourceIsWholeArchive() const;
    // On a destination of the sequence-archive type: its genealogy output
    // becomes the report of the source movie (host, path and file), as the
    // given report locator names it. Other types are left alone.
    void _setSequenceArchiveReportPath(const SrvrParam& source, tn::Path (*reportFileOf)(const tn::Path& movie));

    // The servers holding a source's essence, as the control server reads
    // them from its catalogue (defined there, in server/catalogue): those
    // configured for the EDL server serverID, or the one of a display name.
    // 0, or 0x80E06049 ("Failed obtaining list of EDL source servers.").
    std::int32_t setConfiguredEssenceServers();
    std::int32_t setEssenceServerByName(const std::wstring& displayName);

    ServerLogin PrimaryCredentials;
    ServerLogin TransferCredentials;
    std::int32_t serverID = 0;
    Text serverNameType;
    // The manufacturer name of the server's essence handler.
    Text essenceHandlerNameType;
    EServerType eSrvrType = SRVR_UNKNOWN;
    Text path;
    Text dynamicPath;
    // The volume's attribute set.
    tnAttributes volumeAttributes;
    Text refMoviePath;
    Text metadataSuccessPath;
    Text metadataFailurePath;
    Text metadataTempPath;
    std::int32_t metadataOutputMode = METADATAOUTPUTNOTCONFIGURED;
    Text GenealogyOutputPath;
    tnFixedText<1024> serverAttributes;
    Text strAudioMatrixPath;
    Text file;
    Text fileUID;
    // Several source files of one clip, set for a delegated read; when empty,
    // readers take the single file.
    tnKeptOnCopy<FileList> fileList;
    std::int32_t inPoint = 0;
    std::int32_t m_Duration = 0;
    std::int32_t startTimecode = 0;
    std::int32_t srcDuration = -1;
    std::int16_t delMovie = 0;
    std::uint32_t videoWrapper = 0;
    // Travels with the record; no sender gives it a meaning, every end copies it.
    std::array<std::uint8_t, 1024> reserved{};
    // The video standards the destination accepts.
    tnVSList possibleOutputVideoTypes;
    Text archivePath;
    std::int16_t archiveMovie = 0;
    ETransportType transportType = TRANSPORT_SMB;
    Text movieName;
    Text parentName;
    Text urn;
    std::int32_t urntype = TN_URN_UNDEF;
    EFrameRate eExpectedFrameRate = TN_FR_UNDEF;
    std::int32_t acceptsInPlace = 0;
    std::map<std::int32_t, ExternalPlugin> plugins;
    // The engine's working values; none travels with the record.
    // On a destination: its sub-clips are restored from an archive.
    bool restoreFromArchive = false;
    // On a source: what the destination is (an archive plug-in, its wrapper,
    // the archive support of its server type).
    bool destinationArchive = false;
    std::int32_t destinationVideoWrapper = 0;
    EArchiveSource destinationArchiveSupport = ARCHIVE_SOURCE_NONE;
    // The reference paths an EDL transfer gathers: the destination's own, then
    // every prepared sub-clip's. Stays with its record, like the file list.
    tnKeptOnCopy<std::wstring> accumulatedReferences;
    // The EDL asset item a delegated reader reads; owned by the EDL plug-in.
    const tnAssetItem* m_assetItem = nullptr;
    std::int32_t m_volumeID = 0;
    Text m_ArchiveDriverHostname;
    Text m_archiveFileSystemName;
    // The servers that hold the side's essence.
    std::deque<TNServer> m_EssenceSrvrs;
};
