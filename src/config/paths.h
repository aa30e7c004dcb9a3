// Where the program keeps its files: a folder of its own under the user's
// application-data folder.
#pragma once

#include <string>

#include "base/result.h"

namespace qf::config {

// The configuration folder:
//   - $APPDATA/<app> when APPDATA is set (on every platform);
//   - on Windows otherwise <USERPROFILE>\AppData\Roaming\<app>;
//   - elsewhere $XDG_CONFIG_HOME/<app>, else <HOME>/.config/<app>.
// Only absolute values count: a relative one would make the folder depend
// on the current folder, so it is ignored as if unset. With none left there
// is no configuration folder, and the error says which variable to set
// ("no configuration folder: set HOME", or APPDATA on Windows); nothing is
// then ever read from or written to the current folder.
Result<std::string> Dir();

// The configuration file: Dir()/config.json.
Result<std::string> Path();

// Path() for the user's eyes: the path, or the error in parentheses.
std::string PathForDisplay();

}  // namespace qf::config
