#include "ClientDelays.h"

namespace clientDelays {

const tnUtils::Delays::Delay kHeartbeatTimeout{L"Client.HeartbeatTimeout", std::chrono::milliseconds(60000)};

}  // namespace clientDelays
