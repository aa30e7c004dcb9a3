/*
 * Builds the posts command group and carries out its writes. The list, get and delete subcommands
 * hand a path to shared helpers, while create and update turn their options into a JSON body and
 * pass it to SendJSON. Both use the PostOptions shape, filled in by separate tables, kCreate and
 * kUpdate. They differ in when a key enters the body: create looks mostly at the value, update at
 * whether the option was given. Create can also upload local files, which happens after the other
 * options have been checked and before the post is sent.
 */
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/common.h"
#include "cmd/resource.h"
#include "cmd/upload.h"
#include "json/json.h"
#include "platform/console.h"

namespace qf::cmd {

namespace {

// Has no {app} mark, so the group takes it directly; the subcommand texts below do have one and go
// through AppNamed.
constexpr const char kPostsHelp[] =
    R"(Create, manage and schedule social media posts across platforms.

A post can target one or more social accounts at once. Give a scheduled_at
time in ISO 8601 format to schedule a post; leave it out to post immediately.
Platform-specific and account-specific configurations override the defaults
for a platform or for an account, and media are attached by their media ID.

Supported platforms: bluesky, facebook, instagram, linkedin, pinterest,
threads, tiktok, twitter, youtube.

Post statuses: posted, scheduled, processing.)";

// A named array and not a plain literal because it is a template argument of AppNamed, and C++
// does not accept a string literal there.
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
  {app} posts create --caption "Hello" --social-account 1 --platform-configurations '{"instagram":{"placement":"reels"}}' --json
  {app} posts create --caption "Two photos" --social-account 1 --media-file a.jpg --media-file b.png)";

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

// The platform names are help text; the values typed go into the query without being compared with
// them here.
constexpr cli::StringArrayOption kPlatform(
    "platform",
    "Filter by platform: bluesky, facebook, instagram, linkedin, pinterest, threads, tiktok, "
    "twitter, youtube (repeatable, OR logic)");
constexpr cli::StringArrayOption kStatus(
    "status", "Filter by status: posted, scheduled, processing (repeatable, OR logic)");

// The options of posts create and posts update: the same names, each
// command with its own descriptions.
struct PostOptions {
  // Required in kCreate but not in kUpdate, so an update can leave the caption out of its body.
  cli::StringOption caption;
  cli::IntsOption social_account;
  // Kept as text and not parsed as a date here; update gives the empty text and the word null a
  // meaning of their own.
  cli::StringOption scheduled_at;
  cli::StringArrayOption media;
  // Goes into the body under media_urls even when --media is given too; the precedence described
  // in the help is not applied on this side.
  cli::StringArrayOption media_url;
  // JSON text that enters the body as a nested value, not as a string, once ParseJSONOption has
  // accepted it.
  cli::StringOption platform_configurations;
  cli::StringOption account_configurations;
  cli::BoolOption is_draft;
  // Text and not a BoolOption, so that create can tell an option left empty from one that says
  // false.
  cli::StringOption processing_enabled;

  // Registers the options in the order of the array below. A field added to the struct must be
  // added to the array too, or the command will not know the option.
  void AddTo(cli::Command& cmd) const {
    // Pointers to the base class let one loop handle the different option types.
    const cli::Option* all[] = {
        &caption,           &social_account,          &scheduled_at,           &media,
        &media_url,         &platform_configurations, &account_configurations, &is_draft,
        &processing_enabled};
    for (const cli::Option* o : all) cmd.AddOption(*o);
  }

  // The options that carry JSON text, with the body key each fills.
  std::array<std::pair<const cli::StringOption*, const char*>, 2> JSONOptions() const {
    // The pointers lead into this object, so it must outlive the result. The callers use kCreate
    // and kUpdate, which last for the whole run.
    return {{{&platform_configurations, "platform_configurations"},
             {&account_configurations, "account_configurations"}}};
  }
};

