/*
 * Maps server types to the archive source they support by looking them up in a constant table. A
 * type with no row gets ARCHIVE_SOURCE_NONE, so a new type has no archive support until a row is
 * added. The combining check is a plain comparison that does not use the table.
 */
#include "Servers.h"

#include <algorithm>
#include <iterator>

namespace tnUtils::Servers {
namespace {
struct ArchiveSupport {
    EServerType type;
    EArchiveSource source;
};

constexpr ArchiveSupport kArchiveSupport[] = {
    {SRVR_AVID, ARCHIVE_SOURCE_1},           {SRVR_AVIDEDITS, ARCHIVE_SOURCE_1},
    {SRVR_UNITY, ARCHIVE_SOURCE_1},          {SRVR_LANSHARE, ARCHIVE_SOURCE_1},
    {SRVR_PORTSERVER, ARCHIVE_SOURCE_1},     {SRVR_ISIS, ARCHIVE_SOURCE_1},
    {SRVR_ISIS_INTERPLAY, ARCHIVE_SOURCE_1}, {SRVR_EDITSHARE, ARCHIVE_SOURCE_1},
    {SRVR_INTERPLAY, ARCHIVE_SOURCE_1},      {SRVR_FCP, ARCHIVE_SOURCE_2},
};
}  // namespace

EArchiveSource getArchiveSupport(EServerType type) {
    // The first matching row decides, so a second row for the same type would have no effect.
    const auto it = std::find_if(std::begin(kArchiveSupport), std::end(kArchiveSupport),
                                 [type](const ArchiveSupport& row) { return row.type == type; });
    return it == std::end(kArchiveSupport) ? ARCHIVE_SOURCE_NONE : it->source;
}

bool isCombiningArchive(EServerType type) { return type == SRVR_SEQUENCE_ARCHIVE; }

}  // namespace tnUtils::Servers
