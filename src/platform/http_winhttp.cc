// HTTP on Windows through WinHTTP, the system's own HTTP stack: TLS comes
// from the system (Schannel) and certificates are checked against the
// Windows certificate store; no option that relaxes those checks is ever set.
//
// WinHTTP is used for single hops only. Redirects, proxy choice and the
// overall time-out are done here, so they behave exactly as on the other
// platforms:
// - automatic redirects are disabled; this file sends hop after hop as the
//   portable HttpHops says (the redirect rules of http.h);
// - the session is opened without any proxy; a proxy named by the
//   environment (ProxyFromEnvironment) for each hop's own URL is set on the
//   session of that proxy. The system's own proxy settings (Internet
//   Options, netsh winhttp) are not used.
// - the session has no agent name of its own: the User-Agent comes with the
//   caller's headers (http_agent.cc adds it);
// - cookies are not kept, and credentials are never offered on WinHTTP's own
//   initiative (automatic logon is off).
// The time-out is enforced twice: every WinHTTP phase time-out is set to the
// time that is left, and a timer closes the request handle when the deadline
// passes, which makes any blocking WinHTTP call return at once. The stall
// time-out is WinHTTP's own connect, send and receive time-outs, which
// bound each wait for the network.
//
// A streamed body (HttpBodySource) is sent as WinHTTP means it to be: the
// head with the body's total length and no data, then WinHttpWriteData
// piece after piece, read through the portable BodyPump.
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "platform/http.h"
#include "platform/http_trace.h"
#include "platform/utf16_win32.h"

namespace qf::platform {

namespace {

constexpr int64_t kNoLimitMs = 24LL * 3600 * 1000;  // stands for "no time-out"
constexpr size_t kMaxDrainBytes = 64 * 1024;        // a redirect's plain body worth reading

// --- Small text helpers ---------------------------------------------------

// What WinHTTP says when the system has no text for a code (Wine has none).
const char* KnownErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was reset or terminated, or an incompatible SSL "
             "protocol was encountered";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The certificate was issued by an untrusted certificate authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The certificate's common name does not match the server name";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "The operation was canceled";
    case ERROR_WINHTTP_INVALID_URL:
      return "The URL is invalid";
    case ERROR_WINHTTP_INVALID_HEADER:
      return "The supplied header is invalid";
    default:
      return nullptr;
  }
}

// The description of a WinHTTP or system error code.
std::string ErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE module = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    module = GetModuleHandleW(L"winhttp.dll");
    if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) text = WideToUtf8(std::wstring_view(buf, n));
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) {
    const char* known = KnownErrorText(code);
    text = known != nullptr ? known : "WinHTTP error " + std::to_string(code);
  }
  return text;
}

// --- Header bytes --------------------------------------------------------------

// A raw header block of the request handle (WINHTTP_QUERY_RAW_HEADERS_CRLF,
// with WINHTTP_QUERY_FLAG_REQUEST_HEADERS for what was sent), as the bytes
// that went over the wire; empty when there is none.
std::string RawHeaders(HINTERNET h, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(h, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return std::string();
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(h, query, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::string();
  }
  raw.resize(size / sizeof(wchar_t));
  return HeaderBytesFromWide(
      std::u16string_view(reinterpret_cast<const char16_t*>(raw.data()), raw.size()));
}

// WinHTTP's connection events, for the debug trace (installed only when it
// is on). In synchronous use they arrive on the calling thread.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR, DWORD status, LPVOID info, DWORD length) {
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      if (info != nullptr) {
        TraceConnection(status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER,
                        WideToUtf8(static_cast<const wchar_t*>(info)));
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) {
        TraceTlsFailure(*static_cast<const DWORD*>(info));
      }
      break;
    default:
      break;
  }
}

// --- The overall deadline -------------------------------------------------------

class Deadline {
 public:
  explicit Deadline(int64_t timeout_ms)
      : limited_(timeout_ms > 0), end_(GetTickCount64() + static_cast<ULONGLONG>(timeout_ms)) {}
  bool limited() const { return limited_; }
  // Milliseconds left, at least 1 while time remains; 0 once it has passed.
  int64_t LeftMs() const {
    if (!limited_) return kNoLimitMs;
    ULONGLONG now = GetTickCount64();
    return now >= end_ ? 0 : static_cast<int64_t>(end_ - now);
  }
  bool Passed() const { return LeftMs() == 0; }

 private:
  bool limited_;
  ULONGLONG end_;
};

