#pragma once

#include <string>

#include "Delays.h"
#include "HalvexSQL.h"

namespace ConfigurationWizard {

// How long a connection waits for a catalogue that another connection (a
// service, another configurator) holds locked before a statement gives up.
extern const tnUtils::Delays::Delay kCatalogueBusyWait;

// A connection of the configurator's database layer. The file holds the
// servers' passwords, so a file this connection makes is readable and
// writable by its owner and its group only (the services' group), and an
// existing one loses any access of other users. A catalogue that another
// connection holds is waited for (kCatalogueBusyWait), not taken as a
// failure.
// Opens the file for writing, made or emptied, with the catalogue's access
// (its owner and group only, whatever the umask): the descriptor, or -1 with
// errno set. For the catalogue's backups and a new catalogue's empty file.
int createRestrictedFile(const std::string& file);

class CatalogueConnection : public HalvexSQL::DataBase {
public:
    int open(const std::wstring& file) override;
};

}  // namespace ConfigurationWizard
