#include <utility>

#include "cmd/common.h"
#include "cmd/resource.h"
#include "json/json.h"

namespace qf::cmd {

namespace {

constexpr const char kMediaHelp[] =
    R"(Manage the media assets (images and videos) that you attach to posts.

Media assets are temporary. An asset is deleted:
  - when the post it belongs to is published,
  - after 24 hours when it is not attached to any post,
  - when the scheduled post it belongs to is deleted.

To attach a file to a post:
  1. Create an upload URL with "{app} media create-upload-url".
  2. Upload the file to that URL with an HTTP PUT request.
  3. Pass the media ID you got in step 1 to "{app} posts create --media".)";

constexpr const char kListHelp[] = R"(List your media records.

Each record holds the media ID, the MIME type, and the object's URL, size,
file name and deletion status.

Filter the records by post ID or by media type (image or video). Both
filters are repeatable: a record that matches any of the values given is
listed. Results are paged: choose a page with --offset and --limit, or fetch
every page with --all.

Examples:
  {app} media list
  {app} media list --type image
  {app} media list --post-id post_abc123 --post-id post_def456
  {app} media list --all --json)";

constexpr const char kGetHelp[] = R"(Get a single media record by its ID.

The record holds the media ID, the MIME type, and the object's URL, size,
file name and deletion status.

Examples:
  {app} media get med_abc123
  {app} media get med_abc123 --json)";

constexpr const char kDeleteHelp[] =
    R"(Delete a media record by its ID and remove its file from storage.

Media are also deleted automatically: when the post they belong to is
published, after 24 hours when they are not attached to any post, and when
the scheduled post they belong to is deleted.

Examples:
  {app} media delete med_abc123
  {app} media delete med_abc123 --json)";

constexpr const char kCreateUploadURLHelp[] = R"(Create a signed upload URL for a media asset.

This command is the first step of attaching media to a post. It returns a
media_id, with which you reference the media when you create a post, and an
upload_url, to which you upload the file with an HTTP PUT request.

Workflow:
  1. {app} media create-upload-url --name photo.jpg --mime-type image/jpeg --size-bytes 204800
  2. curl -X PUT -H "Content-Type: image/jpeg" --data-binary @photo.jpg "<upload_url>"
  3. {app} posts create --caption "New photo" --social-account 1 --media <media_id>

Examples:
  {app} media create-upload-url --name photo.jpg --mime-type image/jpeg --size-bytes 204800
  {app} media create-upload-url --name clip.mp4 --mime-type video/mp4 --size-bytes 10485760 --json)";

constexpr cli::StringArrayOption kPostID("post-id", "Filter by post IDs (repeatable, OR logic)");
constexpr cli::StringArrayOption kType(
    "type", "Filter by media type: image or video (repeatable, OR logic)");

constexpr cli::StringOption kName(
    "name", "Filename of the media asset (e.g., 'photo.jpg', 'video.mp4') (required)",
    cli::Presence::kRequired);
constexpr cli::StringOption kMimeType(
    "mime-type", "MIME type of the media (e.g., 'image/jpeg', 'video/mp4') (required)",
    cli::Presence::kRequired);
constexpr cli::Int64Option kSizeBytes("size-bytes", "Size of the media file in bytes (required)",
                                      cli::Presence::kRequired);

// POST /v1/media/create-upload-url with name, mime_type and size_bytes.
Status runMediaCreateUploadURL(cli::Context& ctx) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();

  json::Value body = json::Value::Object();
  body.Set("name", json::Value::String(ctx.Get(kName)));
  body.Set("mime_type", json::Value::String(ctx.Get(kMimeType)));
  body.Set("size_bytes", json::Value::Integer(ctx.Get(kSizeBytes)));

  return SendJSON(ctx, *client, "POST", "/v1/media/create-upload-url", {}, body);
}

}  // namespace

std::unique_ptr<cli::Command> NewMediaCommand() {
  auto group = std::make_unique<cli::Command>("media", "Manage media assets for posts",
                                              AppNamed<kMediaHelp>);

  // Each subcommand is made when the command line or a help screen first
  // needs it.
  group->AddCommand("list", [] {
    return NewListCommand("List media records", AppNamed<kListHelp>, "/v1/media", {kPostID, kType});
  });
  group->AddCommand("get", [] {
    auto get = std::make_unique<cli::Command>("get <id>", "Get a specific media record",
                                              AppNamed<kGetHelp>);
    get->arg_rule = ExactlyOneArg;
    get->action = ItemAction("GET", "/v1/media/:id");
    return get;
  });
  group->AddCommand("delete", [] {
    auto del = std::make_unique<cli::Command>("delete <id>", "Delete a media record",
                                              AppNamed<kDeleteHelp>);
    del->arg_rule = ExactlyOneArg;
    del->action = ItemAction("DELETE", "/v1/media/:id", "Media deleted.");
    return del;
  });
  group->AddCommand("create-upload-url", [] {
    auto upload = std::make_unique<cli::Command>("create-upload-url",
                                                 "Create a signed upload URL for a media asset",
                                                 AppNamed<kCreateUploadURLHelp>);
    upload->AddOption(kName);
    upload->AddOption(kMimeType);
    upload->AddOption(kSizeBytes);
    upload->action = [](cli::Context& ctx) { return runMediaCreateUploadURL(ctx); };
    return upload;
  });
  return group;
}

}  // namespace qf::cmd
