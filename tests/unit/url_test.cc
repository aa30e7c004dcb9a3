// The URL unit: reference resolution, http URLs and their origin, and the
// redirect rules every HTTP implementation follows through HttpHops.
#include "base/url.h"

#include <gtest/gtest.h>

#include "platform/http.h"

namespace qf::url {
namespace {

// RFC 3986 section 5.4: every example, normal (5.4.1) and abnormal (5.4.2),
// against the base URI of that section.
TEST(UrlResolve, ExamplesOfRfc3986Section5_4) {
  const Reference base = Split("http://a/b/c/d;p?q");
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      // 5.4.1
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},  // strict parsers
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Recompose(Resolve(base, Split(c.ref))), c.want) << "reference \"" << c.ref << "\"";
  }
}

TEST(UrlResolve, SplitKeepsAbsentAndEmptyPartsApart) {
  EXPECT_EQ(Split("http://h/p?#"), (Reference{"http", "h", "/p", "", ""}));
  EXPECT_EQ(Split("http://h/p"), (Reference{"http", "h", "/p", std::nullopt, std::nullopt}));
  // A colon after something that is not a scheme belongs to the path.
  EXPECT_EQ(Split("127.0.0.1:8080/x"), (Reference{"", std::nullopt, "127.0.0.1:8080/x", {}, {}}));
  EXPECT_EQ(Split("a/b:c"), (Reference{"", std::nullopt, "a/b:c", {}, {}}));
}

TEST(HttpUrl, ParseOriginAndTarget) {
  auto u = ParseHttpUrl("HTTPS://user:pw@Api.Example.com:8443/a/../b?q=caf\xC3\xA9 x#frag");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->userinfo, "user:pw");
  EXPECT_EQ(u->host, "Api.Example.com");
  EXPECT_EQ(u->port, 8443);
  // Sent as built, the unsafe bytes escaped in upper-case hex, no fragment.
  EXPECT_EQ(u->target, "/a/../b?q=caf%C3%A9%20x");
  EXPECT_EQ(u->ToString(), "https://Api.Example.com:8443/a/../b?q=caf%C3%A9%20x");

  auto v6 = ParseHttpUrl("http://[::1]:80");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->ToString(), "http://[::1]/");

  struct Bad {
    const char* url;
    const char* why;
  } bad[] = {
      {"127.0.0.1:8080", "unsupported protocol scheme \"\""},
      {"ftp://h/x", "unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "unsupported protocol scheme \"file\""},
      {"http:g", "no host in request URL"},
      {"http://user@:1/", "no host in request URL"},
      {"http://h:0/", "invalid port \"0\""},
      {"http://h:65536/", "invalid port \"65536\""},
      {"http://h:1x/", "invalid port \"1x\""},
      {"http://[::1/", "missing ']' in host"},
      {"http://::1]:80/", "invalid host \"::1]\""},
      {"http://a:b:80/", "invalid host \"a:b\""},
      {"http://[h]/", "invalid host \"h\""},
      {"http://127.0.0.%31/", "invalid host \"127.0.0.%31\""},
  };
  for (const auto& b : bad) {
    auto r = ParseHttpUrl(b.url);
    ASSERT_FALSE(r) << b.url;
    EXPECT_EQ(r.error().message(), b.why) << b.url;
  }
}

