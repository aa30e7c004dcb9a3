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
