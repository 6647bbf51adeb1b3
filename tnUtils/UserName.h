#pragma once

#include <sys/types.h>

#include <string>

// Inside the utilities library: the name of a user by id.
namespace tnUtils::detail {

// Empty when the user has no entry.
std::wstring userName(uid_t user);

}  // namespace tnUtils::detail
