// URLs: splitting a URI reference into its parts, resolving a reference
// against a base (RFC 3986 section 5), and the absolute http/https URLs the
// HTTP layer sends to, with their origin. One unit for the whole program: the
// API client, and the HTTP layer on every platform, including its redirects.
//
// Nothing here decodes percent escapes: the parts keep the text as written,
// so "%2F" stays "%2F". The one change made to the text is that bytes which
// cannot stand in a URL (control characters, the space, DEL and every byte
// of a non-ASCII character) are written as "%" and two upper-case hex digits
// (EscapeUnsafeBytes); "café" becomes "caf%C3%A9".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qf::url {

// The five parts of a URI reference (RFC 3986 section 3), text as written.
// The scheme is empty for a relative reference; an absent authority, query
// or fragment differs from an empty one ("http:x" against "http://x",
// "a" against "a?").
struct Reference {
  std::string scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool operator==(const Reference&) const = default;
};

// Splits any text into the five parts, as the regular expression of RFC 3986
// appendix B does; every text is a reference, so this cannot fail. A scheme
// must begin with a letter and hold only letters, digits, "+", "-" and ".";
// otherwise the colon belongs to the path.
Reference Split(std::string_view text);

// The text of a reference (RFC 3986 section 5.3).
std::string Recompose(const Reference& ref);

// The path with its "." and ".." segments removed (RFC 3986 section 5.2.4):
// "/a/b/c/./../../g" becomes "/a/g".
std::string RemoveDotSegments(std::string_view path);

// The target of `ref` resolved against `base` (RFC 3986 section 5.2.2, the
// strict form: a reference with a scheme is absolute whatever its scheme).
// The result has a scheme whenever the base has one. Its path holds no dot
// segments, unless it is the base's own path (an empty reference, a query or
// a fragment alone keep the base's path as it is).
Reference Resolve(const Reference& base, const Reference& ref);

// `text` with every byte below 0x21, DEL and every byte from 0x80 up written
// as "%XX" (upper-case hex); all other bytes, "%" included, stay.
std::string EscapeUnsafeBytes(std::string_view text);

// An absolute http or https URL, checked and split for sending.
struct HttpUrl {
  std::string scheme;    // "http" or "https" (lower case)
  std::string userinfo;  // as written, without "@"; empty when none
  std::string host;      // as written, without the brackets of an IPv6 literal
  int port = 0;          // the port written, or the scheme's default (80, 443)
  bool port_given = false;
  // Path and query as sent on the request line: "/" at least; never a
  // fragment; unsafe bytes escaped.
  std::string target;

  bool secure() const { return scheme == "https"; }
  // host, or [host] for an IPv6 literal, then ":port" unless it is the
  // scheme's default.
  std::string Authority() const;
  // scheme://authority + target: no user information, no fragment.
  std::string ToString() const;
};

// Checks and splits an absolute URL. The error's text says what is wrong:
//   unsupported protocol scheme "ftp"     (also "" when there is none)
//   no host in request URL
//   invalid port "99999"
//   missing ']' in host
//   invalid host "a:b"                    (":", "[" or "]" outside brackets,
//                                          or a "%" anywhere in the host)
// Unsafe bytes in the user information, path and query are escaped; the
// fragment is dropped.
Result<HttpUrl> ParseHttpUrl(std::string_view text);

// Same scheme, host (without regard to ASCII case) and port, default ports
// counted: http://h and http://H:80 are one origin; http://h:80 and
// https://h:80, http://127.0.0.1 and http://localhost are not.
bool SameOrigin(const HttpUrl& a, const HttpUrl& b);

// The longest Location a redirect may carry, and the refusals of a Location
// that cannot be followed the same way on every platform.
inline constexpr size_t kMaxLocationBytes = 64 * 1024;
inline constexpr char kLocationTooLongText[] =
    "redirect refused: its Location is longer than 64 KiB";
inline constexpr char kLocationNulText[] = "redirect refused: its Location holds a NUL byte";

// Where a redirect's Location header points, as an absolute URL checked like
// ParseHttpUrl: `location` (its bytes taken as UTF-8 and escaped, spaces and
// tabs around it ignored) resolved against `base`. The user information of
// `base` is not carried over. Error text: `redirect to "<target>": ` and the
// text of ParseHttpUrl, with the credentials in the target hidden (Redacted);
// a Location refused before it is resolved gives
//   redirect without a Location            (empty, or spaces and tabs only)
//   redirect refused: its Location is longer than 64 KiB
//   redirect refused: its Location holds a NUL byte
Result<HttpUrl> ResolveLocation(const HttpUrl& base, std::string_view location);

// `text` with every "%XX" (two hex digits, either case) decoded to its byte;
// a "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

// `text` with the secret of its user information replaced by "xxxxx", for
// messages: the password of "scheme://user:password@" (the user stays), or
// the user of "scheme://user@", which may be a token. The user information
// ends at the authority's last "@".
std::string Redacted(std::string_view text);

// `text` (a message) with the query of every quoted http(s) URL in it
// replaced by "xxxxx": `PUT "https://h/p?X-Sig=abc": ...` becomes
// `PUT "https://h/p?xxxxx": ...`. An upload URL the service signs carries its
// credential in the query; messages name its host and path, never that.
std::string QueriesHidden(std::string_view text);

}  // namespace qf::url
