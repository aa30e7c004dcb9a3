// HTTP on Linux through libcurl, opened with dlopen on the first Send so that
// commands which send nothing never load it (and closed by ReleaseHttp).
// Only constants and types come from <curl/curl.h>; the program does not
// link against libcurl.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/http_trace.h"

namespace qf::platform {

namespace {

// The libcurl functions the program calls.
struct CurlApi {
  CURLcode (*global_init)(long flags);
  void (*global_cleanup)();
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_reset)(CURL* handle);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  curl_version_info_data* (*version_info)(CURLversion age);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* handle);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* handle);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned int extra_count,
                          int timeout_ms, int* ready);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
  CURLMcode (*multi_cleanup)(CURLM* multi);
  const char* (*multi_strerror)(CURLMcode code);
  unsigned int version_num;
};

// The oldest libcurl the program accepts.
constexpr unsigned int kMinCurlVersion = 0x075300;
// CURLOPT_PROTOCOLS_STR appeared in 7.85.0.
constexpr unsigned int kProtocolsStrVersion = 0x075500;

struct Loaded {
  CurlApi api{};
  std::string error;    // set when loading failed
  void* lib = nullptr;  // dlopen's handle, once libcurl is initialised
};

template <class F>
bool Sym(void* lib, const char* name, F* out, std::string* error) {
  void* p = dlsym(lib, name);
  if (p == nullptr) {
    *error = std::string("libcurl lacks ") + name;
    return false;
  }
  *out = reinterpret_cast<F>(p);
  return true;
}

Loaded LoadCurl() {
  Loaded l;
  void* lib = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) lib = dlopen("libcurl.so", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    l.error = std::string("cannot load libcurl: ") + (why ? why : "not found");
    return l;
  }
  CurlApi& a = l.api;
  std::string& e = l.error;
  if (!Sym(lib, "curl_global_init", &a.global_init, &e) ||
      !Sym(lib, "curl_global_cleanup", &a.global_cleanup, &e) ||
      !Sym(lib, "curl_easy_init", &a.easy_init, &e) ||
      !Sym(lib, "curl_easy_setopt", &a.easy_setopt, &e) ||
      !Sym(lib, "curl_easy_getinfo", &a.easy_getinfo, &e) ||
      !Sym(lib, "curl_easy_reset", &a.easy_reset, &e) ||
      !Sym(lib, "curl_easy_cleanup", &a.easy_cleanup, &e) ||
      !Sym(lib, "curl_easy_strerror", &a.easy_strerror, &e) ||
      !Sym(lib, "curl_slist_append", &a.slist_append, &e) ||
      !Sym(lib, "curl_slist_free_all", &a.slist_free_all, &e) ||
      !Sym(lib, "curl_version_info", &a.version_info, &e) ||
      !Sym(lib, "curl_multi_init", &a.multi_init, &e) ||
      !Sym(lib, "curl_multi_add_handle", &a.multi_add_handle, &e) ||
      !Sym(lib, "curl_multi_remove_handle", &a.multi_remove_handle, &e) ||
      !Sym(lib, "curl_multi_perform", &a.multi_perform, &e) ||
      !Sym(lib, "curl_multi_poll", &a.multi_poll, &e) ||
      !Sym(lib, "curl_multi_info_read", &a.multi_info_read, &e) ||
      !Sym(lib, "curl_multi_cleanup", &a.multi_cleanup, &e) ||
      !Sym(lib, "curl_multi_strerror", &a.multi_strerror, &e)) {
    return l;
  }
  const curl_version_info_data* info = a.version_info(CURLVERSION_NOW);
  a.version_num = info ? info->version_num : 0;
  if (a.version_num < kMinCurlVersion) {
    e = std::string("libcurl 7.83.0 or newer is needed, found ") +
        (info && info->version ? info->version : "an unknown version");
    return l;
  }
  if (info && !(info->features & CURL_VERSION_SSL)) {
    e = "libcurl was built without TLS support";
    return l;
  }
  if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    e = "libcurl failed to initialise";
  } else {
    l.lib = lib;
  }
  return l;
}

// What is loaded, and the clients alive that hold handles from it: libcurl
// is unloaded (ReleaseHttp) only while there are none.
std::mutex loading;
Loaded* loaded = nullptr;  // guarded by loading
int clients = 0;           // guarded by loading

