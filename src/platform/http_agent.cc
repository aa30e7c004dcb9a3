// What every request says about the program: the User-Agent header, added
// here for every backend so that its text lives in one place.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "base/url.h"
#include "build_settings.h"
#include "platform/http.h"
#include "platform/http_trace.h"

namespace qf::platform {

namespace {

bool IsUserAgent(const HttpHeader& h) {
  return ascii::EqualFold(h.name, "User-Agent");
}

// The secret written in a URL's user information, as the trace's secret:
// the password, or a user name given alone, which may be a token (libcurl's
// own note names a proxy's user: "Proxy auth using Basic with user '...'").
// The same part url::Redacted hides.
void TraceUrlSecrets(std::string_view text) {
  Result<url::HttpUrl> u = url::ParseHttpUrl(text);
  if (!u || u->userinfo.empty()) return;
  const size_t colon = u->userinfo.find(':');
  const std::string secret =
      colon == std::string::npos ? u->userinfo : u->userinfo.substr(colon + 1);
  TraceSecret(secret);
  TraceSecret(url::PercentDecode(secret));
}

// The backend's client with the User-Agent header put in front of the
// caller's headers, unless the caller gives one of its own.
// With the debug trace on (http_trace.h), it also notes the proxy choice
// before the exchange and its outcome after: the final body's size and the
// time taken, or the failure.
class AgentHttpClient : public HttpClient {
 public:
  AgentHttpClient(std::unique_ptr<HttpClient> backend, const HttpClientOptions& options)
      : backend_(std::move(backend)), max_body_bytes_(options.max_body_bytes) {}

  Result<HttpResponse> Send(const HttpRequest& request, HttpStage* failed_stage) override {
    if (HttpTraceOn()) return TracedSend(request, failed_stage);
    for (const HttpHeader& h : request.headers) {
      if (IsUserAgent(h)) return backend_->Send(request, failed_stage);
    }
    HttpRequest with_agent = request;
    with_agent.headers.insert(with_agent.headers.begin(), HttpHeader{"User-Agent", UserAgent()});
    return backend_->Send(with_agent, failed_stage);
  }

 private:
  Result<HttpResponse> TracedSend(const HttpRequest& request, HttpStage* failed_stage) {
    HttpRequest traced = request;
    bool has_agent = false;
    for (const HttpHeader& h : request.headers) has_agent = has_agent || IsUserAgent(h);
    if (!has_agent) traced.headers.insert(traced.headers.begin(), {"User-Agent", UserAgent()});
    // A body handed to the caller piece by piece (the update download) is
    // counted on its way.
    uint64_t sunk = 0;
    if (request.body_sink) {
      traced.body_sink = [&sunk, &request](std::string_view chunk) {
        sunk += chunk.size();
        return request.body_sink(chunk);
      };
    }
    TraceUrlSecrets(request.url);
    TraceUrlSecrets(ProxyFromEnvironment(request.url));
    if (std::string proxy = ProxyTraceText(request.url); !proxy.empty()) TraceNote(proxy);
    const auto start = std::chrono::steady_clock::now();
    Result<HttpResponse> got = backend_->Send(traced, failed_stage);
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    if (!got) {
      TraceFailure(got.error(), ms, max_body_bytes_);
    } else {
      TraceResponseEnd(request.body_sink ? sunk : got->body.size(), ms);
    }
    return got;
  }

  std::unique_ptr<HttpClient> backend_;
  uint64_t max_body_bytes_;
};

}  // namespace

std::string UserAgent() {
  return std::string(build::kAppName) + "/" + build::kVersion + " (" + std::string(kPlatformTag) +
         ")";
}

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options) {
  return std::make_unique<AgentHttpClient>(NewBackendHttpClient(options), options);
}

}  // namespace qf::platform
