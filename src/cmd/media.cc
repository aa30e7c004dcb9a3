/*
 * Builds the media command group, whose subcommands come in two kinds. Listing, getting and
 * deleting are described by a method and a path and left to shared builders, while
 * create-upload-url and upload have actions of their own. The first of these sends three option
 * values as JSON and prints the answer. The second opens a local file, has UploadMediaFile request
 * a URL and send the file, then prints the answer to the URL request and a confirmation.
 */
#include <utility>

#include "cmd/common.h"
#include "cmd/resource.h"
#include "cmd/upload.h"
#include "json/json.h"
#include "media/media_type.h"
#include "platform/console.h"

namespace qf::cmd {

namespace {

// The 24-hour lifetime is also stated in kDeleteHelp and kUploadHelp, so a change to it touches
// three texts.
constexpr const char kMediaHelp[] =
    R"(Manage the media assets (images and videos) that you attach to posts.

Media assets are temporary. An asset is deleted:
  - when the post it belongs to is published,
  - after 24 hours when it is not attached to any post,
  - when the scheduled post it belongs to is deleted.

To attach a file to a post:
  1. Create an upload URL with "{app} media create-upload-url".
  2. Upload the file to that URL with an HTTP PUT request.
  3. Pass the media ID you got in step 1 to "{app} posts create --media".

"{app} media upload FILE" does steps 1 and 2 in one command, and
"{app} posts create --media-file FILE" all three.)";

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

// The sample sizes are 200 KiB (200 * 1024 = 204800) and 10 MiB (10 * 1024 * 1024 = 10485760).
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
  {app} media create-upload-url --name clip.mp4 --mime-type video/mp4 --size-bytes 10485760 --json

To create the URL and upload the file in one command, use "{app} media upload FILE".)";

// The extensions are written out by hand, while completion of --mime-type takes its values from
// media::KnownMimeTypes, so a new type needs this text changed as well. In a raw string of this
// form, a closing parenthesis directly followed by a double quote ends the text, so that pair
// cannot appear inside it.
constexpr const char kUploadHelp[] = R"(Upload an image or a video file and get its media ID.

The command asks for an upload URL for the file, as "{app} media
create-upload-url" does, and sends the file to it with an HTTP PUT, read
from disk piece by piece. Pass the media ID it prints to "{app} posts create
--media", or upload and post in one command with "{app} posts create
--media-file".

The media asset is named after the file (its name without the folder) and
its MIME type follows the file's extension: jpg and jpeg, png, gif, webp,
heic, mp4, mov, m4v, webm and avi, in any letter case. Give --name or
--mime-type to choose others. A file whose first bytes are plainly not of
the type its extension names is refused, unless --mime-type is given.

On a terminal a progress line shows the bytes sent, the rate and the time
left. Once the file is up, the answer of the upload URL request (with the
media_id) is printed, and "Uploaded NAME (SIZE) as media MEDIA_ID." on
standard error; sizes are in binary units (1 MiB is 1,048,576 bytes). If the
upload fails, the media record made for it waits for its file and expires
after 24 hours.

Examples:
  {app} media upload photo.jpg
  {app} media upload ./videos/clip.mov --name "Launch teaser.mov"
  {app} media upload scan.dat --mime-type image/png
  {app} media upload photo.jpg --json | jq -r .media_id)";

constexpr cli::StringArrayOption kPostID("post-id", "Filter by post IDs (repeatable, OR logic)");
constexpr cli::StringArrayOption kType(
    "type", "Filter by media type: image or video (repeatable, OR logic)");

// Required here because create-upload-url sees no file from which a name or type could be taken.
// The upload command declares options with the same two names but as optional ones, so an action
// must read them through the constants its own command added.
constexpr cli::StringOption kName(
    "name", "Filename of the media asset (e.g., 'photo.jpg', 'video.mp4') (required)",
    cli::Presence::kRequired);
constexpr cli::StringOption kMimeType(
    "mime-type", "MIME type of the media (e.g., 'image/jpeg', 'video/mp4') (required)",
    cli::Presence::kRequired);