// The loaded table, or nullptr with *error set. Loads on the first call, and
// on the first after ReleaseHttp; a failure to load stays.
const CurlApi* Curl(std::string* error) {
  std::lock_guard<std::mutex> hold(loading);
  if (loaded == nullptr) loaded = new Loaded(LoadCurl());
  if (!loaded->error.empty()) {
    *error = loaded->error;
    return nullptr;
  }
  return &loaded->api;
}

// What one perform call collects through libcurl's callbacks.
struct Exchange {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  // The header block being read (a redirect's, a 1xx's, or the final one).
  int block_status = 0;
  std::vector<HttpHeader> block_headers;
  bool block_has_location = false;
  bool block_encoded = false;    // the block names a Content-Encoding
  bool final_headers = false;    // the final response's header block is complete
  std::optional<Error> stopped;  // a callback's error that stopped the exchange
  // A redirect this client follows was cut off after its header block
  // (ex.response holds its status and headers).
  bool redirect_cut = false;
  uint64_t skipped_bytes = 0;  // body bytes of answers that are not the final one
  BodyBuffer body;             // the final response's body, unless body_sink takes it

  // The bounds on the bodies, checked for every piece that libcurl hands
  // over. libcurl looks at its time-out only between rounds of network
  // reads, and one round of a compressed body can unpack into gigabytes.
  uint64_t max_body = 0;  // 0: no limit
  uint64_t body_bytes = 0;
  std::chrono::steady_clock::time_point start;
  int64_t timeout_ms = 0;  // 0: no limit

  const std::string* hop_body = nullptr;  // what this hop sends, for the debug trace

  // A body streamed from its source (HttpRequest::body_source).
  BodyPump* pump = nullptr;
  curl_off_t reported_sent = 0;  // what on_body_sent was last told
  // The stall time-out: the last time a byte moved either way.
  int64_t stall_ms = 0;  // 0: no limit
  std::chrono::steady_clock::time_point last_move;
  curl_off_t last_up = 0, last_down = 0;
};

// Notes that bytes moved, for the stall time-out.
void Moved(Exchange* ex) {
  if (ex->stall_ms > 0) ex->last_move = std::chrono::steady_clock::now();
}