// The initializers must stay in the order of the struct's fields, as C++ demands of designated
// initializers. In the is_draft text the three hex escapes are the UTF-8 bytes of one dash; the
// space after them ends the last escape, which would otherwise take in a following hex digit.
constexpr PostOptions kCreate = {
    .caption = {"caption", "Caption text for the post (required)", cli::Presence::kRequired},
    .social_account = {"social-account", "Social account IDs to post to (repeatable) (required)",
                       cli::Presence::kRequired},
    .scheduled_at = {"scheduled-at",
                     "Schedule date/time in ISO 8601 format (e.g., 2024-12-31T23:59:59Z). Omit "
                     "to post immediately"},
    .media = {"media", "Media IDs to attach (repeatable)"},
    .media_url = {"media-url",
                  "Public media URLs to attach (repeatable, ignored if --media is provided)"},
    .platform_configurations = {"platform-configurations",
                                "Platform-specific configurations as JSON string"},
    .account_configurations = {"account-configurations",
                               "Account-specific configurations as JSON string"},
    .is_draft = {"is-draft",
                 "Create as draft \xE2\x80\x94 will not process until updated with a scheduled "
                 "date or processed instantly"},
    .processing_enabled = {"processing-enabled",
                           "Process video files to ensure they post: true or false. Default: true"},
};

// Nothing is marked required here, since an update sends just the keys whose options were given.
// The option names must match those of kCreate, while the descriptions may differ.
constexpr PostOptions kUpdate = {
    .caption = {"caption", "Updated caption text"},
    .social_account = {"social-account", "Updated social account IDs (repeatable)"},
    .scheduled_at = {"scheduled-at",
                     "Updated schedule date/time in ISO 8601 format. Pass 'null' to post "
                     "immediately"},
    .media = {"media", "Updated media IDs (repeatable)"},
    .media_url = {"media-url",
                  "Updated public media URLs (repeatable, ignored if --media is provided)"},
    .platform_configurations = {"platform-configurations",
                                "Updated platform-specific configurations as JSON string"},
    .account_configurations = {"account-configurations",
                               "Updated account-specific configurations as JSON string"},
    .is_draft = {"is-draft", "Set draft status"},
    .processing_enabled = {"processing-enabled",
                           "Process video files: true or false. Default: true"},
};

// Only posts create has it: the files are uploaded before the post is made.
constexpr cli::StringArrayOption kMediaFile =
    cli::StringArrayOption("media-file",
                           "Image or video file to upload and attach, after any --media "
                           "(repeatable)")
        .CompletingFiles();

// Keeps the order and any duplicates of the IDs; no values give an empty array.
json::Value IntList(const std::vector<int64_t>& values) {
  json::Value list = json::Value::Array();
  for (int64_t v : values) list.Append(json::Value::Integer(v));
  return list;
}

// The same for strings: media IDs and URLs keep the order in which they were given.
json::Value TextList(const std::vector<std::string>& values) {
  json::Value list = json::Value::Array();
  for (const std::string& v : values) list.Append(json::Value::String(v));
  return list;
}

