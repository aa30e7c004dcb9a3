// Environment variables.
#pragma once

#include <optional>
#include <string>

namespace qf::platform {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> LookupEnv(const char* name);

// The variable's value, or the empty text when it is not set.
std::string GetEnv(const char* name);

// The user's home folder: HOME on POSIX systems, USERPROFILE on Windows.
// Empty when it cannot be found.
std::string HomeDir();

}  // namespace qf::platform
