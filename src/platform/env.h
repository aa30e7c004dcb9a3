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

// Where the platform keeps a user's settings when APPDATA is not set.
enum class SettingsLayout {
  kRoamingProfile,  // Windows: <USERPROFILE>\AppData\Roaming
  kXdg,             // elsewhere: $XDG_CONFIG_HOME, else <HOME>/.config
};
SettingsLayout UserSettingsLayout();

}  // namespace qf::platform
