/*
 * Describes a small command group as data: a name, help texts, options and, for each subcommand,
 * an HTTP method and path. No request is sent from the code here; the builders NewListCommand,
 * ItemAction and CallAction take those descriptions and return the commands or actions that do the
 * work. NewAnalyticsCommand ties them together by registering three factories, so a subcommand's
 * object exists once its factory has been called.
 */
#include "cmd/common.h"
#include "cmd/resource.h"

namespace qf::cmd {

namespace {

// Goes to the constructor as it stands, which suits a text without an "{app}" mark. One that names
// the program has to go through AppNamed, as the three below do.
constexpr const char kAnalyticsHelp[] =
    R"(View performance metrics and engagement data for your published posts.

Analytics records hold the performance metrics and engagement data of posts
published across platforms. Use them to track the success of your content,
its engagement rates and its impact.

Only TikTok data is supported so far. Metrics include view counts, likes,
comments and shares, along with platform-specific data such as cover image
URLs, share URLs and video descriptions.)";

// A named array rather than a literal at the point of use, because AppNamed takes the text as a
// template argument and C++ does not accept a string literal there.
constexpr const char kListHelp[] = R"(List the analytics records of your published posts.

Each record holds the performance metrics of one post on one platform: view
counts, likes, comments and shares.

Filter the records by platform, by post result ID (repeatable: a record that
matches any of the IDs is listed) or by timeframe (7d, 30d, 90d or all).
Results are paged: choose a page with --offset and --limit, or fetch every
page with --all.

Examples:
  {app} analytics list
  {app} analytics list --platform tiktok --timeframe 30d
  {app} analytics list --post-result-id pr_abc123 --post-result-id pr_def456
  {app} analytics list --all --json)";

constexpr const char kGetHelp[] = R"(Get a single analytics record by its ID.

Besides the view, like, comment and share counts, the record holds
platform_post_id, cover_image_url, share_url, video_description, duration,
platform_created_at, last_synced_at and match_confidence.

Examples:
  {app} analytics get an_abc123
  {app} analytics get an_abc123 --json)";

constexpr const char kSyncHelp[] =
    R"(Fetch the latest TikTok metrics for your connected TikTok accounts.

Syncing is rate limited, so wait a while between syncs. Afterwards, run
"{app} analytics list" to see the updated metrics.

Examples:
  {app} analytics sync
  {app} analytics sync --json)";

constexpr cli::StringOption kPlatform("platform", "Filter by platform (e.g., tiktok)");
constexpr cli::StringArrayOption kPostResultID("post-result-id",
                                               "Filter by post result IDs (repeatable, OR logic)");
// The four values are also listed in kListHelp, so a change to them has to be made in both texts.
constexpr cli::StringOption kTimeframe("timeframe",
                                       "Filter by timeframe: 7d, 30d, 90d, or all. Default: all");

}  // namespace

std::unique_ptr<cli::Command> NewAnalyticsCommand() {
  auto group = std::make_unique<cli::Command>(
      "analytics", "View performance metrics and engagement data for published posts",
      kAnalyticsHelp);

  // Each subcommand is made when the command line or a help screen first
  // needs it.
  group->AddCommand("list", [] {
    // The three filters are what sets this list apart. The paging options that kListHelp mentions
    // are not declared here, so they have to come with NewListCommand.
    return NewListCommand("List analytics records", AppNamed<kListHelp>, "/v1/analytics",
                          {kPlatform, kPostResultID, kTimeframe});
  });
  group->AddCommand("get", [] {
    auto get = std::make_unique<cli::Command>("get <id>", "Get a specific analytics record",
                                              AppNamed<kGetHelp>);
    // The path below has one :id place, hence exactly one argument: "analytics get" alone is
    // answered with "accepts 1 arg(s), received 0".
    get->arg_rule = ExactlyOneArg;
    get->action = ItemAction("GET", "/v1/analytics/:id");
    return get;
  });
  group->AddCommand("sync", [] {
    auto sync = std::make_unique<cli::Command>("sync", "Sync analytics data from TikTok",
                                               AppNamed<kSyncHelp>);
    sync->action = CallAction("POST", "/v1/analytics/sync", "Analytics sync completed.");
    return sync;
  });
  return group;
}

}  // namespace qf::cmd
