#include "cmd/root.h"

#include "build_settings.h"
#include "cmd/commands.h"
#include "updater/updater.h"

namespace qf::cmd {

std::string WithAppName(std::string_view text) {
  static constexpr std::string_view kMark = "{app}";
  std::string out;
  out.reserve(text.size() + 64);
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(kMark, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(build::kAppName);
    pos = hit + kMark.size();
  }
  out.append(text.substr(pos));
  return out;
}

Status NotImplemented(cli::Context&) {
  return Error("not implemented yet");
}

void AddListOptions(cli::Command& cmd) {
  cmd.AddOption(cli::Option::String("offset", "Number of items to skip. Default: 0"));
  cmd.AddOption(cli::Option::String("limit", "Number of items to return. Default: 10"));
  cmd.AddOption(cli::Option::Bool("all", "Fetch all pages of results"));
}

std::string ResolveOutputMode(const cli::Context& ctx) {
  if (ctx.GetBool("raw")) return "raw";
  if (ctx.GetBool("json")) return "json";
  return ctx.GetString("output");
}

Status ExactlyOneArg(const cli::Command&, const std::vector<std::string>& args) {
  if (args.size() == 1) return Ok();
  return Error("accepts 1 arg(s), received " + std::to_string(args.size()));
}

namespace {

// The root's pre-run hook: the update notice, for every command but the ones
// named "update" (the self-update and `posts update`), "version",
// "configure" and "help".
void UpdateNoticeHook(cli::Context& ctx) {
  std::string_view name = ctx.command().Name();
  if (name == "update" || name == "version" || name == "configure" || name == "help") return;
  updater::CheckForUpdateNotice(std::string(ctx.command().Root().Name()));
}

std::string RootLongHelp() {
  return WithAppName(
             "{app} is a social media management command-line tool that lets you create,\n"
             "schedule and publish content across several social media platforms, right\n"
             "from the command line.\n"
             "\n"
             "Supported platforms: Twitter, Facebook, Instagram, LinkedIn, TikTok, YouTube,\n"
             "Pinterest, Bluesky and Threads.\n"
             "\n"
             "Manage your connected social accounts, media uploads, posts with\n"
             "platform-specific customisations, publication results and analytics.\n"
             "Schedule posts ahead of time, publish to several platforms at once and\n"
             "monitor how your content performs.\n"
             "\n"
             "Authentication:\n"
             "  Provide your API key with the --api-key flag, with the\n  ") +
         build::kAPIKeyEnvVar +
         WithAppName(
             " environment variable, or by running\n"
             "  \"{app} configure --api-key <key>\".\n"
             "  Get an API key at ") +
         kWebSite + "\n\nBase URL: " + build::kDefaultBaseURL + " (override with --base-url)";
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>(
      build::kAppName,
      "Social media management CLI \xE2\x80\x94 create, schedule, and publish content across "
      "platforms",
      RootLongHelp());
  root->pre_run = UpdateNoticeHook;
  root->AddPersistentOption(cli::Option::String("api-key", "API key (overrides env and config)"));
  root->AddPersistentOption(cli::Option::String("base-url", "Override the API base URL"));
  root->AddPersistentOption(cli::Option::String("output", "Output format: table or json", "table"));
  root->AddPersistentOption(
      cli::Option::Bool("json", "Output as JSON (shorthand for --output json)"));
  root->AddPersistentOption(cli::Option::Bool("raw", "Print raw API response without formatting"));

  root->AddCommand(NewAnalyticsCommand());
  root->AddCommand(NewMediaCommand());
  root->AddCommand(NewPostResultsCommand());
  root->AddCommand(NewPostsCommand());
  root->AddCommand(NewConfigureCommand());
  root->AddCommand(NewVersionCommand());
  root->AddCommand(NewUpdateCommand());
  root->AddCommand(NewSocialAccountsCommand());
  return root;
}

}  // namespace qf::cmd
