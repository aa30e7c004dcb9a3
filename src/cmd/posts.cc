#include "cmd/commands.h"
#include "cmd/post_write.h"
#include "cmd/root.h"

namespace qf::cmd {

namespace {

constexpr const char kPostsHelp[] =
    R"(Create, manage and schedule social media posts across platforms.

A post can target one or more social accounts at once. Give a scheduled_at
time in ISO 8601 format to schedule a post; leave it out to post immediately.
Platform-specific and account-specific configurations override the defaults
for a platform or for an account, and media are attached by their media ID.

Supported platforms: bluesky, facebook, instagram, linkedin, pinterest,
threads, tiktok, twitter, youtube.

Post statuses: posted, scheduled, processing.)";

constexpr const char kListHelp[] = R"(List your posts.

Each post holds its caption, status, scheduled_at time, social account IDs,
media and configurations.

Filter the posts by platform (bluesky, facebook, instagram, linkedin,
pinterest, threads, tiktok, twitter, youtube) or by status (posted,
scheduled, processing). Both filters are repeatable: a post that matches any
of the values given is listed. Results are paged: choose a page with --offset
and --limit, or fetch every page with --all.

Examples:
  {app} posts list
  {app} posts list --status scheduled
  {app} posts list --platform twitter --platform instagram
  {app} posts list --all --json)";

constexpr const char kCreateHelp[] = R"(Create a new post.

Give a caption, the IDs of the social accounts to post to, optionally the IDs
of media to attach, and optionally a scheduled_at date. A scheduled_at date in
ISO 8601 format schedules the post for later; without one the post is
published immediately. Platform-specific and account-specific configurations
are given as JSON strings.

Examples:
  {app} posts create --caption "Hello, world!" --social-account 1 --social-account 2
  {app} posts create --caption "See you tomorrow" --social-account 1 --scheduled-at 2025-01-15T09:00:00Z
  {app} posts create --caption "New photo" --social-account 1 --media med_abc123
  {app} posts create --caption "Work in progress" --social-account 1 --is-draft
  {app} posts create --caption "Hello" --social-account 1 --platform-configurations '{"instagram":{"placement":"reels"}}' --json)";

constexpr const char kGetHelp[] = R"(Get a single post by its ID.

The post holds its caption, status, scheduled_at time, social account IDs,
media and configurations.

Examples:
  {app} posts get post_abc123
  {app} posts get post_abc123 --json)";

constexpr const char kUpdateHelp[] = R"(Update an existing post with new data.

Warning: when you update a post whose status is scheduled, always pass
--scheduled-at, otherwise the post is processed immediately.

You can change the caption, the media, the social accounts, the scheduled
time, and the platform-specific or account-specific configurations.

Examples:
  {app} posts update post_abc123 --caption "Updated caption"
  {app} posts update post_abc123 --scheduled-at 2025-01-20T15:00:00Z
  {app} posts update post_abc123 --social-account 1 --social-account 3
  {app} posts update post_abc123 --media med_abc123 --json)";

constexpr const char kDeleteHelp[] = R"(Delete a post by its ID, together with its media.

Deleting a scheduled post prevents it from being published.

Examples:
  {app} posts delete post_abc123
  {app} posts delete post_abc123 --json)";

}  // namespace

std::unique_ptr<cli::Command> NewPostsCommand() {
  auto group = std::make_unique<cli::Command>(
      "posts", "Create, manage, and schedule social media posts", kPostsHelp);

  auto list = std::make_unique<cli::Command>("list", "List posts", WithAppName(kListHelp));
  AddListOptions(*list);
  list->AddOption(cli::Option::StringArray(
      "platform",
      "Filter by platform: bluesky, facebook, instagram, linkedin, pinterest, threads, tiktok, "
      "twitter, youtube (repeatable, OR logic)"));
  list->AddOption(cli::Option::StringArray(
      "status", "Filter by status: posted, scheduled, processing (repeatable, OR logic)"));
  list->action = ListAction("/v1/posts", {}, {"platform", "status"});

  auto create =
      std::make_unique<cli::Command>("create", "Create a new post", WithAppName(kCreateHelp));
  create->AddOption(
      cli::Option::String("caption", "Caption text for the post (required)").Required());
  create->AddOption(
      cli::Option::Ints("social-account", "Social account IDs to post to (repeatable) (required)")
          .Required());
  create->AddOption(cli::Option::String(
      "scheduled-at",
      "Schedule date/time in ISO 8601 format (e.g., 2024-12-31T23:59:59Z). Omit to post "
      "immediately"));
  create->AddOption(cli::Option::StringArray("media", "Media IDs to attach (repeatable)"));
  create->AddOption(cli::Option::StringArray(
      "media-url", "Public media URLs to attach (repeatable, ignored if --media is provided)"));
  create->AddOption(cli::Option::String("platform-configurations",
                                        "Platform-specific configurations as JSON string"));
  create->AddOption(cli::Option::String("account-configurations",
                                        "Account-specific configurations as JSON string"));
  create->AddOption(cli::Option::Bool(
      "is-draft",
      "Create as draft \xE2\x80\x94 will not process until updated with a scheduled date or "
      "processed instantly"));
  create->AddOption(
      cli::Option::String("processing-enabled",
                          "Process video files to ensure they post: true or false. Default: true"));
  create->action = runPostsCreate;

  auto get =
      std::make_unique<cli::Command>("get <id>", "Get a specific post", WithAppName(kGetHelp));
  get->arg_rule = ExactlyOneArg;
  get->action = ItemAction("GET", "/v1/posts/:id");

  auto update = std::make_unique<cli::Command>("update <id>", "Update an existing post",
                                               WithAppName(kUpdateHelp));
  update->arg_rule = ExactlyOneArg;
  update->AddOption(cli::Option::String("caption", "Updated caption text"));
  update->AddOption(cli::Option::Ints("social-account", "Updated social account IDs (repeatable)"));
  update->AddOption(cli::Option::String(
      "scheduled-at",
      "Updated schedule date/time in ISO 8601 format. Pass 'null' to post immediately"));
  update->AddOption(cli::Option::StringArray("media", "Updated media IDs (repeatable)"));
  update->AddOption(cli::Option::StringArray(
      "media-url", "Updated public media URLs (repeatable, ignored if --media is provided)"));
  update->AddOption(cli::Option::String("platform-configurations",
                                        "Updated platform-specific configurations as JSON string"));
  update->AddOption(cli::Option::String("account-configurations",
                                        "Updated account-specific configurations as JSON string"));
  update->AddOption(cli::Option::Bool("is-draft", "Set draft status"));
  update->AddOption(cli::Option::String("processing-enabled",
                                        "Process video files: true or false. Default: true"));
  update->action = runPostsUpdate;

  auto del =
      std::make_unique<cli::Command>("delete <id>", "Delete a post", WithAppName(kDeleteHelp));
  del->arg_rule = ExactlyOneArg;
  del->action = ItemAction("DELETE", "/v1/posts/:id", "Post deleted.");

  group->AddCommand(std::move(list));
  group->AddCommand(std::move(create));
  group->AddCommand(std::move(get));
  group->AddCommand(std::move(update));
  group->AddCommand(std::move(del));
  return group;
}

}  // namespace qf::cmd