std::string_view StripEol(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Makes room for the whole body when the response announces its length, so
// that its pieces are appended without regrowth. The figure is the server's
// word and only a hint: it is capped, and a body of another length still
// arrives whole.
void ReserveBody(const HttpResponse& response, uint64_t max_body, BodyBuffer& body) {
  const std::string value = response.Header("Content-Length");
  if (value.empty() || value.size() > 12) return;
  uint64_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return;
    length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  if (max_body > 0) length = std::min(length, max_body);
  body.Reserve(length);
}

// The body of an answer that is not the final one is never decoded, and at
// most this much of it is read raw; past that the connection is closed.
constexpr uint64_t kMaxSkippedBytes = 64 * 1024;

// Whether the exchange's time is up; sets ex->stopped with libcurl's own
// words for a time-out when it is.
bool TimeIsUp(Exchange* ex) {
  if (ex->timeout_ms <= 0) return false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - ex->start)
                           .count();
  if (elapsed < ex->timeout_ms) return false;
  ex->stopped =
      Error("Operation timed out after " + std::to_string(elapsed) + " milliseconds with " +
                std::to_string(ex->body_bytes) + " bytes received",
            ErrorKind::kTimeout);
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  Moved(ex);
  if (ex->final_headers) return n;  // trailers
  std::string_view line = StripEol(std::string_view(data, n));
  if (line.substr(0, 5) == "HTTP/") {
    ex->block_status = 0;
    ex->block_headers.clear();
    ex->block_has_location = false;
    ex->block_encoded = false;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      size_t i = sp + 1;
      for (; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      ex->block_status = code;
    }
    return n;
  }
  if (line.empty()) {
    int status = ex->block_status;
    if (status >= 100 && status < 200) return n;
    if (IsFollowedRedirect(status, ex->block_has_location)) {
      // A redirect this client follows. libcurl would decode its body, a
      // whole network read in one go and before the write callback could
      // count it: a compressed one is never read at all. The transfer stops
      // here, which closes the connection, and Send goes on with the next
      // hop. A plain body is read raw and dropped (OnBody), so that the
      // connection serves the next hop.
      if (!ex->block_encoded) return n;
      ex->redirect_cut = true;
      ex->response.status = status;
      ex->response.headers = std::move(ex->block_headers);
      return 0;
    }
    ex->final_headers = true;
    ex->response.status = status;
    ex->response.headers = std::move(ex->block_headers);
    if (!ex->request->body_sink) ReserveBody(ex->response, ex->max_body, ex->body);
    if (ex->request->on_response) {
      Status st = ex->request->on_response(ex->response);
      if (!st) {
        ex->stopped = std::move(st).error();
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
      }
    }
    return n;
  }
  const HttpHeader* h = AddHeaderLine(ex->block_headers, line);
  if (h != nullptr && ascii::EqualFold(h->name, "Location")) ex->block_has_location = true;
  if (h != nullptr && ascii::EqualFold(h->name, "Content-Encoding") && !h->value.empty() &&
      !ascii::EqualFold(h->value, "identity")) {
    ex->block_encoded = true;
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  Moved(ex);
  if (!ex->final_headers) {
    // The plain body of a redirect being followed: dropped, a little of it
    // at most, within the exchange's time.
    ex->skipped_bytes += n;
    if (ex->skipped_bytes > kMaxSkippedBytes) {
      ex->redirect_cut = true;
      ex->response.status = ex->block_status;
      ex->response.headers = std::move(ex->block_headers);
      return 0;
    }
    return TimeIsUp(ex) ? 0 : n;
  }
  if (ex->max_body > 0 && n > ex->max_body - ex->body_bytes) {
    ex->stopped = Error(BodyTooLargeText(ex->max_body));
    return 0;
  }
  ex->body_bytes += n;
  if (TimeIsUp(ex)) return 0;
  if (ex->request->body_sink) {
    Status st = ex->request->body_sink(std::string_view(data, n));
    if (!st) {
      ex->stopped = std::move(st).error();
      return 0;
    }
    return n;
  }
  ex->body.Append(std::string_view(data, n));
  return n;
}

// The next piece of a streamed body. A failure of the source (kept in the
// pump) stops the transfer.
size_t OnRead(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  Result<size_t> got = ex->pump->Read(data, size * count);
  return got ? *got : CURL_READFUNC_ABORT;
}

// libcurl rewinds the body when it must send it again within one hop (a
// reused connection found closed); only the start can be gone back to.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  ex->reported_sent = 0;
  return ex->pump->Rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// Called often while bytes move and about once a second while none do: the
// progress of a streamed body, and the stall time-out.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->pump != nullptr && up != ex->reported_sent && ex->request->on_body_sent) {
    ex->reported_sent = up;
    ex->request->on_body_sent(static_cast<uint64_t>(up));
  }
  if (ex->stall_ms <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (up != ex->last_up || down != ex->last_down) {
    ex->last_up = up;
    ex->last_down = down;
    ex->last_move = now;
    return 0;
  }
  if (now - ex->last_move < std::chrono::milliseconds(ex->stall_ms)) return 0;
  ex->stopped = Error(StallText(ex->stall_ms), ErrorKind::kTimeout);
  return 1;  // makes libcurl stop with CURLE_ABORTED_BY_CALLBACK
}

// libcurl's account of the transfer, for the debug trace (only installed
// when it is on): its notes, the request head as sent (a proxy's CONNECT
// included) and each response head line as received.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_TEXT:
      TraceNote(text);
      break;
    case CURLINFO_HEADER_OUT:
      if (ex->pump != nullptr && !text.starts_with("CONNECT ")) {
        TraceRequestHeadStreamed(text, ex->pump->size());
      } else {
        TraceRequestHead(text, text.starts_with("CONNECT ") ? nullptr : ex->hop_body,
                         ex->request->trace_body);
      }
      break;
    case CURLINFO_HEADER_IN:
      TraceResponseHead(text);
      break;
    default:  // bodies and TLS records are never shown
      break;
  }
  return 0;
}

// Failures that can only happen before a response arrives.
bool IsSendOnlyFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_PROXY:
    case CURLE_SEND_ERROR:
      return true;
    default:
      return false;
  }
}

