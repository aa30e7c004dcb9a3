// Uploading a media file in one step, shared by `media upload` and `posts
// create --media-file`: the checks of the file before anything is sent, the
// upload URL request (as `media create-upload-url` sends it), and the PUT
// of the file to that URL with a progress line on a terminal. Private to
// cmd/.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "client/client.h"
#include "output/progress.h"
#include "platform/fs.h"

namespace qf::cmd {

// A file checked and ready to be uploaded; it stays open until uploaded.
struct MediaFile {
  std::string path;       // as given on the command line
  std::string name;       // sent as the media's name
  std::string mime_type;  // sent as its MIME type and as the PUT's Content-Type
  uint64_t size = 0;
  std::unique_ptr<platform::InputFile> file;
};

// Where the options that settle a refused file are: on the command itself
// (media upload's --name and --mime-type), or on `media upload` only (posts
// create --media-file).
enum class Settled { kByOptions, kByMediaUpload };

// Opens and checks `path`: it exists, is a regular file, can be read and
// is not empty. `name` defaults to the path's last part (which must then be
// UTF-8), `mime_type` to the type of the path's extension
// (media::MimeTypeForName); without `mime_type`, a file whose first bytes
// plainly are not that type is refused. Both errors name the option that
// settles them. Sends nothing.
Result<MediaFile> OpenMediaFile(const std::string& path, const std::optional<std::string>& name,
                                const std::optional<std::string>& mime_type,
                                Settled settled = Settled::kByOptions);

// What the upload URL request answered.
struct UploadedMedia {
  std::string media_id;
  std::string answer;  // the create-upload-url answer, as it came
};

// Asks for an upload URL for `file` (POST /v1/media/create-upload-url with
// name, mime_type and size_bytes) and sends the file there
// (client::Upload), showing how far it has come on `progress`, whose line
// reads "<label>: ...". Every failure is "uploading PATH: ..."; one after
// the media record was made names its media ID, which the service keeps
// waiting for a file for 24 hours.
Result<UploadedMedia> UploadMediaFile(client::Client& client, MediaFile& file,
                                      output::ProgressLine& progress, std::string_view label);

// "Uploaded NAME (SIZE) as media MEDIA_ID." on standard error.
void ConfirmUpload(const MediaFile& file, const UploadedMedia& uploaded);

}  // namespace qf::cmd
