// The API client: every call to the service goes through Request, which
// builds the URL from a path template and parameters, adds the bearer token,
// sends, retries while the service rate-limits us, and returns the body of a
// successful answer. Any other answer is printed on standard error ("Error:
// HTTP %d" and the body) and returned as an error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace qf::client {

// Placeholder name (without ":" or braces) to raw, unescaped value.
using PathParams = std::map<std::string, std::string>;

// Query parameters: name to an ordered list of values. Empty values may be
// stored but are never sent.
class Query {
 public:
  // Gives `name` exactly this one value, replacing what it held.
  void Set(const std::string& name, std::string value);
  // Appends a value to `name`'s list.
  void Add(const std::string& name, std::string value);
  // The values of `name`, or nullptr.
  const std::vector<std::string>* Get(const std::string& name) const;
  // All names, in ascending byte order.
  const std::map<std::string, std::vector<std::string>>& entries() const { return values_; }
  bool empty() const { return values_.empty(); }

 private:
  std::map<std::string, std::vector<std::string>> values_;
};

// One command run's client. Move-only; not shared between threads. Request
// may be called any number of times on one Client: connections are reused.
struct Client {
  std::string BaseURL;  // without trailing "/"
  std::string APIKey;   // may be empty: then no Authorization header is sent
  std::unique_ptr<platform::HttpClient> HTTPClient;

  // Where notices and failed answers are printed, and how pauses are taken.
  // New sets platform::WriteErr and platform::SleepSeconds (also used when
  // these are empty); tests replace them. A missing `HTTPClient` is created on
  // first use.
  std::function<void(std::string_view)> write_err;
  std::function<void(int64_t seconds)> sleep;

  // The HTTP client of Upload, kept apart from `http`: no overall time-out,
  // a stall time-out of TimeLimitsInForce().upload_stall_ms (30 seconds). Created on
  // first use when missing.
  std::unique_ptr<platform::HttpClient> UploadHTTPClient;

  // Told of each API answer's body as it arrives (platform::BodyWatcher):
  // set by a command that reads the last answer's JSON while it comes.
  platform::BodyWatcher* BodyWatch = nullptr;
};

// A client for `base_url` (every trailing "/" removed) and `api_key` (kept
// unchanged), with a fresh HTTP client with a time-out of TimeLimitsInForce().request_ms
// (30 seconds) that takes answers of at most SizeLimitsInForce().api_response bytes
// (base/limits.h). Touches no
// network and cannot fail.
Client New(std::string_view base_url, std::string api_key);

// Sends `method` to base_url + the substituted path template (":name" and
// "{name}" placeholders) + the query string, and returns the body of a 2xx
// answer. `body` nullopt sends no body and no Content-Type; a body is
// labelled `content_type`, or "application/json" when that is empty.
//
// `while_waiting`, when given, is called at most once, while the answer is
// awaited (HttpRequest::while_waiting); when it was not called, the caller
// does that work itself once Request returns.
//
// Refused before anything is sent: an API key holding a control character,
// a path value that is exactly "", "." or "..", a base URL that is not an
// absolute http or https URL with a host and a valid port ("creating
// request: invalid base URL "127.0.0.1:8080": it must begin with https:// or
// http://"), and a URL that leaves the base URL's origin.
Result<std::string> Request(Client& client, std::string_view method, std::string_view path_template,
                            const PathParams& params = {}, const Query* query = nullptr,
                            std::string_view content_type = {},
                            const std::optional<std::string>& body = std::nullopt,
                            std::function<void()> while_waiting = nullptr);

// Sends `body` with PUT to `upload_url`, an absolute http or https URL the
// service handed out (a signed URL, usually on another origin), and returns
// the body of the 2xx answer.
//
// The URL is its own credential: the request carries exactly Content-Type
// (`content_type`), Content-Length (the body's size) and User-Agent, with
// what HTTP itself adds (Host, Accept, Accept-Encoding); never the API key
// or any other header of the client's. It goes through `UploadHTTPClient`: no
// overall time-out, only the stall time-out, so a large file on a slow line
// finishes. Redirects as http.h says: 307 and 308 (and 301, 302) send the
// whole body again from its first byte.
//
// Up to four attempts, each from the body's first byte: a failure to
// connect or send, a time-out (a stall included), a connection lost while
// the answer came, and a 5xx answer are tried again after 2^attempt seconds
// (1, 2, 4; "Upload failed: HTTP 503. Retrying in 1s..." or "Upload failed:
// <error>. Retrying in 1s..." on standard error); a 429 as Request does
// (Retry-After, "Rate limited. Retrying in ..."). Pauses go through
// client.sleep and notices through client.write_err (a progress line can
// erase itself there first). A body source that fails (a file that cannot
// be read, or that changed size while it was sent) and a request that
// cannot be built are not tried again. Any other answer outside 2xx, and
// the last retried one, prints "Error: HTTP %d" and the answer as Request
// does and returns "request failed with status %d". Send failures return
// "request failed: %w", reading the answer "reading response: %w", a body
// source's failure its error unchanged.
//
// `on_sent`, when given, is called with the bytes of the body the
// connection has taken so far on the current attempt (it starts at 0 again
// on a retry or a redirect).
Result<std::string> Upload(Client& client, std::string_view upload_url,
                           std::string_view content_type, const platform::HttpBodySource& body,
                           std::function<void(uint64_t sent)> on_sent = nullptr);

// A body source over an open file of `size` bytes (InputFile::Size, taken
// when the upload was planned), read from its start on every rewind. A file
// that shrank or grew meanwhile stops the upload with an error: "read PATH:
// the file changed size while it was sent (M bytes when it was opened)".
// `file` must stay open while the source is used.
platform::HttpBodySource FileBodySource(platform::InputFile& file, uint64_t size);

// --- The pieces of Request, exposed for tests ---------------------------

// One path segment: letters, digits and -._~$&+:=@ stay, every other byte
// becomes %XX (upper-case hex).
std::string EscapePathSegment(std::string_view value);

// Form encoding: letters, digits and -._~ stay, space becomes "+", every
// other byte %XX.
std::string EscapeQuery(std::string_view text);

// The query string without "?": names sorted, values in list order, empty
// values dropped. Empty when nothing is left.
std::string EncodeQuery(const Query& query);

// The path template with every ":name" and "{name}" replaced by the escaped
// value.
std::string SubstitutePath(std::string_view path_template, const PathParams& params);

// A pause in whole seconds as text: 1s, 1m30s, 2m0s, 1h0m0s, 0s, -5s.
std::string DurationText(int64_t seconds);

// Retry-After values are held to this many seconds (a day), so that an
// absurd value cannot overflow a clock or stall the program for years.
inline constexpr int64_t kMaxRetryAfterSeconds = 24 * 60 * 60;

// The pause before the next attempt after a 429: the Retry-After header when
// it is a plain decimal integer (optional sign), held to
// ±kMaxRetryAfterSeconds; else 2^attempt seconds.
int64_t retryDelay(const platform::HttpResponse& response, int attempt);

// Sends `request` up to four times while the answer is 429; returns the 2xx
// body or an error as described on Request.
Result<std::string> doWithRetry(Client& client, const platform::HttpRequest& request);

}  // namespace qf::client
