// HTTP on Windows through WinHTTP, the system's own HTTP stack: TLS comes
// from the system (Schannel) and certificates are checked against the
// Windows certificate store; no option that relaxes those checks is ever set.
//
// WinHTTP is used for single hops only. Redirects, the Authorization rule on
// redirects, proxy choice and the overall time-out are done here, so they
// behave exactly as on the other platforms:
// - automatic redirects are disabled and followed by this file;
// - the session is opened without any proxy; a proxy named by the
//   environment (ProxyFromEnvironment) is set on each request. The system's
//   own proxy settings (Internet Options, netsh winhttp) are not used.
// - the session has no agent name of its own: the User-Agent comes with the
//   caller's headers (http_agent.cc adds it);
// - cookies are not kept, and credentials are never offered on WinHTTP's own
//   initiative (automatic logon is off).
// The time-out is enforced twice: every WinHTTP phase time-out is set to the
// time that is left, and a timer closes the request handle when the deadline
// passes, which makes any blocking WinHTTP call return at once.
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/utf16_win32.h"

namespace qf::platform {

namespace {

constexpr int64_t kNoLimitMs = 24LL * 3600 * 1000;  // stands for "no time-out"
constexpr size_t kMaxDrainBytes = 64 * 1024;        // a redirect's body worth reading

// --- Small text helpers ---------------------------------------------------

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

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

// --- URLs -------------------------------------------------------------------

struct Url {
  std::string scheme;    // "http" or "https"
  std::string userinfo;  // as written, without the "@"
  std::string host;      // without brackets; as written
  int port = 0;          // the default port when none is written
  bool port_given = false;
  std::string target;  // path and query as sent: "/" at least, no fragment

  bool secure() const { return scheme == "https"; }
  // Host names compare without regard to case.
  bool SameOrigin(const Url& o) const {
    return scheme == o.scheme && port == o.port && EqualFold(host, o.host);
  }
  std::string Authority() const {
    std::string a = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != (secure() ? 443 : 80)) a += ":" + std::to_string(port);
    return a;
  }
  std::string ToString() const { return scheme + "://" + Authority() + target; }
};

// Bytes that cannot stand in a request line are percent-encoded; everything
// else ("%2F", "/../") is sent as written.
std::string EscapeTarget(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Parses an absolute http(s) URL. The text says what is wrong.
bool ParseUrl(std::string_view text, Url* url, std::string* why) {
  size_t colon = text.find("://");
  if (colon == std::string_view::npos) {
    *why = "not an absolute URL";
    return false;
  }
  url->scheme = ToLower(text.substr(0, colon));
  if (url->scheme != "http" && url->scheme != "https") {
    *why = "unsupported protocol scheme \"" + url->scheme + "\"";
    return false;
  }
  std::string_view rest = text.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);

  url->userinfo.clear();
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url->userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      *why = "missing ']' in host";
      return false;
    }
    url->host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        *why = "invalid character after the host";
        return false;
      }
      port_text = after.substr(1);
    }
  } else {
    size_t pc = authority.rfind(':');
    url->host = std::string(authority.substr(0, pc));
    if (pc != std::string_view::npos) port_text = authority.substr(pc + 1);
  }
  if (url->host.empty()) {
    *why = "no host in request URL";
    return false;
  }
  url->port = url->secure() ? 443 : 80;
  if (!port_text.empty()) {
    int port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9' || port > 65535) {
        *why = "invalid port \"" + std::string(port_text) + "\"";
        return false;
      }
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
      *why = "invalid port \"" + std::string(port_text) + "\"";
      return false;
    }
    url->port = port;
    url->port_given = true;
  }
  url->target = tail.empty() || tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
  url->target = EscapeTarget(url->target);
  return true;
}

// Removes "." and ".." segments of a path that came from a relative reference.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  bool trailing = false;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    std::string_view seg =
        path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    trailing = false;
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      if (out.size() > 1) out.pop_back();
      trailing = true;
    } else if (!(seg.empty() && i == 0)) {
      out.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string result;
  for (std::string_view s : out) {
    result += '/';
    result.append(s);
  }
  if (trailing || result.empty()) result += '/';
  return result;
}