bool MethodIs(const std::string& m, const char* name) {
  return m == name;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(const HttpClientOptions& options) : options_(options) {
    std::lock_guard<std::mutex> hold(loading);
    ++clients;
  }
  ~CurlHttpClient() override {
    if (easy_ != nullptr) api_->easy_cleanup(easy_);
    if (multi_ != nullptr) api_->multi_cleanup(multi_);
    std::lock_guard<std::mutex> hold(loading);
    --clients;
  }
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<HttpResponse> Send(const HttpRequest& request, HttpStage* failed_stage) override;

 private:
  // Sends the current hop alone (libcurl follows no redirect itself). Sets
  // *redirect, and returns that answer's status and headers, when the answer
  // is a redirect to follow.
  Result<HttpResponse> SendHop(const HttpRequest& request, const HttpHops& hops,
                               const std::string& proxy, int64_t timeout_ms,
                               HttpStage* failed_stage, bool* redirect);

  // Runs the exchange set up on easy_ to its end, as curl_easy_perform
  // would, calling request.while_waiting once the request is out. Its own
  // failures are described in errbuf.
  CURLcode Perform(const HttpRequest& request, char* errbuf);

  HttpClientOptions options_;
  const CurlApi* api_ = nullptr;
  // Kept between sends: the multi handle holds the open connections, which
  // the next send reuses. Every send is driven through it, so that work
  // given in HttpRequest::while_waiting runs once the request is out.
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
};

Result<HttpResponse> CurlHttpClient::Send(const HttpRequest& request, HttpStage* failed_stage) {
  auto send_error = [&](std::string description, ErrorKind kind = ErrorKind::kGeneric) {
    if (failed_stage) *failed_stage = HttpStage::kSend;
    return Error(HttpSendErrorText(request.method, request.url, description), kind);
  };
  if (Status st = ValidateHttpRequest(request, failed_stage); !st) return std::move(st).error();
  Result<HttpHops> started = HttpHops::Start(request, options_.max_redirects, failed_stage);
  if (!started) return std::move(started).error();
  HttpHops& hops = *started;

  if (api_ == nullptr) {
    std::string why;
    api_ = Curl(&why);
    if (api_ == nullptr) return send_error(why, ErrorKind::kUnsupported);
  }
  if (easy_ == nullptr) {
    easy_ = api_->easy_init();
    if (easy_ == nullptr) return send_error("cannot start libcurl");
  }
  if (multi_ == nullptr) {
    multi_ = api_->multi_init();
    if (multi_ == nullptr) return send_error("cannot start libcurl");
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int64_t left_ms = 0;  // no limit
    if (options_.timeout_ms > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      left_ms = options_.timeout_ms - spent;
      if (left_ms <= 0) {
        return send_error(
            "Operation timed out after " + std::to_string(options_.timeout_ms) + " milliseconds",
            ErrorKind::kTimeout);
      }
    }
    // Every hop goes through the proxy its own URL calls for.
    const std::string proxy = ProxyFromEnvironment(hops.url().ToString());
    bool redirect = false;
    Result<HttpResponse> got = SendHop(request, hops, proxy, left_ms, failed_stage, &redirect);
    if (!got || !redirect) return got;
    if (Status st = hops.Follow(got->status, got->Header("Location")); !st) {
      return send_error(st.error().message());
    }
  }
}

CURLcode CurlHttpClient::Perform(const HttpRequest& request, char* errbuf) {
  const CurlApi& c = *api_;
  // The multi handle's own failures (it could not take the transfer, or
  // ran out of memory) are told in its words.
  auto failed = [&](CURLMcode mc) {
    std::snprintf(errbuf, CURL_ERROR_SIZE, "%s", c.multi_strerror(mc));
    return CURLE_FAILED_INIT;
  };
  CURLMcode mc = c.multi_add_handle(multi_, easy_);
  if (mc != CURLM_OK) return failed(mc);
  int running = 0;
  mc = c.multi_perform(multi_, &running);
  // The request has gone out, or the connection is being made: the caller's
  // work overlaps the wait for the answer.
  if (mc == CURLM_OK && running > 0 && request.while_waiting) request.while_waiting();
  while (mc == CURLM_OK && running > 0) {
    // libcurl shortens the wait to its own next deadline (the time-out).
    mc = c.multi_poll(multi_, nullptr, 0, 1000, nullptr);
    if (mc == CURLM_OK) mc = c.multi_perform(multi_, &running);
  }
  CURLcode rc = mc == CURLM_OK ? CURLE_OK : failed(mc);
  bool done = false;
  int left = 0;
  while (CURLMsg* msg = c.multi_info_read(multi_, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
      done = true;
      if (mc == CURLM_OK) rc = msg->data.result;
    }
  }
  c.multi_remove_handle(multi_, easy_);
  if (!done && mc == CURLM_OK) rc = failed(CURLM_INTERNAL_ERROR);
  return rc;
}