// A 64-bit value, since a video can pass the 32-bit signed limit of 2,147,483,647 bytes: 3 GiB is
// 3,221,225,472.
constexpr cli::Int64Option kSizeBytes("size-bytes", "Size of the media file in bytes (required)",
                                      cli::Presence::kRequired);

constexpr cli::StringOption kUploadName(
    "name", "Name of the media asset (default: the file's name, e.g., 'photo.jpg')");
// The constant is constexpr, so media::KnownMimeTypes has to stay callable at compile time.
constexpr cli::StringOption kUploadMimeType =
    cli::StringOption("mime-type",
                      "MIME type of the file (default: from its extension, e.g., 'image/jpeg' for "
                      ".jpg)")
        .CompletingWith(media::KnownMimeTypes());

// Checks the file, asks for an upload URL and PUTs the file there; prints
// the upload URL request's answer.
Status runMediaUpload(cli::Context& ctx) {
  // Comes before the file is opened, so a missing API key ends the command without touching the
  // disk.
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();
  // Left empty unless the option was given, which lets OpenMediaFile tell "not given" from a given
  // value, even an empty one. The difference matters for the type: as the help says, giving
  // --mime-type also lifts the check of the file's first bytes, so filling in a default here would
  // change which files are refused.
  std::optional<std::string> name, mime_type;
  if (ctx.Changed(kUploadName)) name = ctx.Get(kUploadName);
  if (ctx.Changed(kUploadMimeType)) mime_type = ctx.Get(kUploadMimeType);
  Result<MediaFile> file = OpenMediaFile(ctx.args()[0], name, mime_type);
  if (!file) return std::move(file).error();

  output::ProgressLine progress(platform::StderrIsTerminal());
  // The client's own writer is handed over and replaced by the wrapped one, so that a message
  // written during the upload does not run into a half-drawn progress line. This has to happen
  // before the upload starts, and progress has to live until the upload is over.
  client->write_err = progress.ErasingFirst(std::move(client->write_err));
  Result<UploadedMedia> uploaded = UploadMediaFile(*client, *file, progress, "Uploading");
  // Returning here skips the answer too, so a script that reads media_id from the output gets no
  // ID for a file that did not arrive.
  if (!uploaded) return std::move(uploaded).error();
  // The answer and the confirmation are kept apart: the latter goes to standard error, so "--json
  // | jq -r .media_id" reads nothing but JSON.
  PrintBody(ctx, uploaded->answer);
  ConfirmUpload(*file, *uploaded);
  return Ok();
}

// POST /v1/media/create-upload-url with name, mime_type and size_bytes.
Status runMediaCreateUploadURL(cli::Context& ctx) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();

  // The three options are required, so their values are taken without asking whether they were
  // given. The photo example in the help gives name "photo.jpg", mime_type "image/jpeg" and
  // size_bytes 204800, the last as a JSON number rather than a string.
  json::Value body = json::Value::Object();
  body.Set("name", json::Value::String(ctx.Get(kName)));
  body.Set("mime_type", json::Value::String(ctx.Get(kMimeType)));
  body.Set("size_bytes", json::Value::Integer(ctx.Get(kSizeBytes)));

  return SendJSON(ctx, *client, "POST", "/v1/media/create-upload-url", {}, body);
}

}  // namespace

// The caller owns the returned group. The factories capture nothing, so they can run long after
// this function has returned.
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
    // Same path as get, told apart by the method alone. The extra text is the confirmation for a
    // deletion, which get has no use for.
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
  group->AddCommand("upload", [] {
    auto upload = std::make_unique<cli::Command>(
        "upload <file>", "Upload a media file and get its media ID", AppNamed<kUploadHelp>);
    // runMediaUpload reads args()[0] without checking the count itself, so it depends on this
    // rule.
    upload->arg_rule = ExactlyOneArg;
    upload->file_args = 1;
    upload->AddOption(kUploadName);
    upload->AddOption(kUploadMimeType);
    upload->action = [](cli::Context& ctx) { return runMediaUpload(ctx); };
    return upload;
  });
  return group;
}

}  // namespace qf::cmd
