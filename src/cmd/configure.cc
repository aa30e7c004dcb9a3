#include <string>
#include <utility>

#include "build_settings.h"
#include "cli/help.h"
#include "cmd/commands.h"
#include "config/config.h"
#include "config/paths.h"
#include "platform/console.h"

namespace qf::cmd {

namespace {

// One branch per run, in this order: --clear, --show, storing. Every line
// goes to standard error; the key is only ever shown masked.
Status runConfigure(cli::Context& ctx) {
  if (ctx.GetBool("clear")) {
    // Clear does not read the file, so it also gets rid of a broken one.
    if (Status s = config::Clear(); !s) return s;
    platform::WriteErr("Configuration cleared.\n");
    return Ok();
  }

  if (ctx.GetBool("show")) {
    Result<config::Config> c = config::Load();
    if (!c) return std::move(c).error();
    std::string text = "Config file: " + config::PathForDisplay() + "\n\n";
    if (c->APIKey.empty()) {
      text += "  API Key:   (not set)\n";
    } else {
      text += "  API Key:   " + config::MaskKey(c->APIKey) + "\n";
    }
    if (!c->BaseURL.empty()) {
      text += "  Base URL:  " + c->BaseURL + "\n";
    } else {
      text += std::string("  Base URL:  ") + build::kDefaultBaseURL + " (default)\n";
    }
    platform::WriteErr(text);
    return Ok();
  }

  const std::string& api_key = ctx.GetString("api-key");
  const std::string& base_url = ctx.GetString("base-url");
  if (api_key.empty() && base_url.empty()) {
    cli::PrintHelp(ctx.command());
    return Ok();
  }
  Result<config::Config> c = config::Load();
  if (!c) return std::move(c).error();
  if (!api_key.empty()) c->APIKey = api_key;
  if (!base_url.empty()) c->BaseURL = base_url;
  if (Status s = c->Save(); !s) return s;
  platform::WriteErr("Configuration saved.\n");
  return Ok();
}

}  // namespace

std::unique_ptr<cli::Command> NewConfigureCommand() {
  std::string long_help = std::string("Store API credentials and settings for ") + build::kAppName +
                          ".\n\nConfiguration is stored at: " + config::PathForDisplay() +
                          "\n\nPrecedence for API key: --api-key flag > " + build::kAPIKeyEnvVar +
                          " env var > config file";
  auto cmd =
      std::make_unique<cli::Command>("configure", "Manage CLI configuration", std::move(long_help));
  cmd->AddOption(cli::Option::String("api-key", "Store API key in config"));
  cmd->AddOption(cli::Option::String("base-url", "Store default base URL in config"));
  cmd->AddOption(cli::Option::Bool("show", "Display current configuration"));
  cmd->AddOption(cli::Option::Bool("clear", "Delete configuration file"));
  cmd->action = runConfigure;
  return cmd;
}

}  // namespace qf::cmd