Result<HttpResponse> CurlHttpClient::SendHop(const HttpRequest& request, const HttpHops& hops,
                                             const std::string& proxy, int64_t timeout_ms,
                                             HttpStage* failed_stage, bool* redirect) {
  auto send_error = [&](std::string description, ErrorKind kind = ErrorKind::kGeneric) {
    if (failed_stage) *failed_stage = HttpStage::kSend;
    return Error(HttpSendErrorText(request.method, request.url, description), kind);
  };
  api_->easy_reset(easy_);  // keeps the open connections
  const CurlApi& c = *api_;
  CURL* h = easy_;
  const std::string hop_url = hops.url().ToString();

  Exchange ex;
  ex.request = &request;
  ex.max_body = options_.max_body_bytes;
  if (!request.body_sink) ex.body.Watch(request.body_watcher);
  ex.timeout_ms = timeout_ms;
  ex.start = std::chrono::steady_clock::now();
  ex.stall_ms = options_.stall_timeout_ms;
  ex.last_move = ex.start;

  // A streamed body starts from its first byte on every hop.
  std::optional<BodyPump> pump;
  if (Status st = StartBodyPump(hops, pump, failed_stage); !st) return std::move(st).error();
  if (pump) ex.pump = &*pump;

  // Header list: the caller's headers exactly, then the suppressions of
  // libcurl's own additions.
  curl_slist* headers = nullptr;
  bool ok = true;
  auto add = [&](const std::string& line) {
    curl_slist* next = c.slist_append(headers, line.c_str());
    if (next == nullptr)
      ok = false;
    else
      headers = next;
  };
  bool has_content_type = false;
  for (const auto& hd : hops.Headers()) {
    // "Name;" is libcurl's way to send a header with an empty value.
    add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
    if (ascii::StartsWithFold(hd.name, "content-type") && hd.name.size() == 12)
      has_content_type = true;
  }
  add("Expect:");
  if (!has_content_type) add("Content-Type:");
  if (!ok) {
    c.slist_free_all(headers);
    return send_error("out of memory");
  }

  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  const std::string ca_file = GetEnv("SSL_CERT_FILE");
  const std::string ca_dir = GetEnv("SSL_CERT_DIR");

  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  c.easy_setopt(h, CURLOPT_URL, hop_url.c_str());
  if (c.version_num >= kProtocolsStrVersion) {
    c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  } else {
    c.easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  }
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed by Send, hop by hop (HttpHops).
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  c.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  c.easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  c.easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) {
    c.easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    c.easy_setopt(h, CURLOPT_PROXY_CAINFO, ca_file.c_str());
  }
  if (!ca_dir.empty()) {
    c.easy_setopt(h, CURLOPT_CAPATH, ca_dir.c_str());
    c.easy_setopt(h, CURLOPT_PROXY_CAPATH, ca_dir.c_str());
  }
  // An empty proxy text turns off libcurl's own reading of the environment.
  c.easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  c.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  // Large reads: fewer receive calls and callbacks for large bodies.
  c.easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (HttpTraceOn()) {
    ex.hop_body = hops.body();
    c.easy_setopt(h, CURLOPT_DEBUGFUNCTION, &OnDebug);
    c.easy_setopt(h, CURLOPT_DEBUGDATA, &ex);
    c.easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }

  // Method and body. POST, PUT and PATCH without a body still say
  // Content-Length: 0, which some servers and proxies insist on.
  const std::string& m = hops.method();
  const std::string* const hop_body = hops.body();
  const bool wants_length = MethodIs(m, "POST") || MethodIs(m, "PUT") || MethodIs(m, "PATCH");
  if (ex.pump != nullptr) {
    // Content-Length from the size, no chunked framing; "Expect:" above
    // keeps libcurl from waiting for a 100 Continue. libcurl's own upload
    // buffer (64 KiB) is what it reads at a time: a larger one measured
    // slower on loopback.
    c.easy_setopt(h, CURLOPT_UPLOAD, 1L);
    c.easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.pump->size()));
    c.easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
    c.easy_setopt(h, CURLOPT_READDATA, &ex);
    c.easy_setopt(h, CURLOPT_SEEKFUNCTION, &OnSeek);
    c.easy_setopt(h, CURLOPT_SEEKDATA, &ex);
    if (!MethodIs(m, "PUT")) c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (MethodIs(m, "HEAD") && !hop_body) {
    c.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (MethodIs(m, "GET") && !hop_body) {
    c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (hop_body || wants_length) {
      const std::string* body = hop_body;
      c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                    static_cast<curl_off_t>(body ? body->size() : 0));
      c.easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : "");
    }
    if (!MethodIs(m, "POST")) c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  if (ex.stall_ms > 0 && (timeout_ms <= 0 || ex.stall_ms < timeout_ms)) {
    // Name look-up and connecting move no byte either.
    c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ex.stall_ms));
  }
  if (ex.pump != nullptr || ex.stall_ms > 0) {
    c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    c.easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  }

  CURLcode rc = Perform(request, errbuf);
  // The header list and the error buffer belong to this call: detach them.
  c.easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  c.slist_free_all(headers);

  if (ex.pump != nullptr && ex.pump->failure()) {
    if (failed_stage) *failed_stage = HttpStage::kSource;
    return *ex.pump->failure();
  }
  if (ex.redirect_cut && !ex.stopped) {
    *redirect = true;
    return std::move(ex.response);
  }
  if (rc == CURLE_OK) {
    if (!ex.request->body_sink) ex.response.body = ex.body.Take();
    if (!ex.final_headers) {
      long code = 0;
      c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      ex.response.status = static_cast<int>(code);
      ex.response.headers = std::move(ex.block_headers);
      *redirect = IsFollowedRedirect(ex.response.status, ex.block_has_location);
    }
    return std::move(ex.response);
  }

  if (ex.stopped) {
    // Before the final response's headers (a redirect's body ran out of
    // time) nothing usable came back.
    if (!ex.final_headers) return send_error(ex.stopped->message(), ex.stopped->kind());
    if (failed_stage) *failed_stage = HttpStage::kReadBody;
    return std::move(*ex.stopped);
  }
  std::string description = errbuf[0] != '\0' ? std::string(errbuf) : c.easy_strerror(rc);
  // libcurl refuses a header line past 100 KiB ("Out of memory") and a
  // header holding a NUL byte before OnHeader sees it: in a redirect's head
  // before its Location came, that is the Location, refused in the words
  // HttpHops uses for one that gets through.
  if (!ex.final_headers && !ex.block_has_location && IsFollowedRedirect(ex.block_status, true)) {
    if (rc == CURLE_OUT_OF_MEMORY) return send_error(url::kLocationTooLongText);
    if (rc == CURLE_WEIRD_SERVER_REPLY && description == "Nul byte in header") {
      return send_error(url::kLocationNulText);
    }
  }
  const ErrorKind kind = rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::kTimeout : ErrorKind::kGeneric;
  if (ex.final_headers && !IsSendOnlyFailure(rc)) {
    if (failed_stage) *failed_stage = HttpStage::kReadBody;
    return Error(std::move(description), kind);
  }
  return send_error(std::move(description), kind);
}

}  // namespace

std::unique_ptr<HttpClient> NewBackendHttpClient(const HttpClientOptions& options) {
  return std::make_unique<CurlHttpClient>(options);
}

void ReleaseHttp() {
  std::lock_guard<std::mutex> hold(loading);
  if (clients != 0 || loaded == nullptr || loaded->lib == nullptr) return;
  loaded->api.global_cleanup();
  dlclose(loaded->lib);
  delete loaded;
  loaded = nullptr;
}

}  // namespace qf::platform
