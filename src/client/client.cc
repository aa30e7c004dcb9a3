#include "client/client.h"
#include "base/ascii.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/controls.h"
#include "base/limits.h"
#include "base/url.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/http_trace.h"

namespace qf::client {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendPercent(std::string* out, unsigned char c) {
  out->push_back('%');
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 0x0F]);
}

void ReplaceAll(std::string* s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s->find(from, pos)) != std::string::npos) {
    s->replace(pos, from.size(), to);
    pos += to.size();
  }
}

// The error for a base URL the client cannot send to, from the reason
// url::ParseHttpUrl gave.
Error BaseUrlError(std::string_view base_url, const Error& why) {
  // The URL may come from the configuration file or the environment: on a
  // terminal it is quoted on one line, its control characters escaped.
  std::string text = "invalid base URL \"" + platform::ShownOnErr(url::Redacted(base_url)) + "\": ";
  if (why.message().starts_with("unsupported protocol scheme")) {
    text += "it must begin with https:// or http://";
  } else {
    text += why.message();
  }
  return Error::Wrap("creating request", Error(std::move(text)));
}

bool HasControlCharacter(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Parses an optional sign and ASCII digits, nothing else. Magnitudes beyond
// `limit` are held to it.
bool ParseClampedInteger(std::string_view s, int64_t limit, int64_t* out) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (value <= limit) value = value * 10 + (c - '0');  // stops growing past the limit
  }
  if (value > limit) value = limit;
  *out = negative ? -value : value;
  return true;
}

void WriteErr(const Client& client, std::string_view text) {
  if (client.write_err)
    client.write_err(text);
  else
    platform::WriteErr(text);
}

void Pause(const Client& client, int64_t seconds) {
  if (client.sleep)
    client.sleep(seconds);
  else
    platform::SleepSeconds(seconds);
}

// An answer outside 2xx that is not tried again: its status and body on
// standard error, and the error.
Error FailedAnswer(const Client& client, const platform::HttpResponse& response) {
  WriteErr(client, "Error: HTTP " + std::to_string(response.status) + "\n");
  if (!response.body.empty()) {
    // The service's answer as text; on a terminal its control characters
    // (line feeds included) and bidirectional overrides are shown as
    // escapes, so that it cannot move the cursor, clear the screen, forge
    // lines or reorder them.
    WriteErr(client, platform::ShownOnErr(response.body) + "\n");
  }
  return Error("request failed with status " + std::to_string(response.status));
}

// A failed Send as the client reports it.
Error SendFailure(platform::HttpStage stage, Error error) {
  switch (stage) {
    case platform::HttpStage::kCreate:
      return Error::Wrap("creating request", std::move(error));
    case platform::HttpStage::kSend:
      return Error::Wrap("request failed", std::move(error));
    case platform::HttpStage::kReadBody:
      return Error::Wrap("reading response", std::move(error));
    case platform::HttpStage::kSource:
      break;
  }
  return error;
}

}  // namespace

void Query::Set(const std::string& name, std::string value) {
  auto& list = values_[name];
  list.clear();
  list.push_back(std::move(value));
}

void Query::Add(const std::string& name, std::string value) {
  values_[name].push_back(std::move(value));
}

const std::vector<std::string>* Query::Get(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

std::string EscapePathSegment(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (ascii::IsAlnum(c) ||
        std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      AppendPercent(&out, c);
    }
  }
  return out;
}

std::string EscapeQuery(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (ascii::IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      AppendPercent(&out, c);
    }
  }
  return out;
}

std::string EncodeQuery(const Query& query) {
  std::string out;
  for (const auto& [name, values] : query.entries()) {  // std::map: ascending byte order
    for (const auto& value : values) {
      if (value.empty()) continue;
      if (!out.empty()) out.push_back('&');
      out += EscapeQuery(name);
      out.push_back('=');
      out += EscapeQuery(value);
    }
  }
  return out;
}

std::string SubstitutePath(std::string_view path_template, const PathParams& params) {
  std::string path(path_template);
  for (const auto& [name, value] : params) {
    const std::string escaped = EscapePathSegment(value);
    ReplaceAll(&path, ":" + name, escaped);
    ReplaceAll(&path, "{" + name + "}", escaped);
  }
  return path;
}

std::string DurationText(int64_t seconds) {
  std::string out;
  uint64_t s = static_cast<uint64_t>(seconds);
  if (seconds < 0) {
    out.push_back('-');
    s = 0 - s;  // well defined for INT64_MIN too
  }
  const uint64_t h = s / 3600, m = s / 60 % 60, sec = s % 60;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(sec) + "s";
  return out;
}