// The absolute URL a Location header value points to, resolved against the
// URL it came from.
std::string ResolveLocation(const Url& base, std::string_view location) {
  location = TrimSpace(location);
  // An absolute URL: a scheme before any "/", "?" or "#".
  size_t colon = location.find(':');
  size_t delim = location.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 &&
      (delim == std::string_view::npos || colon < delim)) {
    return std::string(location);
  }
  if (location.substr(0, 2) == "//") return base.scheme + ":" + std::string(location);
  std::string origin = base.scheme + "://" + base.Authority();
  std::string_view base_path = base.target.substr(0, base.target.find('?'));
  if (location.empty()) return origin + base.target;
  if (location.front() == '/') {
    size_t q = location.find('?');
    std::string path = RemoveDotSegments(location.substr(0, q));
    return origin + path + (q == std::string_view::npos ? "" : std::string(location.substr(q)));
  }
  if (location.front() == '?') return origin + std::string(base_path) + std::string(location);
  if (location.front() == '#') return origin + base.target;
  size_t q = location.find('?');
  std::string merged(base_path.substr(0, base_path.rfind('/') + 1));
  merged.append(location.substr(0, q));
  return origin + RemoveDotSegments(merged) +
         (q == std::string_view::npos ? "" : std::string(location.substr(q)));
}

