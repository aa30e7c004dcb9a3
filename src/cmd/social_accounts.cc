#include "cmd/common.h"
#include "cmd/resource.h"

namespace qf::cmd {

namespace {

constexpr const char kSocialAccountsHelp[] =
    R"(View the social media accounts connected to your account.

Posts target these accounts. Each account has a unique identifier, which you
use when you create posts. Connect new accounts through the web interface at
{web}.)";

constexpr const char kListHelp[] = R"(List your connected social accounts.

Each account holds the numeric ID that you pass to
"{app} posts create --social-account", its platform name and its username.

Filter the accounts by platform or by username. Both filters are repeatable:
an account that matches any of the values given is listed. Results are paged:
choose a page with --offset and --limit, or fetch every page with --all.

Examples:
  {app} social-accounts list
  {app} social-accounts list --platform twitter
  {app} social-accounts list --username alice --username bob
  {app} social-accounts list --all --json)";

constexpr const char kGetHelp[] = R"(Get a single connected social account by its ID.

The account holds its numeric ID, its platform name and its username.

Examples:
  {app} social-accounts get 42
  {app} social-accounts get 42 --json)";

constexpr cli::StringArrayOption kPlatform("platform", "Filter by platform (repeatable, OR logic)");
constexpr cli::StringArrayOption kUsername("username", "Filter by username (repeatable, OR logic)");

}  // namespace

std::unique_ptr<cli::Command> NewSocialAccountsCommand() {
  auto group = std::make_unique<cli::Command>(
      "social-accounts", "View connected social media accounts", [](const cli::Command&) {
        std::string help = kSocialAccountsHelp;
        help.replace(help.find("{web}"), 5, kWebSite);
        return help;
      });

  // Each subcommand is made when the command line or a help screen first
  // needs it.
  group->AddCommand("list", [] {
    return NewListCommand("List connected social accounts", AppNamed<kListHelp>,
                          "/v1/social-accounts", {kPlatform, kUsername});
  });
  group->AddCommand("get", [] {
    auto get = std::make_unique<cli::Command>("get <id>", "Get a specific social account",
                                              AppNamed<kGetHelp>);
    get->arg_rule = ExactlyOneArg;
    get->action = ItemAction("GET", "/v1/social-accounts/:id");
    return get;
  });
  return group;
}

}  // namespace qf::cmd