namespace {

// The Retry-After header's seconds, when it holds a usable number.
bool RetryAfterSeconds(const platform::HttpResponse& response, int64_t* seconds) {
  const std::string value = response.Header("Retry-After");
  return !value.empty() && ParseClampedInteger(value, kMaxRetryAfterSeconds, seconds);
}

// The debug trace's note of a 429 and what follows it.
void TraceRateLimit(const platform::HttpResponse& response, int attempt, int max_attempts,
                    int64_t pause) {
  std::string note = "rate limited (429) on attempt " + std::to_string(attempt + 1) + " of " +
                     std::to_string(max_attempts);
  if (attempt + 1 >= max_attempts) {
    platform::TraceNote(note + ": giving up");
    return;
  }
  int64_t seconds = 0;
  note += ": pausing " + DurationText(pause) + ", ";
  if (RetryAfterSeconds(response, &seconds)) {
    note += "as Retry-After says (\"" + response.Header("Retry-After") + "\")";
  } else if (response.HasHeader("Retry-After")) {
    note += "back-off 2^" + std::to_string(attempt) + "s (Retry-After \"" +
            response.Header("Retry-After") + "\" is not a number of seconds)";
  } else {
    note += "back-off 2^" + std::to_string(attempt) + "s (no Retry-After)";
  }
  platform::TraceNote(note);
}

}  // namespace

int64_t retryDelay(const platform::HttpResponse& response, int attempt) {
  int64_t seconds = 0;
  if (RetryAfterSeconds(response, &seconds)) return seconds;
  return int64_t{1} << attempt;
}

static_assert(kTimeLimits.pause_seconds == kMaxRetryAfterSeconds);

Client New(std::string_view base_url, std::string api_key) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  Client c;
  c.BaseURL = std::string(base_url);
  c.APIKey = std::move(api_key);
  platform::HttpClientOptions options;
  options.timeout_ms = TimeLimitsInForce().request_ms;
  options.max_redirects = 10;
  options.max_body_bytes = SizeLimitsInForce().api_response;
  c.HTTPClient = platform::NewHttpClient(options);
  c.write_err = [](std::string_view text) { platform::WriteErr(text); };
  c.sleep = [](int64_t seconds) { platform::SleepSeconds(seconds); };
  return c;
}

Result<std::string> doWithRetry(Client& client, const platform::HttpRequest& request) {
  constexpr int kMaxAttempts = 4;
  if (!client.HTTPClient) {
    client.HTTPClient = platform::NewHttpClient(
        {TimeLimitsInForce().request_ms, 10, SizeLimitsInForce().api_response});
  }
  for (int attempt = 0;; ++attempt) {
    // The request holds the body bytes themselves, so every attempt sends
    // the whole body again.
    platform::HttpStage stage = platform::HttpStage::kSend;
    Result<platform::HttpResponse> sent = client.HTTPClient->Send(request, &stage);
    if (!sent) return SendFailure(stage, std::move(sent).error());
    platform::HttpResponse& response = *sent;
    if (response.status >= 200 && response.status <= 299) return std::move(response.body);
    if (response.status == 429 && platform::HttpTraceOn()) {
      TraceRateLimit(response, attempt, kMaxAttempts, retryDelay(response, attempt));
    }
    if (response.status == 429 && attempt < kMaxAttempts - 1) {
      const int64_t pause = retryDelay(response, attempt);
      WriteErr(client, "Rate limited. Retrying in " + DurationText(pause) + "...\n");
      Pause(client, std::min(pause, TimeLimitsInForce().pause_seconds));
      continue;
    }
    return FailedAnswer(client, response);
  }
}

Result<std::string> Request(Client& client, std::string_view method, std::string_view path_template,
                            const PathParams& params, const Query* query,
                            std::string_view content_type, const std::optional<std::string>& body,
                            std::function<void()> while_waiting) {
  // Checked before anything is built or sent. The key itself is never shown.
  if (HasControlCharacter(client.APIKey)) {
    return Error("invalid API key: contains control characters");
  }
  for (const auto& [name, value] : params) {
    // "." and ".." survive path escaping and would move the request to
    // another resource (/v1/posts/.. is /v1); an empty one turns a call on
    // one record into a call on the whole collection.
    if (value.empty() || value == "." || value == "..") {
      return Error("invalid identifier \"" + value + "\"");
    }
  }

  // Only an absolute http or https URL with a host can take a request.
  Result<url::HttpUrl> base = url::ParseHttpUrl(client.BaseURL);
  if (!base) return BaseUrlError(client.BaseURL, base.error());

  std::string address = client.BaseURL + SubstitutePath(path_template, params);
  if (query != nullptr) {
    std::string qs = EncodeQuery(*query);
    if (!qs.empty()) address += "?" + qs;
  }
  // The key belongs to the base URL's origin only.
  Result<url::HttpUrl> target = url::ParseHttpUrl(address);
  if (!target || !url::SameOrigin(*base, *target)) {
    return Error::Wrap("creating request",
                       Error("URL \"" + address + "\" is outside the API's base URL"));
  }

  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(address);
  request.trace_body = true;
  request.body_watcher = client.BodyWatch;
  if (!client.APIKey.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + client.APIKey});
  }
  if (body) {
    request.headers.push_back(
        {"Content-Type", content_type.empty() ? "application/json" : std::string(content_type)});
    request.body = *body;
  }
  // Once, whatever the redirects and retries.
  bool waited = false;
  if (while_waiting) {
    request.while_waiting = [&] {
      if (!std::exchange(waited, true)) while_waiting();
    };
  }
  return doWithRetry(client, request);
}

