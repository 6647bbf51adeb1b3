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
class CatalogueConnection : public HalvexSQL::DataBase {
public:
    int open(const std::wstring& file) override;
};

}  // namespace ConfigurationWizard
