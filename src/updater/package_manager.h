// Whether a package manager installed the running program: such a program
// never replaces itself, and the update notice names the package manager's
// command instead of `update`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qf::updater {

struct PackageManagerInstall {
  std::string installer;  // "the Debian package"
  std::string command;    // the command that updates it
};

// The package manager that installed the running program, if one did. Only
// dpkg is known: its record of the package's files
// (/var/lib/dpkg/info/<app>.list) lists the program's resolved path. Reads
// that file only when called: on `update` and when a notice is printed.
std::optional<PackageManagerInstall> InstalledByPackageManager();

// Whether dpkg's list of a package's files (one absolute path a line) names
// `path`.
bool DpkgListNames(std::string_view list, std::string_view path);

// The error `update` gives for a program a package manager installed.
std::string PackageManagerRefusal(const PackageManagerInstall& install);

}  // namespace qf::updater
