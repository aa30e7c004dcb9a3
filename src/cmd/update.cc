#include "cmd/commands.h"

namespace qf::cmd {

std::unique_ptr<cli::Command> NewUpdateCommand() {
  auto cmd = std::make_unique<cli::Command>("update", "Update to the latest version");
  cmd->action = NotImplemented;
  return cmd;
}

}  // namespace qf::cmd
