/*
 * Builds the post-results command group, which only reads: list pages through /v1/post-results and
 * get fetches one result by its ID. Neither subcommand has request code here. They pass a path and
 * their options to NewListCommand and ItemAction, which supply the action that runs when the
 * command is called.
 */
#include "cmd/common.h"
#include "cmd/resource.h"

namespace qf::cmd {

namespace {

constexpr const char kPostResultsHelp[] = R"(View the publishing outcomes of your posts.

A post result is the outcome of publishing a post to one platform: whether it
succeeded, any errors, and platform data such as the URL of the published
post and the username it was posted as. Use post results to verify that your
posts went out and to diagnose failures.)";

constexpr const char kListHelp[] = R"(List post results.

Each result holds the success status, the social account ID, error details
and platform_data with the published post's URL and username.

Filter the results by post ID or by platform. Both filters are repeatable: a
result that matches any of the values given is listed. Results are paged:
choose a page with --offset and --limit, or fetch every page with --all.

Examples:
  {app} post-results list
  {app} post-results list --platform twitter
  {app} post-results list --post-id post_abc123 --post-id post_def456
  {app} post-results list --all --json)";

constexpr const char kGetHelp[] = R"(Get a single post result by its ID.

The result holds the success status, the social account ID, error details and
platform_data with the published post's URL and username.

Examples:
  {app} post-results get pr_abc123
  {app} post-results get pr_abc123 --json)";

// The option name also gives the query key, with dashes turned into underscores: --post-id
// post_abc123 --post-id post_def456 adds post_id to the query twice, once per value.
constexpr cli::StringArrayOption kPostID("post-id", "Filter by post IDs (repeatable, OR logic)");
constexpr cli::StringArrayOption kPlatform("platform", "Filter by platform (repeatable, OR logic)");

}  // namespace

std::unique_ptr<cli::Command> NewPostResultsCommand() {
  auto group = std::make_unique<cli::Command>("post-results", "View publishing outcomes for posts",
                                              kPostResultsHelp);

  // Each subcommand is made when the command line or a help screen first
  // needs it.
  group->AddCommand("list", [] {
    // The filters are registered after --offset, --limit and --all, which NewListCommand adds
    // itself.
    return NewListCommand("List post results", AppNamed<kListHelp>, "/v1/post-results",
                          {kPostID, kPlatform});
  });
  group->AddCommand("get", [] {
    auto get = std::make_unique<cli::Command>("get <id>", "Get a specific post result",
                                              AppNamed<kGetHelp>);
    // Needed together with the action: ItemAction fills :id from the first argument and leaves it
    // unset when there is none.
    get->arg_rule = ExactlyOneArg;
    get->action = ItemAction("GET", "/v1/post-results/:id");
    return get;
  });
  return group;
}

}  // namespace qf::cmd
