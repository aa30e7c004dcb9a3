#include "build_settings.h"
#include "cmd/commands.h"
#include "config/paths.h"

namespace qf::cmd {

std::unique_ptr<cli::Command> NewConfigureCommand() {
  std::string long_help = std::string("Store API credentials and settings for ") + build::kAppName +
                          ".\n\nConfiguration is stored at: " + config::Path() +
                          "\n\nPrecedence for API key: --api-key flag > " + build::kAPIKeyEnvVar +
                          " env var > config file";
  auto cmd =
      std::make_unique<cli::Command>("configure", "Manage CLI configuration", std::move(long_help));
  cmd->AddOption(cli::Option::String("api-key", "Store API key in config"));
  cmd->AddOption(cli::Option::String("base-url", "Store default base URL in config"));
  cmd->AddOption(cli::Option::Bool("show", "Display current configuration"));
  cmd->AddOption(cli::Option::Bool("clear", "Delete configuration file"));
  cmd->action = NotImplemented;
  return cmd;
}

}  // namespace qf::cmd