// Owns one request handle and closes it, either when the exchange is done or
// when the deadline passes while a WinHTTP call is still blocked on it.
class RequestHandle {
 public:
  RequestHandle(HINTERNET h, const Deadline& deadline) : handle_(h) {
    int64_t left = deadline.LeftMs();
    if (deadline.limited() && left > 0) {
      if (!CreateTimerQueueTimer(&timer_, nullptr, &RequestHandle::OnTimer, this,
                                 static_cast<DWORD>(left), 0, WT_EXECUTEONLYONCE)) {
        timer_ = nullptr;
      }
    }
  }
  ~RequestHandle() {
    // Waits for a running timer callback to finish before closing.
    if (timer_ != nullptr) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
    std::lock_guard<std::mutex> lock(mu_);
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;

  HINTERNET get() const { return handle_; }
  bool fired() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }

 private:
  static void CALLBACK OnTimer(PVOID param, BOOLEAN) {
    auto* self = static_cast<RequestHandle*>(param);
    std::lock_guard<std::mutex> lock(self->mu_);
    if (self->handle_ != nullptr) {
      // The blocked caller keeps using the closed value and gets an error.
      WinHttpCloseHandle(self->handle_);
      self->handle_ = nullptr;
    }
    self->fired_ = true;
  }

  HINTERNET handle_;
  HANDLE timer_ = nullptr;
  mutable std::mutex mu_;
  bool fired_ = false;
};

// --- The client -------------------------------------------------------------

struct Proxy {
  std::wstring server;  // "host:port" in WinHTTP's proxy list syntax
  std::wstring user, password;
};

// Turns a proxy URL from the environment ("http://user:pw@host:3128", or
// "host:3128") into WinHTTP's form. WinHTTP speaks to HTTP proxies only.
bool ParseProxy(const std::string& text, Proxy* proxy, std::string* why) {
  const bool has_scheme = text.find("://") != std::string::npos;
  Result<url::HttpUrl> parsed = url::ParseHttpUrl(has_scheme ? text : "http://" + text);
  if (!parsed || parsed->scheme != "http" || (parsed->target != "/" && parsed->target != "/?")) {
    *why = "unsupported proxy \"" + url::Redacted(text) +
           "\": only http://host:port proxies can be used";
    return false;
  }
  const url::HttpUrl& u = *parsed;
  // A proxy written without a port is reached on 1080, as on the other
  // platforms.
  const int port = u.port_given ? u.port : 1080;
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  proxy->server = Utf8ToWide(host + ":" + std::to_string(port));
  if (!u.userinfo.empty()) {
    size_t c = u.userinfo.find(':');
    proxy->user = Utf8ToWide(url::PercentDecode(u.userinfo.substr(0, c)));
    if (c != std::string::npos)
      proxy->password = Utf8ToWide(url::PercentDecode(u.userinfo.substr(c + 1)));
  }
  return true;
}

// One WinHTTP session per proxy (in practice one or two per client: a
// redirect may lead to a host that NO_PROXY names, or the other way round).
// The proxy is set on the session: a proxy set on single requests is
// ignored by some WinHTTP implementations. WinHTTP keeps its idle
// connections per session.
struct Session {
  std::wstring proxy;  // empty: direct
  HINTERNET handle = nullptr;
  bool decompression = false;  // whether WinHTTP decodes gzip and deflate
  struct Connection {
    std::string scheme_host_port;
    HINTERNET handle;
  };
  std::vector<Connection> connections;
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(const HttpClientOptions& options) : options_(options) {}
  ~WinHttpClient() override {
    for (auto& s : sessions_) {
      for (auto& c : s->connections) WinHttpCloseHandle(c.handle);
      WinHttpCloseHandle(s->handle);
    }
  }
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  Result<HttpResponse> Send(const HttpRequest& request, HttpStage* failed_stage) override;

 private:
  // The session for this proxy, opened on first use; nullptr with the
  // error text on failure.
  Session* SessionFor(const std::wstring& proxy, std::string* why);
  static HINTERNET ConnectionFor(Session* session, const url::HttpUrl& url, DWORD* error);