namespace {

// An upload's error as it is shown: the upload URL's query, which holds the
// signature that is its credential, hidden wherever the text quotes a URL.
// The error keeps its kind; its chain is not kept, as it holds the same
// URLs.
Error SignatureHidden(Error error) {
  return Error(url::QueriesHidden(error.message()), error.kind(), error.os_code());
}

}  // namespace

Result<std::string> Upload(Client& client, std::string_view upload_url,
                           std::string_view content_type, const platform::HttpBodySource& body,
                           std::function<void(uint64_t sent)> on_sent) {
  constexpr int kMaxAttempts = 4;
  if (Result<url::HttpUrl> target = url::ParseHttpUrl(upload_url); !target) {
    return Error::Wrap("creating request", Error("invalid upload URL \"" +
                                                 platform::ShownOnErr(url::Redacted(upload_url)) +
                                                 "\": " + target.error().message()));
  }
  if (!client.UploadHTTPClient) {
    platform::HttpClientOptions options;
    options.timeout_ms = 0;
    options.stall_timeout_ms = TimeLimitsInForce().upload_stall_ms;
    options.max_redirects = 10;
    options.max_body_bytes = SizeLimitsInForce().api_response;
    client.UploadHTTPClient = platform::NewHttpClient(options);
  }
  // The URL is its own credential: nothing of the client's goes with it.
  platform::HttpRequest request;
  request.method = "PUT";
  request.url = std::string(upload_url);
  request.headers.push_back({"Content-Type", std::string(content_type)});
  request.body_source = &body;
  request.on_body_sent = std::move(on_sent);
  for (int attempt = 0;; ++attempt) {
    // The backend rewinds the source: every attempt sends the whole body.
    platform::HttpStage stage = platform::HttpStage::kSend;
    Result<platform::HttpResponse> sent = client.UploadHTTPClient->Send(request, &stage);
    const bool last = attempt + 1 >= kMaxAttempts;
    if (!sent) {
      const bool retried =
          stage == platform::HttpStage::kSend || stage == platform::HttpStage::kReadBody;
      if (!retried || last) return SignatureHidden(SendFailure(stage, std::move(sent).error()));
      const int64_t pause = int64_t{1} << attempt;
      if (platform::HttpTraceOn()) {
        platform::TraceNote("upload failed on attempt " + std::to_string(attempt + 1) + " of " +
                            std::to_string(kMaxAttempts) + ": pausing " + DurationText(pause));
      }
      WriteErr(client, "Upload failed: " +
                           platform::ShownOnErr(url::QueriesHidden(sent.error().message())) +
                           ". Retrying in " + DurationText(pause) + "...\n");
      Pause(client, pause);
      continue;
    }
    platform::HttpResponse& response = *sent;
    if (response.status >= 200 && response.status <= 299) return std::move(response.body);
    if (response.status == 429 && platform::HttpTraceOn()) {
      TraceRateLimit(response, attempt, kMaxAttempts, retryDelay(response, attempt));
    }
    if (response.status == 429 && !last) {
      const int64_t pause = retryDelay(response, attempt);
      WriteErr(client, "Rate limited. Retrying in " + DurationText(pause) + "...\n");
      Pause(client, std::min(pause, TimeLimitsInForce().pause_seconds));
      continue;
    }
    if (response.status >= 500 && response.status <= 599 && !last) {
      const int64_t pause = int64_t{1} << attempt;
      if (platform::HttpTraceOn()) {
        platform::TraceNote("upload answered " + std::to_string(response.status) + " on attempt " +
                            std::to_string(attempt + 1) + " of " + std::to_string(kMaxAttempts) +
                            ": pausing " + DurationText(pause));
      }
      WriteErr(client, "Upload failed: HTTP " + std::to_string(response.status) + ". Retrying in " +
                           DurationText(pause) + "...\n");
      Pause(client, pause);
      continue;
    }
    return FailedAnswer(client, response);
  }
}

}  // namespace qf::client
