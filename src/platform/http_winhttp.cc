// HTTP on Windows. The WinHTTP implementation is still to come; until then
// every Send fails with kUnsupported.
#include "platform/http.h"

namespace qf::platform {

namespace {

class UnsupportedHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> Send(const HttpRequest& request, HttpStage* failed_stage) override {
    if (Status st = ValidateHttpRequest(request, failed_stage); !st) return std::move(st).error();
    if (failed_stage) *failed_stage = HttpStage::kSend;
    return Error(HttpSendErrorText(request.method, request.url,
                                   "HTTP is not supported on this platform yet"),
                 ErrorKind::kUnsupported);
  }
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions&) {
  return std::make_unique<UnsupportedHttpClient>();
}

}  // namespace qf::platform
