#include "cmd/common.h"
#include "updater/updater.h"

namespace qf::cmd {

std::unique_ptr<cli::Command> NewUpdateCommand() {
  auto cmd = std::make_unique<cli::Command>("update", "Update to the latest version");
  cmd->action = [](cli::Context&) { return updater::Update(); };
  return cmd;
}

}  // namespace qf::cmd
