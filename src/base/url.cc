#include "base/url.h"
#include "base/ascii.h"

#include <utility>

namespace qf::url {

namespace {

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool IsScheme(std::string_view s) {
  if (s.empty() || !ascii::IsAlpha(s[0])) return false;
  for (char c : s) {
    if (!ascii::IsAlpha(c) && !ascii::IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Merges a relative-path reference with the base's path (RFC 3986 5.2.3).
std::string Merge(const Reference& base, std::string_view path) {
  std::string out;
  if (base.authority && base.path.empty()) {
    out += '/';
    out += path;
    return out;
  }
  size_t slash = base.path.rfind('/');
  if (slash != std::string::npos) out.assign(base.path, 0, slash + 1);
  out += path;
  return out;
}

}  // namespace

Reference Split(std::string_view text) {
  Reference r;
  // ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
  size_t stop = text.find_first_of(":/?#");
  if (stop != std::string_view::npos && text[stop] == ':' && IsScheme(text.substr(0, stop))) {
    r.scheme = std::string(text.substr(0, stop));
    text.remove_prefix(stop + 1);
  }
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    r.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (size_t q = text.find('?'); q != std::string_view::npos) {
    r.query = std::string(text.substr(q + 1));
    text = text.substr(0, q);
  }
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    size_t end = text.find('/');
    r.authority = std::string(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  r.path = std::string(text);
  return r;
}

std::string Recompose(const Reference& ref) {
  std::string out;
  if (!ref.scheme.empty()) {
    out += ref.scheme;
    out += ':';
  }
  if (ref.authority) {
    out += "//";
    out += *ref.authority;
  }
  out += ref.path;
  if (ref.query) {
    out += '?';
    out += *ref.query;
  }
  if (ref.fragment) {
    out += '#';
    out += *ref.fragment;
  }
  return out;
}

std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto drop_last_segment = [&out] {
    size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {  // A
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {  // B: "/./" becomes "/"
      in.remove_prefix(2);
    } else if (in == "/.") {
      out += '/';
      in = {};
    } else if (in.starts_with("/../")) {  // C
      in.remove_prefix(3);
      drop_last_segment();
    } else if (in == "/..") {
      drop_last_segment();
      out += '/';
      in = {};
    } else if (in == "." || in == "..") {  // D
      in = {};
    } else {  // E: the first segment, with its leading "/" if any
      size_t end = in.find('/', in.front() == '/' ? 1 : 0);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

Reference Resolve(const Reference& base, const Reference& ref) {
  Reference t;
  if (!ref.scheme.empty()) {
    t.scheme = ref.scheme;
    t.authority = ref.authority;
    t.path = RemoveDotSegments(ref.path);
    t.query = ref.query;
  } else {
    if (ref.authority) {
      t.authority = ref.authority;
      t.path = RemoveDotSegments(ref.path);
      t.query = ref.query;
    } else {
      if (ref.path.empty()) {
        t.path = base.path;
        t.query = ref.query ? ref.query : base.query;
      } else {
        t.path = RemoveDotSegments(ref.path.front() == '/' ? ref.path : Merge(base, ref.path));
        t.query = ref.query;
      }
      t.authority = base.authority;
    }
    t.scheme = base.scheme;
  }
  t.fragment = ref.fragment;
  return t;
}

std::string EscapeUnsafeBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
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

std::string HttpUrl::Authority() const {
  std::string a;
  const bool ipv6 = host.find(':') != std::string::npos;
  if (ipv6) a += '[';
  a += host;
  if (ipv6) a += ']';
  if (port != (secure() ? 443 : 80)) {
    a += ':';
    a += std::to_string(port);
  }
  return a;
}

std::string HttpUrl::ToString() const {
  return scheme + "://" + Authority() + target;
}

namespace {

Result<HttpUrl> FromReference(const Reference& ref) {
  HttpUrl u;
  u.scheme = ref.scheme;
  for (char& c : u.scheme) c = ascii::ToLower(c);
  if (u.scheme != "http" && u.scheme != "https") {
    return Error("unsupported protocol scheme \"" + u.scheme + "\"");
  }
  std::string_view authority = ref.authority ? std::string_view(*ref.authority) : "";
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = EscapeUnsafeBytes(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    u.host = std::string(authority.substr(1, close - 1));
    // An IPv6 literal; anything else in brackets could not be written back.
    // A zone ("%25eth0") is not taken either: see the "%" below.
    if (!u.host.empty() && (u.host.find(':') == std::string::npos ||
                            u.host.find_first_of("[%") != std::string::npos)) {
      return Error("invalid host \"" + EscapeUnsafeBytes(u.host) + "\"");
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("invalid character after the host");
      port_text = after.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    // Colons and brackets belong to IPv6 literals, written in brackets. A
    // percent escape would be decoded by one HTTP stack and refused by
    // another: "127.0.0.%31" names no host here.
    if (u.host.find_first_of(":[]%") != std::string::npos) {
      return Error("invalid host \"" + EscapeUnsafeBytes(u.host) + "\"");
    }
  }
  if (u.host.empty()) return Error("no host in request URL");
  u.port = u.secure() ? 443 : 80;
  if (!port_text.empty()) {  // "host:" with nothing after is the default port
    int port = 0;
    for (char c : port_text) {
      if (!ascii::IsDigit(c) || port > 65535) {
        return Error("invalid port \"" + EscapeUnsafeBytes(port_text) + "\"");
      }
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
      return Error("invalid port \"" + EscapeUnsafeBytes(port_text) + "\"");
    }
    u.port = port;
    u.port_given = true;
  }
  u.target = ref.path.empty() ? "/" : EscapeUnsafeBytes(ref.path);
  if (ref.query) {
    u.target += '?';
    u.target += EscapeUnsafeBytes(*ref.query);
  }
  return u;
}

}  // namespace

Result<HttpUrl> ParseHttpUrl(std::string_view text) {
  return FromReference(Split(text));
}

bool SameOrigin(const HttpUrl& a, const HttpUrl& b) {
  return a.scheme == b.scheme && a.port == b.port && ascii::EqualFold(a.host, b.host);
}

Result<HttpUrl> ResolveLocation(const HttpUrl& base, std::string_view location) {
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) {
    location.remove_prefix(1);
  }
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) {
    location.remove_suffix(1);
  }
  // An empty reference would point at the URL that answered: the same
  // request again, until the redirects run out.
  if (location.empty()) return Error("redirect without a Location");
  // (libcurl gives up on a header line past 100 KiB itself, before the
  // Location gets here; http_curl.cc names it with the same words.)
  if (location.size() > kMaxLocationBytes) return Error(kLocationTooLongText);
  // One HTTP stack would cut the text at the NUL, another refuse it.
  if (location.find('\0') != std::string_view::npos) return Error(kLocationNulText);
  Reference b = Split(base.ToString());
  Reference target = Resolve(b, Split(EscapeUnsafeBytes(location)));
  target.fragment.reset();
  Result<HttpUrl> out = FromReference(target);
  if (!out) {
    return Error("redirect to \"" + Redacted(Recompose(target)) + "\": " + out.error().message());
  }
  return out;
}

std::string PercentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii::ToLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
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

std::string Redacted(std::string_view text) {
  std::string shown(text);
  size_t start = shown.find("://");
  if (start == std::string::npos) return shown;
  start += 3;
  size_t end = shown.find_first_of("/?#", start);
  if (end == std::string::npos) end = shown.size();
  // The user information ends at the authority's last "@": a password may
  // hold one ("u:p@ss@h").
  size_t at = shown.rfind('@', end);
  if (at == std::string::npos || at < start) return shown;
  size_t colon = shown.find(':', start);
  if (colon != std::string::npos && colon < at) {
    shown.replace(colon + 1, at - colon - 1, "xxxxx");
  } else if (at > start) {
    // A user name alone is a credential too (a token given as the user).
    shown.replace(start, at - start, "xxxxx");
  }
  return shown;
}

std::string QueriesHidden(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t quote = text.find('"', pos);
    if (quote == std::string_view::npos) break;
    const size_t close = text.find('"', quote + 1);
    if (close == std::string_view::npos) break;
    std::string_view quoted = text.substr(quote + 1, close - quote - 1);
    shown.append(text.substr(pos, quote + 1 - pos));
    const bool http = quoted.starts_with("http://") || quoted.starts_with("https://");
    const size_t query = http ? quoted.find('?') : std::string_view::npos;
    if (query == std::string_view::npos) {
      shown.append(quoted);
    } else {
      shown.append(quoted.substr(0, query + 1));
      shown.append("xxxxx");
      if (size_t fragment = quoted.find('#', query); fragment != std::string_view::npos) {
        shown.append(quoted.substr(fragment));
      }
    }
    shown.push_back('"');
    pos = close + 1;
  }
  shown.append(text.substr(pos));
  return shown;
}

}  // namespace qf::url