TEST(HttpUrl, SameOriginIsSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://h/x", "http://H:80/y?z", true},
      {"https://h/", "https://h:443/", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/other", true},
      {"http://127.0.0.1:8080/", "http://localhost:8080/", false},
      {"http://h:8080/", "https://h:8080/", false},
      {"http://h/", "https://h/", false},
      {"http://h:8080/", "http://h:8081/", false},
      {"http://h/", "http://sub.h/", false},
  };
  for (const auto& c : cases) {
    auto a = ParseHttpUrl(c.a), b = ParseHttpUrl(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(SameOrigin(*a, *b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(SameOrigin(*b, *a), c.same) << c.b << " " << c.a;
  }
}

TEST(HttpUrl, LocationsResolveAgainstTheUrlThatAnswered) {
  auto base = ParseHttpUrl("http://127.0.0.1:8080/v1/posts/1?x=2");
  ASSERT_TRUE(base);
  struct Case {
    std::string location;
    const char* want;  // nullptr: the base's origin and the Location as the target
  } cases[] = {
      {"?q=1", "http://127.0.0.1:8080/v1/posts/1?q=1"},
      {"../x", "http://127.0.0.1:8080/v1/x"},
      {"#s", "http://127.0.0.1:8080/v1/posts/1?x=2"},
      {"./g/./h/..", "http://127.0.0.1:8080/v1/posts/g/"},
      {"/a/%2E%2E/b", "http://127.0.0.1:8080/a/%2E%2E/b"},  // escaped dots are not dot segments
      {"//localhost:9/z", "http://localhost:9/z"},
      {"  caf\xC3\xA9 \xE2\x82\xAC\t", "http://127.0.0.1:8080/v1/posts/caf%C3%A9%20%E2%82%AC"},
      {"HTTPS://Other.Example/p#f", "https://Other.Example/p"},
      // DEL is escaped like any control byte, in the path and the query.
      {"/a\x7f"
       "b?c\x7f"
       "d",
       "http://127.0.0.1:8080/a%7Fb?c%7Fd"},
      // Dot segments go after an authority too, written or absolute.
      {"//localhost:9/a/./b/../z", "http://localhost:9/a/z"},
      {"http://localhost:9/a/./b/../z", "http://localhost:9/a/z"},
      {"/" + std::string(kMaxLocationBytes - 1, 'a'), nullptr},  // at the limit
  };
  for (const auto& c : cases) {
    auto r = ResolveLocation(*base, c.location);
    ASSERT_TRUE(r) << c.location.substr(0, 80) << ": " << r.error().message();
    EXPECT_EQ(r->ToString(), c.want ? c.want : "http://127.0.0.1:8080" + c.location)
        << c.location.substr(0, 80);
  }

  struct Refused {
    std::string location;
    std::string why;
  } refused[] = {
      {"ftp://u:pw@127.0.0.1/x#f",
       "redirect to \"ftp://u:xxxxx@127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      // Empty, it would point back at the URL that answered.
      {"", "redirect without a Location"},
      {" \t ", "redirect without a Location"},
      {"/" + std::string(kMaxLocationBytes, 'a'),
       "redirect refused: its Location is longer than 64 KiB"},
      {std::string("/a\0b", 4), "redirect refused: its Location holds a NUL byte"},
      {std::string("\0", 1), "redirect refused: its Location holds a NUL byte"},
      // A host with a percent escape is no host: one stack decodes it,
      // another refuses it.
      {"//127.0.0.%31:8080/x",
       "redirect to \"http://127.0.0.%31:8080/x\": invalid host \"127.0.0.%31\""},
      {"http://[::1%25lo]/x", "redirect to \"http://[::1%25lo]/x\": invalid host \"::1%25lo\""},
  };
  for (const auto& c : refused) {
    auto r = ResolveLocation(*base, c.location);
    ASSERT_FALSE(r) << c.location.substr(0, 80);
    EXPECT_EQ(r.error().message(), c.why);
  }
}

// Messages show URLs with the secret of their user information hidden: a
// password, or a user name alone (a token). The user information ends at
// the authority's last "@".
TEST(HttpUrl, RedactedHidesTheCredentials) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"http://user:pw@h:8080/x", "http://user:xxxxx@h:8080/x"},
      {"https://u:p@ss@h/x", "https://u:xxxxx@h/x"},
      {"http://TOKEN@127.0.0.1:3128", "http://xxxxx@127.0.0.1:3128"},
      {"https://t@k@h/x?a@b", "https://xxxxx@h/x?a@b"},
      {"http://u:@h/", "http://u:xxxxx@h/"},
      // Nothing to hide: no user information, or an "@" past the authority.
      {"http://@h/", "http://@h/"},
      {"http://h/x@y?z:w@v", "http://h/x@y?z:w@v"},
      {"token@host", "token@host"},
  };
  for (const auto& c : cases) EXPECT_EQ(Redacted(c.text), c.want) << c.text;
}

// An upload URL's signature lives in its query: messages that quote such a
// URL show its host and path only.
TEST(HttpUrl, QueriesHiddenInMessages) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"(PUT "https://s.example/b/k?X-Sig=abc&e=1": Failed to connect)",
       R"(PUT "https://s.example/b/k?xxxxx": Failed to connect)"},
      {R"(redirect from "http://a/x?s=1" to "http://b/y?t=2#f" refused)",
       R"(redirect from "http://a/x?xxxxx" to "http://b/y?xxxxx#f" refused)"},
      // Only quoted http(s) URLs; a quote left open keeps the rest.
      {R"(name "a?b" and "ftp://h/x?y" stay)", R"(name "a?b" and "ftp://h/x?y" stay)"},
      {R"(PUT "https://h/p": no query)", R"(PUT "https://h/p": no query)"},
      {R"(cut "https://h/p?s=1)", R"(cut "https://h/p?s=1)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QueriesHidden(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace qf::url

namespace qf::platform {
namespace {

// The hop after a redirect: method, body and headers, by status and origin.
TEST(HttpHops, WhatTheNextHopCarries) {
  HttpRequest req;
  req.method = "PATCH";
  req.url = "http://127.0.0.1:8080/v1/posts/1";
  req.headers = {{"Authorization", "Bearer k"},
                 {"Content-Type", "application/json"},
                 {"X-Other", "1"},
                 {"Cookie", "c=1"}};
  req.body = "{}";
  auto names = [](const HttpHops& h) {
    std::string out;
    for (const auto& hd : h.Headers()) out += hd.name + ";";
    return out;
  };
  struct Case {
    int status;
    const char* location;
    const char* method;
    bool body;
    const char* headers;
  } cases[] = {
      {301, "/v1/x", "PATCH", true, "Authorization;Content-Type;X-Other;Cookie;"},
      {302, "/v1/x", "PATCH", true, "Authorization;Content-Type;X-Other;Cookie;"},
      {307, "/v1/x", "PATCH", true, "Authorization;Content-Type;X-Other;Cookie;"},
      {308, "/v1/x", "PATCH", true, "Authorization;Content-Type;X-Other;Cookie;"},
      {303, "/v1/x", "GET", false, "Authorization;X-Other;Cookie;"},
      // Another host, scheme or port: no credentials.
      {307, "http://localhost:8080/v1/x", "PATCH", true, "Content-Type;X-Other;"},
      {307, "https://127.0.0.1:8080/v1/x", "PATCH", true, "Content-Type;X-Other;"},
      {307, "http://127.0.0.1:8081/v1/x", "PATCH", true, "Content-Type;X-Other;"},
      {307, "HTTP://127.0.0.1:8080/v1/x", "PATCH", true,
       "Authorization;Content-Type;X-Other;Cookie;"},
  };
  for (const auto& c : cases) {
    auto hops = HttpHops::Start(req, 10, nullptr);
    ASSERT_TRUE(hops);
    ASSERT_TRUE(hops->Follow(c.status, c.location)) << c.status << " " << c.location;
    EXPECT_EQ(hops->method(), c.method) << c.status << " " << c.location;
    EXPECT_EQ(hops->body() != nullptr, c.body) << c.status << " " << c.location;
    EXPECT_EQ(names(*hops), c.headers) << c.status << " " << c.location;
  }

  // HEAD stays HEAD on 303; credentials in the URL go to its origin only,
  // and come back with a redirect home.
  HttpRequest head;
  head.method = "HEAD";
  head.url = "http://u:p%40ss@127.0.0.1:8080/a";
  auto hops = HttpHops::Start(head, 10, nullptr);
  ASSERT_TRUE(hops);
  EXPECT_EQ(hops->Headers().at(0).value, "Basic dTpwQHNz");
  ASSERT_TRUE(hops->Follow(303, "http://localhost:8080/b"));
  EXPECT_EQ(hops->method(), "HEAD");
  EXPECT_TRUE(hops->Headers().empty());
  ASSERT_TRUE(hops->Follow(302, "http://127.0.0.1:8080/c"));
  EXPECT_EQ(hops->Headers().size(), 1u);
}

TEST(HttpHops, RefusedRedirects) {
  HttpRequest req;
  req.url = "https://127.0.0.1:8443/v1/a";
  auto hops = HttpHops::Start(req, 2, nullptr);
  ASSERT_TRUE(hops);
  auto st = hops->Follow(302, "http://127.0.0.1:8080/v1/b");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "redirect from \"https://127.0.0.1:8443/v1/a\" to \"http://127.0.0.1:8080/v1/b\" "
            "refused: https is never redirected to http");
  st = hops->Follow(302, "file:///etc/passwd");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "redirect to \"file:///etc/passwd\": unsupported protocol scheme \"file\"");
  ASSERT_TRUE(hops->Follow(301, "/1"));
  ASSERT_TRUE(hops->Follow(301, "/2"));
  st = hops->Follow(301, "/3");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stopped after 2 redirects");
}

}  // namespace
}  // namespace qf::platform
