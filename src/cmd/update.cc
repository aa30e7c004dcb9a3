#include "cmd/common.h"
#include "updater/package_manager.h"
#include "updater/updater.h"

namespace qf::cmd {

std::unique_ptr<cli::Command> NewUpdateCommand() {
  auto cmd = std::make_unique<cli::Command>("update", "Update to the latest version");
  cmd->action = [](cli::Context&) -> Status {
    // A program a package manager installed is that package manager's to
    // replace: replacing it here would leave its record and its other files
    // behind.
    if (auto install = updater::InstalledByPackageManager()) {
      return Error(updater::PackageManagerRefusal(*install));
    }
    return updater::Update();
  };
  return cmd;
}

}  // namespace qf::cmd
