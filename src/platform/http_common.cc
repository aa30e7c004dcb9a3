// The parts of the HTTP layer every platform shares: header look-up, request
// checks, proxy choice from the environment.
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/http.h"

namespace qf::platform {

namespace {

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// RFC 9110 token characters, the alphabet of methods and header names.
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  bool has_authority = false;
};

// Splits off the scheme and host; `ok` is false when there is no scheme.
bool SplitUrl(std::string_view url, UrlParts* parts) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool alpha = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return false;
  }
  parts->scheme = ToLower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return true;
  parts->has_authority = true;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    host =
        authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  parts->host = ToLower(host);
  return true;
}

bool NoProxyMatches(std::string_view list, const std::string& host) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string e = ToLower(entry);
    if (!e.empty() && e.front() == '[') {  // [::1]:8080
      size_t close = e.find(']');
      e = e.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (e.find(':') == e.rfind(':') && e.find(':') != std::string::npos) {
      e = e.substr(0, e.find(':'));  // host:port; a bare IPv6 address has several colons
    }
    while (!e.empty() && e.front() == '.') e.erase(0, 1);
    if (e.empty()) continue;
    if (host == e) return true;
    if (host.size() > e.size() && host.compare(host.size() - e.size(), e.size(), e) == 0 &&
        host[host.size() - e.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string FirstSet(const char* upper, const char* lower) {
  std::string v = GetEnv(upper);
  if (v.empty()) v = GetEnv(lower);
  return v;
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualFold(h.name, name)) return h.value;
  }
  return std::string();
}

bool HttpResponse::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualFold(h.name, name)) return true;
  }
  return false;
}

std::string BodyTooLargeText(uint64_t max_body_bytes) {
  return "response larger than " + SizeText(max_body_bytes);
}

std::string HttpSendErrorText(std::string_view method, std::string_view url,
                              std::string_view description) {
  std::string shown(url);
  // Hide a password in user information: scheme://user:password@host/...
  if (size_t start = shown.find("://"); start != std::string::npos) {
    start += 3;
    size_t end = shown.find_first_of("/?#", start);
    if (end == std::string::npos) end = shown.size();
    size_t at = shown.rfind('@', end);
    if (at != std::string::npos && at >= start) {
      size_t colon = shown.find(':', start);
      if (colon != std::string::npos && colon < at)
        shown.replace(colon + 1, at - colon - 1, "xxxxx");
    }
  }
  std::string out(method);
  out += " \"";
  out += shown;
  out += "\": ";
  out += description;
  return out;
}

Status ValidateHttpRequest(const HttpRequest& request, HttpStage* stage) {
  auto fail = [stage](HttpStage s, std::string text) {
    if (stage) *stage = s;
    return Error(std::move(text));
  };
  if (!IsToken(request.method)) {
    return fail(HttpStage::kCreate, "invalid method \"" + request.method + "\"");
  }
  for (unsigned char c : request.url) {
    if (c <= 0x20 || c == 0x7F) {
      return fail(HttpStage::kCreate,
                  "invalid URL \"" + request.url + "\": contains a space or a control character");
    }
  }
  for (const auto& h : request.headers) {
    if (!IsToken(h.name)) return fail(HttpStage::kCreate, "invalid header name \"" + h.name + "\"");
    for (unsigned char c : h.value) {
      if (c == '\r' || c == '\n' || c == 0) {
        // The value may be a credential: never show it.
        return fail(HttpStage::kCreate, "invalid value for header \"" + h.name + "\"");
      }
    }
  }
  UrlParts parts;
  if (!SplitUrl(request.url, &parts)) parts = UrlParts();
  if (parts.scheme != "http" && parts.scheme != "https") {
    return fail(HttpStage::kSend,
                HttpSendErrorText(request.method, request.url,
                                  "unsupported protocol scheme \"" + parts.scheme + "\""));
  }
  if (parts.host.empty()) {
    return fail(HttpStage::kSend,
                HttpSendErrorText(request.method, request.url, "no host in request URL"));
  }
  return Ok();
}

std::string ProxyFromEnvironment(std::string_view url) {
  UrlParts parts;
  if (!SplitUrl(url, &parts)) return std::string();
  std::string proxy;
  if (parts.scheme == "https") {
    proxy = FirstSet("HTTPS_PROXY", "https_proxy");
  } else if (parts.scheme == "http") {
    proxy = FirstSet("HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty()) return proxy;
  if (NoProxyMatches(FirstSet("NO_PROXY", "no_proxy"), parts.host)) return std::string();
  return proxy;
}

}  // namespace qf::platform
