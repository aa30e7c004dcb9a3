// The process: its arguments, its parent, leaving.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace qf::platform {

// The command-line arguments without the program name, as UTF-8. On Windows
// they are taken from the UTF-16 command line; argc/argv are used elsewhere.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// The executable file name of the parent process ("explorer.exe"), as the
// system's process list gives it. Fails when the parent cannot be found; on
// platforms without the double-click problem it fails with kUnsupported.
Result<std::string> ParentProcessName();

// True when the program was started by double-clicking it in Explorer: the
// parent's executable name is exactly "explorer.exe" (case matters).
bool IsExplorerName(const std::string& parent_name);

}  // namespace qf::platform
