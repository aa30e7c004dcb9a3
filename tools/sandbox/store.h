// The sandbox's data and the operations of its API, apart from HTTP: every
// operation takes already-decoded inputs and returns the status, headers and
// JSON body to answer with. One mutex guards the whole store, so the
// server's worker threads may call any operation at any time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace qf::sandbox {

struct Reply {
  int status = 200;
  json::Value body;  // null: an empty body
  std::vector<std::pair<std::string, std::string>> headers;
  // A file served as it is (the release folder): `raw` with this type, in
  // place of `body`, when the type is not empty.
  std::string content_type;
  std::string raw;
};

// {"error": {"code": code, "message": message}} with the given status.
Reply ErrorReply(int status, std::string_view code, std::string message);

// Query parameters as decoded from the URL, in their order; a name may repeat.
using Params = std::multimap<std::string, std::string>;

// Date-times in the "2025-03-14T09:30:00Z" form (UTC, whole seconds).
std::string FormatTime(int64_t unix_seconds);
// Reads an RFC 3339 date-time ("2025-03-14T09:30:00Z", with optional
// fraction and a "Z" or "+01:00" zone); nullopt when it is not one.
std::optional<int64_t> ParseTime(std::string_view text);

// Pieces shared by the seeding and the operations.
namespace detail {
// prefix + 12 hex digits that look random but depend on n alone.
std::string MakeId(std::string_view prefix, uint64_t n);
json::Value Obj(std::initializer_list<json::Value::Member> members);
json::Value Str(std::string_view s);
// Address of a published post on its platform.
std::string PublishedURL(std::string_view platform, std::string_view username, uint64_t n);
}  // namespace detail

class Store {
 public:
  // Seeds the demo records. Their dates are whole days and hours before or
  // after the start of the UTC day holding `now`, so every run shows the
  // same records in the same order, dated around the day it runs.
  // `self_url` is where the sandbox listens ("http://127.0.0.1:8080"); upload
  // URLs point there.
  Store(int64_t now, std::string self_url);

  // The five list endpoints and their get-by-id endpoints; `resource` is the
  // path segment after /v1/ ("posts", "post-results", ...). False when the
  // resource is not one of them.
  static bool IsResource(std::string_view resource);
  Reply List(std::string_view resource, const Params& query, int64_t now);
  Reply Get(std::string_view resource, std::string_view id, int64_t now);

  Reply CreatePost(std::string_view body, int64_t now);
  Reply UpdatePost(std::string_view id, std::string_view body, int64_t now);
  Reply DeletePost(std::string_view id, int64_t now);

  Reply CreateUploadURL(std::string_view body, int64_t now);
  // The PUT to an upload URL, checked as a signed URL is: the URL itself is
  // the permission, so a request with an Authorization header (an API key
  // sent where it must not go) is refused; the body must be size_bytes long
  // and its Content-Type the mime_type the URL was made for.
  struct UploadRequest {
    std::string_view media_id;
    size_t size = 0;
    bool has_length = false;  // a Content-Length header came
    std::string_view content_type;
    bool has_authorization = false;
  };
  Reply Upload(const UploadRequest& put, int64_t now);
  Reply DeleteMedia(std::string_view id);

  // At most one sync per API key every kSyncInterval seconds.
  static constexpr int64_t kSyncInterval = 30;
  Reply SyncAnalytics(const std::string& api_key, int64_t now);

 private:
  void Seed(int64_t day);
  // Publishes what is due: posts sent for immediate publishing a few
  // seconds ago, and scheduled posts whose time has come.
  void Settle(int64_t now);
  void Publish(json::Value& post, int64_t now);
  std::vector<json::Value>* Collection(std::string_view resource);
  const json::Value* Account(int64_t id) const;
  // Applies the keys of a create or update body to a post; an error reply
  // when a value is unusable (nothing is changed then).
  std::optional<Reply> ApplyPostFields(json::Value& post, const json::Value& body, bool create,
                                       int64_t now);
  std::string NextId(std::string_view prefix);

  std::mutex mu_;
  std::string self_url_;
  std::vector<json::Value> posts_, media_, accounts_, results_, analytics_;  // newest first
  std::map<std::string, int64_t> publish_at_;  // post id -> when "processing" ends
  std::map<std::string, int64_t> last_sync_;   // API key -> time of its last sync
  struct PendingUpload {
    int64_t size = 0;
    std::string mime_type;
  };
  std::map<std::string, PendingUpload> pending_uploads_;  // media id -> what was announced
  uint64_t id_counter_ = 0;
};

}  // namespace qf::sandbox