// The first integer literal of valid JSON text that a double does not hold
// exactly (a 19-digit account or board ID, say), or "". Such a number would
// be sent changed in its last digits; literals inside strings are skipped.
std::string InexactInteger(std::string_view text) {
  // The scan does no checking of its own and relies on text that json::Parse has already accepted,
  // so quotes are paired and numbers are well formed.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      // Runs to the closing quote, and the outer loop then steps past it. The character after a
      // backslash is skipped, so an escaped quote does not end the string early. Object keys are
      // passed over in the same way.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      continue;
    }
    // Outside strings a JSON number starts with a minus or a digit; punctuation, spaces and the
    // letters of true, false and null are passed by here.
    if (c != '-' && (c < '0' || c > '9')) continue;
    size_t end = i;
    bool integer = true;
    while (end < text.size() &&
           std::string_view("0123456789-+.eE").find(text[end]) != std::string_view::npos) {
      // A minus does not count against an integer, because it may be the leading sign. In 1e-5 the
      // e has already settled the matter.
      if (std::string_view("+.eE").find(text[end]) != std::string_view::npos) integer = false;
      ++end;
    }
    std::string_view literal = text.substr(i, end - i);
    // Leaves i on the last character of the number, as the loop's own increment moves to the next
    // one.
    i = end - 1;
    // The sign is not a digit: -123456789012345 counts as 15 and passes without a conversion.
    size_t digits = literal.size() - (literal[0] == '-' ? 1 : 0);
    if (!integer || digits <= 15) continue;  // 15 digits always fit a double
    // Starts at 0 because from_chars leaves the value alone when the number is out of range. An
    // integer of 400 digits therefore prints as 0 below, differs from its literal and is reported.
    double d = 0;
    std::from_chars(literal.data(), literal.data() + literal.size(), d);
    // Room for the longest result: the largest double has 309 digits before the point, plus a
    // sign.
    char buf[512];
    // Writes the double back in full, without exponent or fraction, and compares the texts.
    // 9007199254740993 becomes the double 9007199254740992, so it is returned as inexact;
    // 1234567890123456 has 16 digits as well but comes back unchanged and passes.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
    if (res.ec != std::errc() || std::string_view(buf, res.ptr - buf) != literal) {
      return std::string(literal);
    }
  }
  return "";
}

// The value of an option that carries JSON text: exactly one JSON value,
// nothing after it. It is sent re-encoded, not as typed, so an integer the
// encoding would change is refused rather than sent altered.
Result<json::Value> ParseJSONOption(const cli::Context& ctx, const cli::StringOption& option) {
  // Put in front of both kinds of error, so the user sees which option was wrong, as in "invalid
  // --platform-configurations JSON".
  const std::string context = "invalid --" + std::string(option.name) + " JSON";
  const std::string& text = ctx.Get(option);
  // Must come before InexactInteger, which expects valid JSON. That check reads the typed text and
  // not the parsed value, because the lost digits can no longer be seen after parsing.
  Result<json::Value> v = json::Parse(text);
  if (!v) return Error::Wrap(context, std::move(v).error());
  if (std::string n = InexactInteger(text); !n.empty()) {
    return Error::Wrap(
        context, Error("number " + n + " is too long to be sent exactly; give it as a string"));
  }
  return v;
}

// Only the exact lower-case "true" switches processing on; any other text,
// the empty one included, switches it off.
json::Value ProcessingEnabled(const cli::Context& ctx, const cli::StringOption& option) {
  return json::Value::Bool(ctx.Get(option) == "true");
}

// The files of --media-file, every one checked before the first is sent,
// then uploaded in order; their media IDs. An upload that fails ends the
// command, and its error names the media uploaded before it.
Result<std::vector<std::string>> UploadMediaFiles(const cli::Context& ctx, client::Client& client) {
  const std::vector<std::string>& paths = ctx.Get(kMediaFile);
  std::vector<MediaFile> files;
  // A separate pass over all the paths: if the third file cannot be opened, the command ends here
  // with nothing uploaded yet.
  for (const std::string& path : paths) {
    Result<MediaFile> file =
        OpenMediaFile(path, std::nullopt, std::nullopt, Settled::kByMediaUpload);
    if (!file) return std::move(file).error();
    files.push_back(std::move(*file));
  }

  output::ProgressLine progress(platform::StderrIsTerminal());
  client.write_err = progress.ErasingFirst(std::move(client.write_err));
  std::vector<std::string> ids;
  std::string done;  // "med_1 (a.jpg), med_2 (b.png)"
  for (size_t i = 0; i < files.size(); ++i) {
    // One file shows plain "Uploading"; with two files the labels are "Uploading 1 of 2" and
    // "Uploading 2 of 2".
    std::string label = "Uploading";
    if (files.size() > 1) {
      label += ' ';
      label += std::to_string(i + 1);
      label += " of ";
      label += std::to_string(files.size());
    }
    Result<UploadedMedia> uploaded = UploadMediaFile(client, files[i], progress, label);
    if (!uploaded) {
      // Keeps the kind of the original error and extends its message. If the third file fails, the
      // text ends with "; the post was not created; uploaded before it, unused: med_1 (a.jpg),
      // med_2 (b.png)", which gives the user the IDs to pass to --media on the next try. If the
      // first one fails, the last part is left out.
      std::string after = "; the post was not created";
      if (!done.empty()) after += "; uploaded before it, unused: " + done;
      return Error(uploaded.error().message() + after, uploaded.error().kind());
    }
    ConfirmUpload(files[i], *uploaded);
    if (!done.empty()) done += ", ";
    // Has to read media_id before the line below moves it away.
    done += platform::ShownOnErr(uploaded->media_id) + " (" + files[i].path + ")";
    ids.push_back(std::move(uploaded->media_id));
  }
  return ids;
}