std::string PercentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Base64(std::string_view in) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += kChars[(v >> 6) & 63];
    out += kChars[v & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += kChars[(v >> 6) & 63];
    out += '=';
  }
  return out;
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
  Url u;
  if (!ParseUrl(has_scheme ? text : "http://" + text, &u, why) || u.scheme != "http" ||
      (u.target != "/" && u.target != "/?")) {
    *why = "unsupported proxy \"" + text + "\": only http://host:port proxies can be used";
    return false;
  }
  // A proxy written without a port is reached on 1080, as on the other
  // platforms.
  const int port = u.port_given ? u.port : 1080;
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  proxy->server = Utf8ToWide(host + ":" + std::to_string(port));
  if (!u.userinfo.empty()) {
    size_t c = u.userinfo.find(':');
    proxy->user = Utf8ToWide(PercentDecode(u.userinfo.substr(0, c)));
    if (c != std::string::npos)
      proxy->password = Utf8ToWide(PercentDecode(u.userinfo.substr(c + 1)));
  }
  return true;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One WinHTTP session per proxy (in practice one per client: the
// environment does not change during a run). The proxy is set on the
// session: a proxy set on single requests is ignored by some WinHTTP
// implementations. WinHTTP keeps its idle connections per session.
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
  static HINTERNET ConnectionFor(Session* session, const Url& url, DWORD* error);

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

HINTERNET WinHttpClient::ConnectionFor(Session* session, const Url& url, DWORD* error) {
  std::string key = url.scheme + "://" + ToLower(url.host) + ":" + std::to_string(url.port);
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

  Url first;
  std::string why;
  if (!ParseUrl(request.url, &first, &why)) {
    if (failed_stage) *failed_stage = HttpStage::kCreate;
    return Error("invalid URL \"" + request.url + "\": " + why);
  }
  // The proxy chosen for the first URL serves every redirect too.
  Proxy proxy;
  const std::string proxy_text = ProxyFromEnvironment(request.url);
  if (!proxy_text.empty() && !ParseProxy(proxy_text, &proxy, &why)) return send_error(why);
  Session* session = SessionFor(proxy.server, &why);
  if (session == nullptr) return send_error(why);

  // Basic credentials written in the URL, unless the caller gave its own
  // Authorization header; they follow the same-origin rule as that header.
  std::string url_auth;
  bool caller_auth = false;
  bool caller_accept = false;
  for (const auto& h : request.headers) {
    if (EqualFold(h.name, "Authorization")) caller_auth = true;
    if (EqualFold(h.name, "Accept")) caller_accept = true;
  }
  if (!first.userinfo.empty() && !caller_auth) {
    url_auth = "Basic " + Base64(PercentDecode(first.userinfo));
  }

  std::string method = request.method;
  const std::string* body = request.body ? &*request.body : nullptr;
  bool body_dropped = false;
  Url url = first;

  for (int redirects = 0;; ++redirects) {
    if (deadline.Passed()) return send_error(timeout_text(), ErrorKind::kTimeout);

    DWORD err = 0;
    HINTERNET connection = ConnectionFor(session, url, &err);
    if (connection == nullptr) return send_error(ErrorText(err));
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (url.secure()) flags |= WINHTTP_FLAG_SECURE;
    HINTERNET raw =
        WinHttpOpenRequest(connection, Utf8ToWide(method).c_str(), Utf8ToWide(url.target).c_str(),
                           nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (raw == nullptr) return send_error(ErrorText(GetLastError()));
    RequestHandle req(raw, deadline);
    HINTERNET h = req.get();
    // Every failure from here on is a time-out once the deadline has passed:
    // WinHTTP then reports the closed handle, not the cause.
    auto fail_code = [&](DWORD code) {
      return req.fired() || code == ERROR_WINHTTP_TIMEOUT || deadline.Passed();
    };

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
    auto set_timeouts = [&] {
      int left = static_cast<int>(deadline.LeftMs() > 0 ? deadline.LeftMs() : 1);
      WinHttpSetTimeouts(h, left, left, left, left);
      DWORD l = static_cast<DWORD>(left);
      WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &l, sizeof l);
    };
    set_timeouts();

    // Headers, in the caller's order; Authorization only to the first
    // URL's origin.
    const bool same_origin = url.SameOrigin(first);
    std::string header_block;
    auto add_header = [&](const std::string& name, const std::string& value) {
      header_block += name;
      header_block += ": ";
      header_block += value;
      header_block += "\r\n";
    };
    for (const auto& hd : request.headers) {
      if (!same_origin && (EqualFold(hd.name, "Authorization") || EqualFold(hd.name, "Cookie"))) {
        continue;
      }
      if (body_dropped &&
          (EqualFold(hd.name, "Content-Type") || EqualFold(hd.name, "Content-Length"))) {
        continue;
      }
      add_header(hd.name, hd.value);
    }
    if (same_origin && !url_auth.empty()) add_header("Authorization", url_auth);
    if (!caller_accept) add_header("Accept", "*/*");
    const bool wants_length = method == "POST" || method == "PUT" || method == "PATCH";
    // WinHTTP states the length of a non-empty body itself.
    if (body == nullptr ? wants_length : body->empty()) add_header("Content-Length", "0");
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
    if (body && body->size() > 0xFFFFFFFEu) return send_error("request body too large");
    bool sent = WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                   body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                                   body_len, body_len, 0);
    if (sent) {
      set_timeouts();
      sent = WinHttpReceiveResponse(h, nullptr);
    }
    if (!sent) {
      DWORD e = GetLastError();
      if (fail_code(e)) return send_error(timeout_text(), ErrorKind::kTimeout);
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
      size = 0;
      WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                          &size, WINHTTP_NO_HEADER_INDEX);
      std::wstring raw_headers(size / sizeof(wchar_t) + 1, L'\0');
      if (size > 0 &&
          WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              raw_headers.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
        raw_headers.resize(size / sizeof(wchar_t));
        std::string text = WideToUtf8(raw_headers);
        bool status_line = true;
        for (size_t pos = 0; pos < text.size();) {
          size_t eol = text.find("\r\n", pos);
          std::string_view line(text.data() + pos,
                                (eol == std::string::npos ? text.size() : eol) - pos);
          pos = eol == std::string::npos ? text.size() : eol + 2;
          if (status_line) {
            status_line = false;
            continue;
          }
          if (line.empty()) continue;
          if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
            response.headers.back().value += ' ';
            response.headers.back().value += TrimSpace(line);
            continue;
          }
          size_t colon = line.find(':');
          if (colon == std::string_view::npos) continue;
          response.headers.push_back(
              {std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1)))});
        }
      }
    }

    // A redirect: read a little of its body so the connection can be
    // reused, then go on with the new URL.
    const std::string location = response.Header("Location");
    if (IsRedirect(response.status) && response.HasHeader("Location")) {
      if (redirects >= options_.max_redirects) {
        return send_error("stopped after " + std::to_string(options_.max_redirects) + " redirects");
      }
      Url next;
      std::string target = ResolveLocation(url, location);
      if (!ParseUrl(target, &next, &why)) {
        return send_error("redirect to \"" + target + "\": " + why);
      }
      char drain[4096];
      size_t drained = 0;
      DWORD got = 0;
      while (drained < kMaxDrainBytes && !deadline.Passed() &&
             WinHttpReadData(h, drain, sizeof drain, &got) && got > 0) {
        drained += got;
      }
      const int s = response.status;
      if (s == 303 && method != "HEAD") {
        method = "GET";
      } else if ((s == 301 || s == 302) && method == "POST") {
        method = "GET";
      }
      if (method == "GET" && body != nullptr && s != 307 && s != 308) {
        body = nullptr;
        body_dropped = true;
      }
      url = std::move(next);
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
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      if (deadline.Passed()) return body_error(timeout_text(), ErrorKind::kTimeout);
      DWORD left = static_cast<DWORD>(deadline.LeftMs());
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
        if (fail_code(e)) return body_error(timeout_text(), ErrorKind::kTimeout);
        return body_error(ErrorText(e));
      }
      if (got == 0) break;
      received += got;
      std::string_view chunk(buffer.data(), got);
      if (request.body_sink) {
        if (Status st = request.body_sink(chunk); !st) {
          if (failed_stage) *failed_stage = HttpStage::kReadBody;
          return std::move(st).error();
        }
      } else {
        response.body.append(chunk);
      }
    }
    if (req.fired()) return body_error(timeout_text(), ErrorKind::kTimeout);
    if (expected >= 0 && received < expected) {
      return body_error("connection closed with " + std::to_string(expected - received) +
                        " bytes of the body not received");
    }
    return response;
  }
}

}  // namespace

std::unique_ptr<HttpClient> NewBackendHttpClient(const HttpClientOptions& options) {
  return std::make_unique<WinHttpClient>(options);
}

}  // namespace qf::platform
