#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

// A schema version: major, then minor.
struct SchemaVersion {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    auto operator<=>(const SchemaVersion&) const = default;
};

// The version this configurator creates and upgrades to.
constexpr SchemaVersion kCurrentSchemaVersion{3, 31};

// One layout of one table or index of the catalogue: the statement that
// creates it and the schema version that introduced it. An object has one
// entry per layout it has had.
struct SchemaEntry {
    std::int32_t objectId;
    std::wstring createText;
    SchemaVersion version;
};

// The objects of the catalogue by their ids in the list (17 is unused).
enum SchemaObject : std::int32_t {
    kServertypeTable = 0,
    kServersTable = 1,
    kVolumesTable = 2,
    kDefVolumeTable = 3,
    kDefaultSrcDestVolsTable = 4,
    kTransEnginesTable = 5,
    kMoviesTable = 6,
    kMovieClipsTable = 7,
    kTransMoviesTable = 8,
    kUserAccessTable = 9,
    kEDLEssenceVolumesTable = 10,
    kPathsTable = 11,
    kEssenceFilesTable = 12,
    kWorkstationsTable = 13,
    kTransferInfoTable = 14,
    kVideoTypesTable = 15,
    kVersionTable = 16,
    kSuperClientCfgTable = 18,
    kSyncServersTable = 19,
    kClipEssenceLinkTable = 20,
    kServerCodecLinkTable = 21,
    kMediaObjectsTable = 22,
    kReferenceVolumesTable = 23,
    kExternalPluginsTable = 24,
    kMovieClipsMovieIdIndex = 25,
    kClipEssenceLinkClipIdIndex = 26,
    kClipEssenceLinkEssenceIdIndex = 27,
    kServerMAMPluginsTable = 28,
    kMovieNameIndex = 29,
    kMediaObjectsClipIdIndex = 30,
    kTransMoviesMovieIdIndex = 31,
};

// Every layout of every object, in ascending object id and, within an
// object, ascending version.
std::vector<SchemaEntry> catalogueSchemaList();
