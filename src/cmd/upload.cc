#include "cmd/upload.h"

#include <chrono>
#include <utility>

#include "base/url.h"
#include "base/utf8.h"
#include "cmd/common.h"
#include "json/json.h"
#include "media/media_type.h"
#include "platform/console.h"

namespace qf::cmd {

namespace {

// An answer as an error shows it: on one line on a terminal, and not more
// than a screenful of it.
std::string ShownAnswer(std::string_view answer) {
  constexpr size_t kMost = 2000;
  if (answer.size() <= kMost) return platform::ShownOnErr(answer);
  return platform::ShownOnErr(answer.substr(0, kMost)) + "...";
}

// The text member `key` of the create-upload-url answer.
Result<std::string> AnswerText(const json::Value& answer, std::string_view key,
                               std::string_view text) {
  const json::Value* v = answer.is_object() ? answer.Find(key) : nullptr;
  if (v == nullptr || !v->is_string() || v->as_string().empty()) {
    return Error("the upload URL request answered without a text " + std::string(key) + ": " +
                 ShownAnswer(text));
  }
  return v->as_string();
}

// Redraws the progress line as the bytes go, at most ten times a second,
// and always for the last byte.
class UploadProgress {
 public:
  UploadProgress(output::ProgressLine& line, std::string_view label, uint64_t total)
      : line_(line), label_(label), total_(total) {}

  void Start() { Sent(0); }

  void Sent(uint64_t sent) {
    const Clock::time_point now = Clock::now();
    if (sent < last_sent_ || !started_) {  // a new attempt starts from the first byte
      start_ = now;
      started_ = true;
    } else if (sent != total_ && now - drawn_ < std::chrono::milliseconds(100)) {
      last_sent_ = sent;
      return;
    }
    last_sent_ = sent;
    drawn_ = now;
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
    line_.ShowText(output::UploadProgressText(label_, sent, total_, elapsed));
  }

 private:
  using Clock = std::chrono::steady_clock;
  output::ProgressLine& line_;
  std::string label_;
  uint64_t total_;
  bool started_ = false;
  uint64_t last_sent_ = 0;
  Clock::time_point start_{}, drawn_{};
};

}  // namespace

Result<MediaFile> OpenMediaFile(const std::string& path, const std::optional<std::string>& name,
                                const std::optional<std::string>& mime_type, Settled settled) {
  // What to do about a refusal, "give ... with --mime-type" and the like.
  auto settle = [&](std::string_view option, std::string_view what) {
    if (settled == Settled::kByOptions) return std::string(what);
    return WithAppName("upload it with \"{app} media upload ") + path + " " + std::string(option) +
           " ...\" and attach its media ID with --media";
  };
  MediaFile m;
  m.path = path;
  m.file = std::make_unique<platform::InputFile>();
  if (Status opened = m.file->Open(path); !opened) return std::move(opened).error();
  Result<uint64_t> size = m.file->Size();
  if (!size) return std::move(size).error();
  if (*size == 0) return Error(path + " is empty: there is nothing to upload");
  m.size = *size;

  const std::string base = platform::BaseName(path);
  if (name) {
    m.name = *name;
  } else if (IsUtf8(base)) {
    m.name = base;
  } else {
    return Error("the name of " + path + " is not UTF-8 text; " +
                 settle("--name", "give the name to upload it as with --name"));
  }

  if (mime_type) {
    m.mime_type = *mime_type;  // taken on trust, as typed
    return m;
  }
  std::optional<std::string_view> by_extension = media::MimeTypeForName(base);
  if (!by_extension) {
    return Error(
        "cannot tell the MIME type of " + path + " from its extension; " +
        settle("--mime-type", "give it with --mime-type (such as --mime-type image/jpeg)"));
  }
  m.mime_type = std::string(*by_extension);

  // Its first bytes must not contradict the type. They are read again from
  // the start when the file is sent.
  char head[media::kSignatureBytes];
  size_t got = 0;
  while (got < sizeof head) {
    Result<size_t> n = m.file->Read(head + got, sizeof head - got);
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    got += *n;
  }
  const std::string_view first(head, got);
  if (media::Contradicts(m.mime_type, first)) {
    std::optional<std::string_view> is = media::DescribeSignature(first);
    return Error(path + " does not look like " + m.mime_type + ", the type of its extension: " +
                 (is ? "its first bytes are those of " + std::string(*is)
                     : std::string("its first bytes are not those of that type")) +
                 "; " +
                 settle("--mime-type", "give --mime-type to upload it as a type of your choice"));
  }
  if (Status back = m.file->Rewind(); !back) return std::move(back).error();
  return m;
}

Result<UploadedMedia> UploadMediaFile(client::Client& client, MediaFile& file,
                                      output::ProgressLine& progress, std::string_view label) {
  const std::string context = "uploading " + file.path;
  json::Value body = json::Value::Object();
  body.Set("name", json::Value::String(file.name));
  body.Set("mime_type", json::Value::String(file.mime_type));
  body.Set("size_bytes", json::Value::Integer(static_cast<int64_t>(file.size)));
  Result<std::string> answer =
      client::Request(client, "POST", "/v1/media/create-upload-url", {}, /*query=*/nullptr,
                      "application/json", json::Encode(body));
  if (!answer) return Error::Wrap(context, std::move(answer).error());

  Result<json::Value> parsed = json::Parse(*answer);
  if (!parsed) {
    return Error::Wrap(context, Error("the upload URL request answered with no JSON object: " +
                                      ShownAnswer(*answer)));
  }
  Result<std::string> media_id = AnswerText(*parsed, "media_id", *answer);
  if (!media_id) return Error::Wrap(context, std::move(media_id).error());
  const std::string waiting = " (media " + platform::ShownOnErr(*media_id) +
                              " was made for it and waits on the service for its file; it "
                              "expires after 24 hours)";
  Result<std::string> upload_url = AnswerText(*parsed, "upload_url", *answer);
  if (!upload_url) {
    return Error::Wrap(context, Error(upload_url.error().message() + waiting));
  }
  // A file meant for an https service never travels unencrypted.
  if (client.BaseURL.starts_with("https://") && !upload_url->starts_with("https://")) {
    return Error::Wrap(context, Error("the upload URL \"" + platform::ShownOnErr(*upload_url) +
                                      "\" is not an https URL" + waiting));
  }

  UploadProgress shown(progress, label, file.size);
  shown.Start();
  platform::HttpBodySource source = client::FileBodySource(*file.file, file.size);
  Result<std::string> put = client::Upload(client, *upload_url, file.mime_type, source,
                                           [&shown](uint64_t sent) { shown.Sent(sent); });
  progress.Erase();
  if (!put) return Error::Wrap(context, Error(put.error().message() + waiting, put.error().kind()));
  return UploadedMedia{std::move(*media_id), std::move(*answer)};
}

void ConfirmUpload(const MediaFile& file, const UploadedMedia& uploaded) {
  Confirm("Uploaded " + platform::ShownOnErr(file.name) + " (" + output::SizeText(file.size) +
          ") as media " + platform::ShownOnErr(uploaded.media_id) + ".");
}

}  // namespace qf::cmd
