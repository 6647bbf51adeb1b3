#pragma once

#include <string>

#include "BasePorts.h"
#include "tnExport.h"
#include "tnPath.h"

// Several installations of the system share a host by instance number: every
// TCP port of the system's own conversations is a base port (BasePorts.h)
// plus 16 times the instance, the catalogue moves into an instance folder and
// the announced system name carries the number. Registry keys are shared.
// Failures throw tnException 0x80E06007.
namespace tnUtils::Instancing {

// Ports have 16 bits.
constexpr unsigned kLastPort = 65535;

// This process's instance: 0 until set.
TN_EXPORT unsigned currentInstance();
TN_EXPORT void setInstance(unsigned instance);

TN_EXPORT unsigned instancePort(unsigned basePort, unsigned instance);
TN_EXPORT unsigned instancePort(unsigned basePort);
// The instance a port of the system belongs to, whatever its offset in the 16.
TN_EXPORT unsigned instanceFromPort(unsigned port);
// The instance of the port in "host:port"; 0 without a port.
TN_EXPORT unsigned instanceFromHost(const std::wstring& hostText);
// The host, with the base port of the current instance when that is not the base.
TN_EXPORT std::wstring instanceHost(const std::wstring& hostText, unsigned basePort);
// The host and the base port moved to the instance of the given text's port.
TN_EXPORT std::wstring changePortPreservingInstance(const std::wstring& hostText, unsigned basePort);
// Registry keys are the same for every instance.
TN_EXPORT std::wstring instanceRegPath(const std::wstring& registryPath);
// Instance n > 0: the file in the subfolder "Instance<n>" of its folder.
TN_EXPORT std::wstring instanceDbFilePath(const tn::Path& databaseFile);
// "" for instance 0, else "System <n>".
TN_EXPORT std::wstring makeInstancedSystemName();
// "port 60788 (is instance 1 of tnObserver)".
TN_EXPORT std::wstring descriptionOfPort(unsigned port);

}  // namespace tnUtils::Instancing
