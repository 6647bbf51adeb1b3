/*
 * Gives each delay its text name and its length in milliseconds, from a quarter of a second for
 * the tab hover up to a full minute for the heartbeat.
 */
#include "ClientDelays.h"

namespace clientDelays {

const tnUtils::Delays::Delay kHeartbeatTimeout{L"Client.HeartbeatTimeout", std::chrono::milliseconds(60000)};
const tnUtils::Delays::Delay kDropWorkerExitWait{L"Client.DropWorkerExitWait", std::chrono::milliseconds(10000)};
const tnUtils::Delays::Delay kTabHoverDelay{L"Client.TabHoverDelay", std::chrono::milliseconds(250)};
const tnUtils::Delays::Delay kVolumeHoverDelay{L"Client.VolumeHoverDelay", std::chrono::milliseconds(1500)};
const tnUtils::Delays::Delay kDrainFileRetry{L"Client.DrainFileRetry", std::chrono::milliseconds(1000)};

}  // namespace clientDelays
