// Where the program keeps its files: a folder of its own under the user's
// application-data folder.
#pragma once

#include <string>

namespace qf::config {

// The configuration folder: $APPDATA/<app>, or when APPDATA is unset or
// empty <home>/AppData/Roaming/<app> (a relative path when the home folder
// is unknown). Never fails.
std::string Dir();

// The configuration file: Dir()/config.json.
std::string Path();

}  // namespace qf::config