// POST /v1/posts. caption and social_accounts are always sent; the other
// keys only when their option carries something.
Status runPostsCreate(cli::Context& ctx) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();

  const PostOptions& o = kCreate;
  json::Value body = json::Value::Object();
  // These two keys are set without a test, because kCreate marks both options as required.
  body.Set("caption", json::Value::String(ctx.Get(o.caption)));
  body.Set("social_accounts", IntList(ctx.Get(o.social_account)));
  // An empty time counts as not given and the key is left out, whereas update turns an empty time
  // into null.
  if (const std::string& at = ctx.Get(o.scheduled_at); !at.empty()) {
    body.Set("scheduled_at", json::Value::String(at));
  }
  if (ctx.Changed(o.media)) body.Set("media", TextList(ctx.Get(o.media)));
  if (ctx.Changed(o.media_url)) body.Set("media_urls", TextList(ctx.Get(o.media_url)));
  // Bad JSON ends the command here, before any file is uploaded further down.
  for (auto [option, key] : o.JSONOptions()) {
    if (ctx.Get(*option).empty()) continue;
    Result<json::Value> v = ParseJSONOption(ctx, *option);
    if (!v) return std::move(v).error();
    body.Set(key, std::move(*v));
  }
  // Sent only when true; a false value leaves the key out, unlike update, which sends an explicit
  // false.
  if (ctx.Get(o.is_draft)) body.Set("is_draft", json::Value::Bool(true));
  // Empty text leaves the key out, so the choice stays with the service; text other than "true"
  // sends false.
  if (!ctx.Get(o.processing_enabled).empty()) {
    body.Set("processing_enabled", ProcessingEnabled(ctx, o.processing_enabled));
  }

  // Placed last because uploads cannot be taken back by a later option error: by now the JSON
  // options have been parsed and the remaining step is the post itself.
  if (ctx.Changed(kMediaFile)) {
    Result<std::vector<std::string>> ids = UploadMediaFiles(ctx, *client);
    if (!ids) return std::move(ids).error();
    // A copy, to which the new IDs are added: --media med_1 with a file uploaded as med_2 gives
    // the list med_1, med_2. This sets media even when --media was not given.
    std::vector<std::string> media = ctx.Get(o.media);
    media.insert(media.end(), ids->begin(), ids->end());
    body.Set("media", TextList(media));
  }

  return SendJSON(ctx, *client, "POST", "/v1/posts", {}, body);
}

