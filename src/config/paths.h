// Where the configuration lives: the program's folder under the user's
// application-data folder, and the config file in it.
#pragma once

#include <string>

namespace qf::config {

// APPDATA joined with the program's name; when APPDATA is unset or empty, the
// home folder joined with "AppData", "Roaming" and the program's name (an
// empty home folder gives a relative path). Never fails.
std::string Dir();

// Dir() joined with "config.json".
std::string Path();

}  // namespace qf::config
