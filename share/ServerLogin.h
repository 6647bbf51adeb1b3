#pragma once

#include <string>

// The login block of a server: the machine that holds its storage and the
// account to reach it with. A server has one for its host and one for its
// transfer host.
struct ServerLogin {
    std::wstring strHost;
    std::wstring strWorkgroup;
    std::wstring strUser;
    std::wstring strPass;

    bool operator==(const ServerLogin&) const = default;
};
