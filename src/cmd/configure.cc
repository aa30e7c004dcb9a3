#include <string>
#include <utility>

#include "build_settings.h"
#include "cli/help.h"
#include "cmd/common.h"
#include "config/config.h"
#include "config/paths.h"
#include "platform/console.h"

namespace qf::cmd {

namespace {

constexpr cli::StringOption kAPIKey("api-key", "Store API key in config");
constexpr cli::StringOption kBaseURL("base-url", "Store default base URL in config");
constexpr cli::BoolOption kShow("show", "Display current configuration");
constexpr cli::BoolOption kClear("clear", "Delete configuration file");

// One branch per run, in this order: --clear, --show, storing. Every line
// goes to standard error; the key is only ever shown masked.
Status runConfigure(cli::Context& ctx) {
  if (ctx.Get(kClear)) {
    // Clear does not read the file, so it also gets rid of a broken one.
    if (Status s = config::Clear(); !s) return s;
    platform::WriteErr("Configuration cleared.\n");
    return Ok();
  }

  if (ctx.Get(kShow)) {
    Result<config::Config> c = config::Load();
    if (!c) return std::move(c).error();
    // The values come from the file and the environment. On a terminal each
    // stays on its line, its line feeds, escape sequences and bidirectional
    // overrides shown as escapes; to a pipe they are written as stored.
    auto shown = [](const std::string& value) { return platform::ShownOnErr(value); };
    std::string text = "Config file: " + shown(config::PathForDisplay()) + "\n\n";
    if (c->APIKey.empty()) {
      text += "  API Key:   (not set)\n";
    } else {
      text += "  API Key:   " + shown(config::MaskKey(c->APIKey)) + "\n";
    }
    if (!c->BaseURL.empty()) {
      text += "  Base URL:  " + shown(c->BaseURL) + "\n";
    } else {
      text += std::string("  Base URL:  ") + build::kDefaultBaseURL + " (default)\n";
    }
    platform::WriteErr(text);
    return Ok();
  }

  const std::string& api_key = ctx.Get(kAPIKey);
  const std::string& base_url = ctx.Get(kBaseURL);
  if (api_key.empty() && base_url.empty()) {
    cli::PrintHelp(ctx.command());
    return Ok();
  }
  // Read, changed and written under the save lock: another configure
  // storing the other value at the same time keeps its value too.
  Status saved = config::Update([&](config::Config& c) {
    if (!api_key.empty()) c.APIKey = api_key;
    if (!base_url.empty()) c.BaseURL = base_url;
  });
  if (!saved) return saved;
  platform::WriteErr("Configuration saved.\n");
  return Ok();
}

std::string ConfigureLongHelp(const cli::Command&) {
  return std::string("Store API credentials and settings for ") + build::kAppName +
         ".\n\nConfiguration is stored at: " + config::PathForDisplay() +
         "\n\nPrecedence for API key: --api-key flag > " + build::kAPIKeyEnvVar +
         " env var > config file";
}

}  // namespace

std::unique_ptr<cli::Command> NewConfigureCommand() {
  auto cmd =
      std::make_unique<cli::Command>("configure", "Manage CLI configuration", ConfigureLongHelp);
  cmd->AddOption(kAPIKey);
  cmd->AddOption(kBaseURL);
  cmd->AddOption(kShow);
  cmd->AddOption(kClear);
  cmd->action = [](cli::Context& ctx) { return runConfigure(ctx); };
  return cmd;
}

}  // namespace qf::cmd
