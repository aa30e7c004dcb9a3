#include "cmd/root.h"

#include "build_settings.h"
#include "cmd/common.h"
#include "updater/updater.h"

namespace qf::cmd {

namespace {

// The root's pre-run hook: the update notice, for every command but the ones
// named "update" (the self-update and `posts update`), "version",
// "configure" and "help".
void UpdateNoticeHook(cli::Context& ctx) {
  std::string_view name = ctx.command().Name();
  if (name == "update" || name == "version" || name == "configure" || name == "help") return;
  updater::CheckForUpdateNotice(std::string(ctx.command().Root().Name()));
}

std::string RootLongHelp(const cli::Command&) {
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
      RootLongHelp);
  root->pre_run = [](cli::Context& ctx) { UpdateNoticeHook(ctx); };
  AddGlobalOptions(*root);

  // Each group is built only when the command line or a help screen needs
  // it.
  root->AddCommand("analytics", NewAnalyticsCommand);
  root->AddCommand("media", NewMediaCommand);
  root->AddCommand("post-results", NewPostResultsCommand);
  root->AddCommand("posts", NewPostsCommand);
  root->AddCommand("configure", NewConfigureCommand);
  root->AddCommand("version", NewVersionCommand);
  root->AddCommand("update", NewUpdateCommand);
  root->AddCommand("social-accounts", NewSocialAccountsCommand);
  return root;
}

}  // namespace qf::cmd