// PATCH /v1/posts/:id. Exactly the keys whose options were given; with none
// the body is "{}".
Status runPostsUpdate(cli::Context& ctx) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();

  const PostOptions& o = kUpdate;
  json::Value body = json::Value::Object();
  // Changed tells an option that was given from one left out, so an explicitly empty caption is
  // sent as an empty string.
  if (ctx.Changed(o.caption)) body.Set("caption", json::Value::String(ctx.Get(o.caption)));
  if (ctx.Changed(o.social_account)) {
    body.Set("social_accounts", IntList(ctx.Get(o.social_account)));
  }
  if (ctx.Changed(o.scheduled_at)) {
    // Empty or "null" takes the schedule away: the post is processed at once.
    const std::string& at = ctx.Get(o.scheduled_at);
    body.Set("scheduled_at",
             at.empty() || at == "null" ? json::Value::Null() : json::Value::String(at));
  }
  if (ctx.Changed(o.media)) body.Set("media", TextList(ctx.Get(o.media)));
  if (ctx.Changed(o.media_url)) body.Set("media_urls", TextList(ctx.Get(o.media_url)));
  for (auto [option, key] : o.JSONOptions()) {
    // Tests whether the option was given, not whether it has text, so an empty value reaches the
    // parser here, while create passes over it.
    if (!ctx.Changed(*option)) continue;
    Result<json::Value> v = ParseJSONOption(ctx, *option);
    if (!v) return std::move(v).error();
    body.Set(key, std::move(*v));
  }
  // A given false is sent as false, which lets an update take the draft mark off a post.
  if (ctx.Changed(o.is_draft)) body.Set("is_draft", json::Value::Bool(ctx.Get(o.is_draft)));
  // An option given with empty text sends false here; create would leave the key out.
  if (ctx.Changed(o.processing_enabled)) {
    body.Set("processing_enabled", ProcessingEnabled(ctx, o.processing_enabled));
  }

  // Reading the first argument without a check relies on the ExactlyOneArg rule set on the update
  // command in NewPostsCommand.
  return SendJSON(ctx, *client, "PATCH", "/v1/posts/:id", {{"id", ctx.args()[0]}}, body);
}

}  // namespace

std::unique_ptr<cli::Command> NewPostsCommand() {
  auto group = std::make_unique<cli::Command>(
      "posts", "Create, manage, and schedule social media posts", kPostsHelp);

  // Each subcommand is made when the command line or a help screen first
  // needs it.
  group->AddCommand("list", [] {
    // Takes the two filters in addition to the paging options that NewListCommand adds.
    return NewListCommand("List posts", AppNamed<kListHelp>, "/v1/posts", {kPlatform, kStatus});
  });
  group->AddCommand("create", [] {
    auto create =
        std::make_unique<cli::Command>("create", "Create a new post", AppNamed<kCreateHelp>);
    kCreate.AddTo(*create);
    // Added apart from kCreate because PostOptions is shared with update, which takes no files.
    create->AddOption(kMediaFile);
    create->action = [](cli::Context& ctx) { return runPostsCreate(ctx); };
    return create;
  });
  group->AddCommand("get", [] {
    auto get =
        std::make_unique<cli::Command>("get <id>", "Get a specific post", AppNamed<kGetHelp>);
    get->arg_rule = ExactlyOneArg;
    get->action = ItemAction("GET", "/v1/posts/:id");
    return get;
  });
  group->AddCommand("update", [] {
    auto update = std::make_unique<cli::Command>("update <id>", "Update an existing post",
                                                 AppNamed<kUpdateHelp>);
    // runPostsUpdate reads the first argument without testing for it, so this rule must stay with
    // the action.
    update->arg_rule = ExactlyOneArg;
    kUpdate.AddTo(*update);
    update->action = [](cli::Context& ctx) { return runPostsUpdate(ctx); };
    return update;
  });
  group->AddCommand("delete", [] {
    auto del =
        std::make_unique<cli::Command>("delete <id>", "Delete a post", AppNamed<kDeleteHelp>);
    del->arg_rule = ExactlyOneArg;
    // The last text is the confirmation, given after the answer has been printed and only if the
    // request succeeded.
    del->action = ItemAction("DELETE", "/v1/posts/:id", "Post deleted.");
    return del;
  });
  return group;
}

}  // namespace qf::cmd