  HttpClientOptions options_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

Session* WinHttpClient::SessionFor(const std::wstring& proxy, std::string* why) {
  for (auto& s : sessions_) {
    if (s->proxy == proxy) return s.get();
  }
  // No agent name: the User-Agent is one of the request's headers. The
  // system's proxy settings are never consulted.
  HINTERNET h = proxy.empty() ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                              : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (h == nullptr) {
    *why = ErrorText(GetLastError());
    return nullptr;
  }
  auto session = std::make_unique<Session>();
  session->proxy = proxy;
  session->handle = h;
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // Systems without TLS 1.3 in WinHTTP refuse the flag; their default
    // already includes TLS 1.2.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  // Decoding of compressed answers exists from Windows 8.1 on; without it
  // no Accept-Encoding is offered and servers answer uncompressed.
  DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
  session->decompression =
      WinHttpSetOption(h, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
  sessions_.push_back(std::move(session));
  return sessions_.back().get();
}

HINTERNET WinHttpClient::ConnectionFor(Session* session, const url::HttpUrl& url, DWORD* error) {
  std::string key = url.scheme + "://" + ascii::Lower(url.host) + ":" + std::to_string(url.port);
  for (const auto& c : session->connections) {
    if (c.scheme_host_port == key) return c.handle;
  }
  HINTERNET h = WinHttpConnect(session->handle, Utf8ToWide(url.host).c_str(),
                               static_cast<INTERNET_PORT>(url.port), 0);
  if (h == nullptr) {
    *error = GetLastError();
    return nullptr;
  }
  session->connections.push_back({key, h});
  return h;
}

Result<HttpResponse> WinHttpClient::Send(const HttpRequest& request, HttpStage* failed_stage) {
  if (Status st = ValidateHttpRequest(request, failed_stage); !st) return std::move(st).error();

  const Deadline deadline(options_.timeout_ms);
  auto send_error = [&](std::string description, ErrorKind kind = ErrorKind::kGeneric) {
    if (failed_stage) *failed_stage = HttpStage::kSend;
    return Error(HttpSendErrorText(request.method, request.url, description), kind);
  };
  auto body_error = [&](std::string description, ErrorKind kind = ErrorKind::kGeneric) {
    if (failed_stage) *failed_stage = HttpStage::kReadBody;
    return Error(std::move(description), kind);
  };
  auto timeout_text = [] { return ErrorText(ERROR_WINHTTP_TIMEOUT); };

  Result<HttpHops> started = HttpHops::Start(request, options_.max_redirects, failed_stage);
  if (!started) return std::move(started).error();
  HttpHops& hops = *started;
  std::string why;

  bool caller_accept = false;
  for (const auto& h : request.headers) {
    if (ascii::EqualFold(h.name, "Accept")) caller_accept = true;
  }

  for (;;) {
    if (deadline.Passed()) return send_error(timeout_text(), ErrorKind::kTimeout);
    const url::HttpUrl& hop = hops.url();
    const std::string& method = hops.method();
    const std::string* body = hops.body();
    // A streamed body starts from its first byte on every hop.
    std::optional<BodyPump> pump;
    if (Status st = StartBodyPump(hops, pump, failed_stage); !st) return std::move(st).error();

    // Every hop goes through the proxy its own URL calls for.
    Proxy proxy;
    const std::string proxy_text = ProxyFromEnvironment(hop.ToString());
    if (!proxy_text.empty() && !ParseProxy(proxy_text, &proxy, &why)) return send_error(why);
    Session* session = SessionFor(proxy.server, &why);
    if (session == nullptr) return send_error(why);

    DWORD err = 0;
    HINTERNET connection = ConnectionFor(session, hop, &err);
    if (connection == nullptr) return send_error(ErrorText(err));
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (hop.secure()) flags |= WINHTTP_FLAG_SECURE;
    HINTERNET raw =
        WinHttpOpenRequest(connection, Utf8ToWide(method).c_str(), Utf8ToWide(hop.target).c_str(),
                           nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (raw == nullptr) return send_error(ErrorText(GetLastError()));
    RequestHandle req(raw, deadline);
    HINTERNET h = req.get();
    // Every failure from here on is a time-out once the deadline has passed:
    // WinHTTP then reports the closed handle, not the cause.
    // Wine's WinHTTP reports its own time-outs as the socket's (WSAETIMEDOUT).
    auto fail_code = [&](DWORD code) {
      return req.fired() || code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT ||
             deadline.Passed();
    };

    if (HttpTraceOn()) {
      WinHttpSetStatusCallback(
          h, &OnStatus,
          WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    }
    DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(h, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon);
    if (!proxy.user.empty()) {
      WinHttpSetOption(h, WINHTTP_OPTION_PROXY_USERNAME, proxy.user.data(),
                       static_cast<DWORD>(proxy.user.size()));
      WinHttpSetOption(h, WINHTTP_OPTION_PROXY_PASSWORD, proxy.password.data(),
                       static_cast<DWORD>(proxy.password.size()));
    }
    // The stall time-out bounds each wait for the network: connecting, each
    // send and each receive.
    auto wait_ms = [&] {
      return static_cast<int>(WaitLimitMs(deadline.LeftMs(), options_.stall_timeout_ms));
    };
    auto set_timeouts = [&] {
      int wait = wait_ms();
      WinHttpSetTimeouts(h, wait, wait, wait, wait);
      DWORD l = static_cast<DWORD>(wait);
      WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &l, sizeof l);
    };
    auto timed_out = [&] {
      return TimeOutText(options_.stall_timeout_ms, req.fired() || deadline.Passed(),
                         timeout_text());
    };
    set_timeouts();

    // Headers, in the caller's order, as this hop may carry them.
    std::string header_block;
    auto add_header = [&](const std::string& name, const std::string& value) {
      header_block += name;
      header_block += ": ";
      header_block += value;
      header_block += "\r\n";
    };
    for (const auto& hd : hops.Headers()) add_header(hd.name, hd.value);
    if (!caller_accept) add_header("Accept", "*/*");
    if (std::optional<std::string> length =
            WinHttpContentLength(method, body, pump.has_value(), pump ? pump->size() : 0)) {
      add_header("Content-Length", *length);
    }
    if (!header_block.empty()) {
      std::wstring w = Utf8ToWide(header_block);
      if (!WinHttpAddRequestHeaders(h, w.c_str(), static_cast<DWORD>(w.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
        DWORD e = GetLastError();
        if (failed_stage) *failed_stage = HttpStage::kCreate;
        return Error("invalid request headers: " + ErrorText(e));
      }
    }

    const DWORD body_len = body ? static_cast<DWORD>(body->size()) : 0;
    if (body && body->size() > kWinHttpMaxStatedLength) return send_error("request body too large");
    // A streamed body: its length now, its bytes written after the head.
    DWORD total_len = body_len;
    // WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH is 0: the length is then in the
    // headers.
    if (pump) total_len = WinHttpStatedLength(pump->size());
    bool sent = WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                   body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                                   body_len, total_len, 0);
    if (sent && HttpTraceOn()) {
      const std::string head =
          RawHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF | WINHTTP_QUERY_FLAG_REQUEST_HEADERS);
      if (pump) {
        TraceRequestHeadStreamed(head, pump->size());
      } else {
        TraceRequestHead(head, body, request.trace_body);
      }
    }
    bool answered_early = false;
    if (sent && pump) {
      // The body after the head, piece after piece.
      DWORD write_error = 0;
      const BodyPump::Written written = pump->Write(
          [&](const char* data, size_t size, size_t* taken) {
            DWORD n = 0;
            if (!WinHttpWriteData(h, data, static_cast<DWORD>(size), &n)) {
              write_error = GetLastError();
              return false;
            }
            *taken = n;
            return true;
          },
          request.on_body_sent);
      if (written == BodyPump::Written::kNothingTaken) write_error = ERROR_WINHTTP_CONNECTION_ERROR;
      if (written != BodyPump::Written::kWhole) {
        if (pump->failure()) {
          if (failed_stage) *failed_stage = HttpStage::kSource;
          return *pump->failure();
        }
        // A server may answer before it has read the whole body (a redirect,
        // a refusal) and then stop reading, or close: its answer, when one
        // came, is the outcome, else the failed write.
        if (req.fired() || !WinHttpReceiveResponse(h, nullptr)) {
          if (fail_code(write_error)) return send_error(timed_out(), ErrorKind::kTimeout);
          return send_error(ErrorText(write_error));
        }
        answered_early = true;
      }
    }
    if (sent && !answered_early) {
      // The request is out: the caller's work overlaps the wait for the
      // answer, its time counted toward the time-out.
      if (request.while_waiting) request.while_waiting();
      set_timeouts();
      sent = WinHttpReceiveResponse(h, nullptr);
    }
    if (!sent) {
      DWORD e = GetLastError();
      if (fail_code(e)) return send_error(timed_out(), ErrorKind::kTimeout);
      return send_error(ErrorText(e));
    }

    // Status and headers.
    HttpResponse response;
    {
      DWORD status = 0, size = sizeof status;
      if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        DWORD e = GetLastError();
        if (fail_code(e)) return send_error(timeout_text(), ErrorKind::kTimeout);
        return send_error(ErrorText(e));
      }
      response.status = static_cast<int>(status);
      const std::string text = RawHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF);
      if (HttpTraceOn()) TraceResponseHead(text);
      response.headers = ParseResponseHead(text);
      if (IsFollowedRedirect(response.status, true) && HeadCutInLocation(text)) {
        return send_error(url::kLocationNulText);
      }
    }

    // A redirect: read a little of a plain body so the connection can be
    // reused, then go on with the new URL. A compressed body is not read at
    // all, as WinHTTP would decode it: closing the request handle with its
    // body unread closes the connection.
    if (IsFollowedRedirect(response.status, response.HasHeader("Location"))) {
      if (Status st = hops.Follow(response.status, response.Header("Location")); !st) {
        return send_error(st.error().message());
      }
      const std::string encoding = response.Header("Content-Encoding");
      if (session->decompression && !encoding.empty() && !ascii::EqualFold(encoding, "identity")) {
        continue;
      }
      char drain[4096];
      size_t drained = 0;
      DWORD got = 0;
      while (drained < kMaxDrainBytes && !deadline.Passed() &&
             WinHttpReadData(h, drain, sizeof drain, &got) && got > 0) {
        drained += got;
      }
      continue;
    }

    // The final response.
    if (request.on_response) {
      if (Status st = request.on_response(response); !st) {
        if (failed_stage) *failed_stage = HttpStage::kReadBody;
        return std::move(st).error();
      }
    }
    const bool no_body = method == "HEAD" || response.status == 204 || response.status == 304 ||
                         (response.status >= 100 && response.status < 200);
    // Content-Length counts the bytes on the wire, which is not what WinHTTP
    // hands over when it decodes a compressed answer.
    int64_t expected = -1;
    if (!no_body && !(session->decompression && response.HasHeader("Content-Encoding"))) {
      std::string cl = response.Header("Content-Length");
      if (!cl.empty() && cl.size() < 19 &&
          cl.find_first_not_of("0123456789") == std::string::npos) {
        expected = std::stoll(cl);
      }
    }
    int64_t received = 0;
    BodyBuffer kept;
    // Room for the whole body at once when its length is known (BodyBuffer
    // holds it to a block; past the limit the body fails anyway).
    if (expected > 0 && !request.body_sink) {
      kept.Watch(request.body_watcher);
      kept.Reserve(static_cast<uint64_t>(expected));
    }
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      if (deadline.Passed()) return body_error(timeout_text(), ErrorKind::kTimeout);
      DWORD left = static_cast<DWORD>(wait_ms());
      WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
      // Asking what is available first hands each piece over as soon as it
      // arrives; a plain read may wait for its whole buffer to fill.
      DWORD available = 0;
      DWORD got = 0;
      if (!WinHttpQueryDataAvailable(h, &available) ||
          (available > 0 &&
           !WinHttpReadData(
               h, buffer.data(),
               available < buffer.size() ? available : static_cast<DWORD>(buffer.size()), &got))) {
        DWORD e = GetLastError();
        if (fail_code(e)) return body_error(timed_out(), ErrorKind::kTimeout);
        return body_error(ErrorText(e));
      }
      if (got == 0) break;
      // WinHTTP hands over the body decoded: the limit counts those bytes.
      const uint64_t max_body = options_.max_body_bytes;
      if (max_body > 0 && got > max_body - static_cast<uint64_t>(received)) {
        return body_error(BodyTooLargeText(max_body));
      }
      received += got;
      std::string_view chunk(buffer.data(), got);
      if (request.body_sink) {
        if (Status st = request.body_sink(chunk); !st) {
          if (failed_stage) *failed_stage = HttpStage::kReadBody;
          return std::move(st).error();
        }
      } else {
        kept.Append(chunk);
      }
    }
    if (req.fired()) return body_error(timeout_text(), ErrorKind::kTimeout);
    if (expected >= 0 && received < expected) {
      return body_error("connection closed with " + std::to_string(expected - received) +
                        " bytes of the body not received");
    }
    response.body = kept.Take();
    return response;
  }
}

}  // namespace

std::unique_ptr<HttpClient> NewBackendHttpClient(const HttpClientOptions& options) {
  return std::make_unique<WinHttpClient>(options);
}

void ReleaseHttp() {}

}  // namespace qf::platform
