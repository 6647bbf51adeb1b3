#pragma once

#include <list>
#include <memory>
#include <string>

#include "ServerRecords.h"
#include "tnPath.h"
#include "tnPluginLibraryCache.h"
#include "tnResult.h"

class SrvrParam;
class tnAssetItem;
class tnEPIReader;

// Where an EDL clip's media lies: the essence servers that come with the
// transfer (the source record's m_EssenceSrvrs) are asked in their order,
// one back-end per volume, whether they hold each of the clip's files; the
// first that claims a file wins, and the back-end of the clip's last file
// writes its server into the clip's source record. A file no back-end claims
// is read by a default plug-in chosen by its extension.
//
// A back-end claims nothing outside its volume: a path whose ".." climbs out
// of the volume's root (or above its own root, for the kinds that claim
// without looking) is never claimed, and a name holding a wildcard is no name
// of a file.
//
// Back-ends are made afresh for every file and hold no locks: several
// sub-clip threads locate at once, each with its own.

// Whether a ".." of the path, its "." and ".." folded in order, climbs above
// its root (a relative path: above its start).
bool climbsAboveItsRoot(const tn::Path& path);

// One volume of one essence server, as the kind of its server type sees it.
class EdlEssenceSrvr {
public:
    // No root and no server type.
    EdlEssenceSrvr() = default;
    // A volume whose root is the root text: the volume record stays empty.
    EdlEssenceSrvr(const std::wstring& root, const TNServer& server);
    // The root from the server's transfer host and the volume's root; the
    // volume record is kept.
    EdlEssenceSrvr(const TNServer& server, const TNVolume& volume);
    EdlEssenceSrvr(const EdlEssenceSrvr&) = delete;
    EdlEssenceSrvr& operator=(const EdlEssenceSrvr&) = delete;
    virtual ~EdlEssenceSrvr() = default;

    // The default back-end of a file no server claims: no root, a server
    // record empty but for its type.
    static std::shared_ptr<EdlEssenceSrvr> defaultFor(const std::wstring& typeName);

    // Whether the volume holds the file; the path may be replaced by the one
    // found. A rooted path is compared with the root, a relative one looked
    // for below it.
    virtual bool locate(tn::Path& file);
    // The server into the clip's source record: type, essence handler,
    // transfer login, volume attributes, wrapper, folder and archive names.
    virtual void fillSrvrParam(SrvrParam& params);

    // The file on disk: the candidate itself, else candidate.*, else
    // name-without-extension.* (neither wildcard search picks an ".xml" file);
    // of several matches the first whose name without extension is the
    // candidate's exactly, else the first. False when nothing matches.
    bool findFile(const tn::Path& candidate, tn::Path& out) const;

    const std::wstring& root() const { return m_root; }
    const TNServer& server() const { return m_server; }
    const TNVolume& volume() const { return m_volume; }

    // The root text of a volume of the server: \\host\root\ (the transfer
    // host up to its first ':'), or root\ without a host.
    static std::wstring rootOf(const TNServer& server, const TNVolume& volume);

protected:
    // The reader of the server's own plug-in ("tnp" + type), or none.
    static std::shared_ptr<tnEPIReader> loadReader(tnPluginLibraryCache& cache, const TNServer& server);
    // Whether the path, its "." and ".." folded, lies at or below the root
    // (the case of a host or drive ignored, not that of the folders below,
    // which name other folders here); false when a ".." climbs above either's
    // root.
    static bool liesWithin(const tn::Path& path, const std::wstring& root);

private:
    std::wstring m_root;
    TNServer m_server;
    TNVolume m_volume;
};

// A Nexio video server ("LEITCH"): a bare clip name is its at once; read by
// FTP from the server's top with its sub-user login, a setting of the
// essence server (NEXIO_SUB_USER, default "sub-user"; NEXIO_SUB_USER_PASSWORD,
// none built in).
class EdlEssenceSrvrNexio : public EdlEssenceSrvr {
public:
    using EdlEssenceSrvr::EdlEssenceSrvr;
    bool locate(tn::Path& file) override;
    void fillSrvrParam(SrvrParam& params) override;
};

// An archive that holds every file ("GENERICESSENCEARCHIVE" with
// KXR_GREYWELL_ESSENCE_SRVR): it claims without looking.
class EdlEssenceSrvrGreywellEssenceArchive : public EdlEssenceSrvr {
public:
    using EdlEssenceSrvr::EdlEssenceSrvr;
    bool locate(tn::Path& file) override;
};

// A generic essence archive: its volume, else the file's folders below the
// archive's share (a drive's path) or host (any other).
class EdlEssenceSrvrGenericEssenceArchive : public EdlEssenceSrvr {
public:
    using EdlEssenceSrvr::EdlEssenceSrvr;
    bool locate(tn::Path& file) override;
};

// A DIVA archive: its own plug-in's reader says whether it holds the clip.
class EdlEssenceSrvrDIVA : public EdlEssenceSrvr {
public:
    EdlEssenceSrvrDIVA(const TNServer& server, const TNVolume& volume);
    bool locate(tn::Path& file) override;

private:
    // The reader goes before the cache that loaded its library.
    tnPluginLibraryCache m_cache;
    std::shared_ptr<tnEPIReader> m_reader;
};

// S3 cloud storage: the path's host and bucket, then its own plug-in's
// reader; read with the transfer login as its primary one.
class EdlEssenceSrvrS3Cloud : public EdlEssenceSrvr {
public:
    EdlEssenceSrvrS3Cloud(const TNServer& server, const TNVolume& volume);
    bool locate(tn::Path& file) override;
    void fillSrvrParam(SrvrParam& params) override;

private:
    tnPluginLibraryCache m_cache;
    std::shared_ptr<tnEPIReader> m_reader;
};

using EdlEssenceSrvrList = std::list<std::shared_ptr<EdlEssenceSrvr>>;

// The back-end of the kind the server's type (upper-cased) selects.
std::shared_ptr<EdlEssenceSrvr> CreateEdlEssenceSrvr(const TNServer& server, const TNVolume& volume);
// One back-end per volume, in volume order, appended.
void CreateEdlEssenceSrvrs(const TNServer& server, EdlEssenceSrvrList& backEnds);
// The back-end that claims the file (the path may be replaced by the one
// found), else the default of its extension: "AVI" for ".avi", "Avid" for a
// rooted ".aaf", "GenericFileServer" for the rest. 0.
tnResult LocateEssenceServer(SrvrParam& params, tn::Path& file, std::shared_ptr<EdlEssenceSrvr>& out);
// Every media file of the asset located, and the clip's source record filled
// for the server of its last file: logins, files, range, and the attribute
// text (DISABLE_RECORD_TEST unless the asset is recorded while it transfers,
// then the server's own). 0; throws tnException: 0x80B06001 for a file
// without a name, E_FAIL when the two attribute texts do not fit the record
// together, 0x80E06007 when the first alone does not.
tnResult LocateEssence(SrvrParam& params, tnAssetItem& asset);
