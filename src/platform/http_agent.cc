// What every request says about the program: the User-Agent header, added
// here for every backend so that its text lives in one place.
#include <memory>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "build_settings.h"
#include "platform/http.h"

namespace qf::platform {

namespace {

bool IsUserAgent(const HttpHeader& h) {
  return ascii::EqualFold(h.name, "User-Agent");
}

// The backend's client with the User-Agent header put in front of the
// caller's headers, unless the caller gives one of its own.
class AgentHttpClient : public HttpClient {
 public:
  explicit AgentHttpClient(std::unique_ptr<HttpClient> backend) : backend_(std::move(backend)) {}

  Result<HttpResponse> Send(const HttpRequest& request, HttpStage* failed_stage) override {
    for (const HttpHeader& h : request.headers) {
      if (IsUserAgent(h)) return backend_->Send(request, failed_stage);
    }
    HttpRequest with_agent = request;
    with_agent.headers.insert(with_agent.headers.begin(), HttpHeader{"User-Agent", UserAgent()});
    return backend_->Send(with_agent, failed_stage);
  }

 private:
  std::unique_ptr<HttpClient> backend_;
};

}  // namespace

std::string UserAgent() {
  return std::string(build::kAppName) + "/" + build::kVersion + " (" + std::string(kPlatformTag) +
         ")";
}

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options) {
  return std::make_unique<AgentHttpClient>(NewBackendHttpClient(options));
}

}  // namespace qf::platform
