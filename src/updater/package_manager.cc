#include "updater/package_manager.h"

#include "build_settings.h"
#include "platform/fs.h"

namespace qf::updater {
namespace {

constexpr const char kDpkgInfoDir[] = "/var/lib/dpkg/info/";
// A package's list holds one line per file and folder it installs: a few
// dozen for this one. A larger file is not this package's record.
constexpr uint64_t kMaxDpkgListBytes = 1 << 20;

}  // namespace

bool DpkgListNames(std::string_view list, std::string_view path) {
  while (!list.empty()) {
    const size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    if (line == path) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

std::optional<PackageManagerInstall> InstalledByPackageManager() {
  Result<std::string> exe = platform::ExecutablePath();
  if (!exe) return std::nullopt;
  Result<std::string> resolved = platform::ResolveSymlinks(*exe);
  if (!resolved) return std::nullopt;
  // dpkg records absolute POSIX paths; a Windows path never starts so.
  if (resolved->empty() || resolved->front() != '/') return std::nullopt;
  Result<std::string> list =
      platform::ReadFile(std::string(kDpkgInfoDir) + build::kAppName + ".list", kMaxDpkgListBytes);
  if (!list || !DpkgListNames(*list, *resolved)) return std::nullopt;
  return PackageManagerInstall{"the Debian package",
                               std::string("sudo apt install --only-upgrade ") + build::kAppName};
}

std::string PackageManagerRefusal(const PackageManagerInstall& install) {
  return std::string(build::kAppName) + " was installed by " + install.installer +
         ": update it with your package manager (" + install.command + ")";
}

}  // namespace qf::updater
