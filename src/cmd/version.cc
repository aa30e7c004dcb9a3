#include "build_settings.h"
#include "cmd/common.h"
#include "platform/console.h"

namespace qf::cmd {

std::unique_ptr<cli::Command> NewVersionCommand() {
  auto cmd = std::make_unique<cli::Command>("version", "Print the CLI version");
  cmd->action = [](cli::Context&) -> Status {
    platform::WriteOut(std::string(build::kVersion) + "\n");
    return Ok();
  };
  return cmd;
}

}  // namespace qf::cmd
