// Redirects as a user meets them: the program run against local servers that
// answer with 301, 302, 303, 307 or 308. Both programs (the Linux run and the
// Wine run of the Windows program) must send exactly the same second request.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/bombs.h"
#include "support/process.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

constexpr char kKey[] = "qf-redirect-key-71c2";
constexpr char kRecord[] = R"({"id":"r1"})";
const std::string kBearer = std::string("Bearer ") + kKey;

class RedirectTest : public ::testing::Test {
 protected:
  // Runs a command against `base_url` with the test key, and checks that the
  // key shows up nowhere in what the program printed.
  ProcResult Api(const std::string& base_url, std::vector<std::string> args,
                 std::map<std::string, std::string> env = {}) {
    args.insert(args.end(), {"--base-url", base_url, "--api-key", kKey});
    env["HOME"] = home_.path();
    env["APPDATA"] = home_.path();
    ProcResult r = RunProgram(std::move(args), env);
    EXPECT_EQ(r.out.find(kKey), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kKey), std::string::npos) << r.err;
    return r;
  }

  TempDir home_;
  TestServer server_;
};

// Status × method: what the second request carries. 301, 302, 307 and 308
// send the same method, body and headers again; 303 turns the request into
// a GET without body or Content-Type.
TEST_F(RedirectTest, SecondRequestByStatusAndMethod) {
  struct Command {
    const char* method;
    std::vector<std::string> args;
    const char* path;
  } commands[] = {
      {"GET", {"posts", "get", "1", "--raw"}, "/v1/posts/1"},
      {"POST",
       {"posts", "create", "--caption", "hi", "--social-account", "7", "--raw"},
       "/v1/posts"},
      {"PATCH", {"posts", "update", "1", "--caption", "new", "--raw"}, "/v1/posts/1"},
      {"DELETE", {"posts", "delete", "1", "--raw"}, "/v1/posts/1"},
  };
  server_.On("/v1/moved", Reply::Json(200, kRecord));
  for (int status : {301, 302, 303, 307, 308}) {
    for (const Command& c : commands) {
      SCOPED_TRACE(std::to_string(status) + " " + c.method);
      server_.ClearRecords();
      server_.On(c.path, Reply::Redirect(status, "/v1/moved"));
      ProcResult r = Api(server_.url(), c.args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, kRecord);
      std::vector<RecordedRequest> reqs = server_.requests();
      ASSERT_EQ(reqs.size(), 2u);
      const RecordedRequest& first = reqs[0];
      const RecordedRequest& second = reqs[1];
      EXPECT_EQ(first.method, c.method);
      EXPECT_EQ(second.path, "/v1/moved");
      EXPECT_EQ(second.Header("Authorization"), kBearer);
      if (status == 303) {
        EXPECT_EQ(second.method, "GET");
        EXPECT_EQ(second.body, "");
        EXPECT_FALSE(second.HasHeader("Content-Type"));
      } else {
        EXPECT_EQ(second.method, c.method);
        EXPECT_EQ(second.body, first.body);
        EXPECT_EQ(second.Header("Content-Type"), first.Header("Content-Type"));
      }
      if (std::string(c.method) == "POST" || std::string(c.method) == "PATCH") {
        EXPECT_EQ(first.Header("Content-Type"), "application/json");
        EXPECT_NE(first.body, "");
      }
    }
  }

  // The key goes to the first URL's origin only: not to another host name
  // of the same server, another port, or another scheme.
  TestServer other;
  other.On("/v1/moved", Reply::Json(200, kRecord));
  const std::string port = std::to_string(server_.port());
  struct Target {
    std::string location;
    bool key_sent;
    TestServer* server;
    bool get;  // a GET instead of a PATCH
  } targets[] = {
      {"/v1/moved", true, &server_, false},
      {"http://127.0.0.1:" + port + "/v1/moved", true, &server_, false},
      {"http://localhost:" + port + "/v1/moved", false, &server_, false},
      {other.url() + "/v1/moved", false, &other, false},
      {other.url() + "/v1/moved", false, &other, true},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.location + (t.get ? " GET" : " PATCH"));
    server_.ClearRecords();
    other.ClearRecords();
    server_.On("/v1/posts/1", Reply::Redirect(307, t.location));
    ProcResult r = Api(server_.url(), t.get ? std::vector<std::string>{"posts", "get", "1", "--raw"}
                                            : std::vector<std::string>{"posts", "update", "1",
                                                                       "--caption", "x", "--raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRecord);
    ASSERT_EQ(t.server->request_count(), t.server == &server_ ? 2u : 1u);
    RecordedRequest got = t.server->last_request();
    EXPECT_EQ(got.path, "/v1/moved");
    EXPECT_EQ(got.method, t.get ? "GET" : "PATCH");
    EXPECT_EQ(got.body, t.get ? "" : R"({"caption":"x"})");
    EXPECT_EQ(got.HasHeader("Authorization"), t.key_sent);
  }
  if (!TestingWindowsProgram()) {  // Wine's TLS does not take the tests' CA
    TestServer tls(TestServer::Scheme::kHttps);
    tls.On("/v1/moved", Reply::Json(200, kRecord));
    server_.On("/v1/posts/1", Reply::Redirect(302, tls.url() + "/v1/moved"));
    ProcResult r =
        Api(server_.url(), {"posts", "get", "1"}, {{"SSL_CERT_FILE", TestServer::CaFile()}});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(tls.request_count(), 1u);
    EXPECT_FALSE(tls.last_request().HasHeader("Authorization"));
  }
}

// A relative Location is resolved against the URL that answered, and the
// path is sent as resolved: dot segments gone, no fragment, non-ASCII bytes
// escaped in upper-case hex.
TEST_F(RedirectTest, RelativeLocationsAreResolved) {
  struct Case {
    const char* location;
    const char* path;
    const char* query;
  } cases[] = {
      {"?q=1", "/v1/posts/1", "q=1"},
      {"../x", "/v1/x", ""},
      {"../../a/./b/../c", "/a/c", ""},
      {"g;x=1/../y", "/v1/posts/y", ""},
      {"#s", "/v1/posts/1", ""},
      {"./caf\xC3\xA9", "/v1/posts/caf%C3%A9", ""},
      {"//127.0.0.1:PORT/v1/x?y#z", "/v1/x", "y"},
      // Dot segments go after an authority too, written alone or absolute.
      {"//127.0.0.1:PORT/a/./b/../../v1/z", "/v1/z", ""},
      {"http://127.0.0.1:PORT/v1/./a/../y", "/v1/y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    std::string location = c.location;
    if (size_t p = location.find("PORT"); p != std::string::npos) {
      location.replace(p, 4, std::to_string(server_.port()));
    }
    server_.ClearRecords();
    server_.On(c.path, Reply::Json(200, kRecord));
    server_.Once("/v1/posts/1", Reply::Redirect(302, location));
    ProcResult r = Api(server_.url(), {"posts", "get", "1", "--raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRecord);
    std::vector<RecordedRequest> reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].path, c.path);
    EXPECT_EQ(reqs[1].query, c.query);
    EXPECT_EQ(reqs[1].Header("Authorization"), kBearer);
  }
}

// Redirects that are never followed, with the exact words of the refusal.
TEST_F(RedirectTest, RefusedRedirects) {
  const std::string first = server_.url() + "/v1/posts/1";
  struct Case {
    std::string location;
    std::string err;
  } cases[] = {
      {"ftp://127.0.0.1/x",
       "Error: request failed: GET \"" + first +
           "\": redirect to \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"\n"},
      {"file:///etc/passwd",
       "Error: request failed: GET \"" + first +
           "\": redirect to \"file:///etc/passwd\": unsupported protocol scheme \"file\"\n"},
      {"http://127.0.0.1:99999/x",
       "Error: request failed: GET \"" + first +
           "\": redirect to \"http://127.0.0.1:99999/x\": invalid port \"99999\"\n"},
  };
  for (const Case& c : cases) {
    server_.ClearRecords();
    server_.On("/v1/posts/1", Reply::Redirect(302, c.location));
    ProcResult r = Api(server_.url(), {"posts", "get", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(server_.request_count(), 1u);
  }
}

// A Location that is empty, huge, holds a NUL byte or a percent escape in
// its host is refused the same way on every platform, after one request.
// (A raw server: the bytes of the Location are sent exactly as written.)
TEST_F(RedirectTest, LocationsRefusedOnEveryPlatform) {
  const std::string huge(1 << 20, 'a');
  struct Case {
    std::string location;
    std::string why;
    // Wine's WinHTTP cuts a header line at 1460 bytes before the program
    // gets it: what is left is a Location like another.
    bool cut_by_wine = false;
  } cases[] = {
      {"", "redirect without a Location"},
      {" \t", "redirect without a Location"},
      {"/" + std::string(64 * 1024, 'a'), "redirect refused: its Location is longer than 64 KiB",
       true},
      {"/" + huge, "redirect refused: its Location is longer than 64 KiB", true},
      {std::string("/v1/x\0b", 7), "redirect refused: its Location holds a NUL byte"},
      {"http://127.0.0.%31:PORT/v1/x",
       "redirect to \"http://127.0.0.%31:PORT/v1/x\": invalid host \"127.0.0.%31\""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.cut_by_wine && TestingWindowsProgram()) continue;
    for (std::string* text : {&c.location, &c.why}) {
      // The port of a server that answers: following it would succeed.
      if (size_t p = text->find("PORT"); p != std::string::npos) {
        text->replace(p, 4, std::to_string(server_.port()));
      }
    }
    server_.On("/v1/x", Reply::Json(200, kRecord));
    server_.ClearRecords();
    RawServer raw({.bytes = "HTTP/1.1 302 Found\r\nLocation: " + c.location +
                            "\r\nContent-Length: 0\r\n\r\n"});
    ProcResult r = Api(raw.url(), {"posts", "get", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: request failed: GET \"" + raw.url() + "/v1/posts/1\": " + c.why + "\n");
    EXPECT_EQ(raw.requests(), 1);
    EXPECT_EQ(server_.request_count(), 0u);
  }
}

// Never from https to http, not even to the same host.
TEST_F(RedirectTest, NeverFromHttpsToHttp) {
  if (TestingWindowsProgram()) {
    GTEST_SKIP() << "Wine's TLS does not take the tests' certificate authority";
  }
  TestServer tls(TestServer::Scheme::kHttps);
  tls.On("/v1/posts/1", Reply::Redirect(301, server_.url() + "/v1/posts/1"));
  ProcResult r = Api(tls.url(), {"posts", "update", "1", "--caption", "x"},
                     {{"SSL_CERT_FILE", TestServer::CaFile()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: request failed: PATCH \"" + tls.url() +
                       "/v1/posts/1\": redirect from \"" + tls.url() + "/v1/posts/1\" to \"" +
                       server_.url() +
                       "/v1/posts/1\" refused: https is never redirected to http\n");
  EXPECT_EQ(tls.request_count(), 1u);
  EXPECT_EQ(server_.request_count(), 0u);
}

// A base URL the program cannot send to is refused before any request.
TEST_F(RedirectTest, BaseUrlWithoutSchemeIsRefused) {
  const std::string base = "127.0.0.1:" + std::to_string(server_.port());
  ProcResult r = Api(base, {"posts", "get", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: creating request: invalid base URL \"" + base +
                       "\": it must begin with https:// or http://\n");
  EXPECT_EQ(server_.request_count(), 0u);
}

// The body of a redirect is dropped unread, however it is encoded: a bomb
// (SlowBomb) in each encoding the program offers costs nothing, and the
// request goes on to the redirect's target at once, well within a time-out
// lowered to 10 seconds in the test-only build. (Such a body used to be
// unpacked whole before the next hop, outside the time-out and the size
// limit: the request timed out, or ran for minutes.)
TEST_F(RedirectTest, CompressedRedirectBodyIsNeverUnpacked) {
  server_.On("/v1/moved", Reply::Json(200, kRecord));
  for (const char* encoding : {"gzip", "deflate", "br", "zstd"}) {
    SCOPED_TRACE(encoding);
    server_.ClearRecords();
    Reply redirect = Reply::Bytes(302, SlowBomb(encoding));
    redirect.Header("Location", "/v1/moved").Header("Content-Encoding", encoding);
    server_.Once("/v1/posts/1", redirect);
    RunOptions o;
    o.command = TestBuildCommand();
    o.args = {"posts", "get", "1", "--raw", "--base-url", server_.url(), "--api-key", kKey};
    o.env = {{"HOME", home_.path()},
             {"APPDATA", home_.path()},
             {"NO_UPDATE_CHECK", "true"},
             {"QUILLFORGE_TEST_REQUEST_TIMEOUT_MS", "10000"}};
    ProcResult r = RunProgram(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRecord);
    std::vector<std::string> paths;
    for (const RecordedRequest& q : server_.requests()) paths.push_back(q.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/v1/posts/1", "/v1/moved"}));
  }
}

// A plain redirect body that never ends: a little of it is read, then the
// connection is closed and the redirect followed. (It used to be read to
// its end, and here it has none: the request timed out.)
TEST_F(RedirectTest, EndlessRedirectBodyIsCutShort) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  server_.On("/v1/moved", Reply::Json(200, kRecord));
  RawServer raw({.bytes = "HTTP/1.1 302 Found\r\nLocation: " + server_.url() +
                          "/v1/moved\r\nContent-Type: text/plain\r\n\r\n",
                 .repeat = std::string(64 * 1024, 'r'),
                 .repeat_bytes = 256 * kMiB,
                 .hold_open = true});
  ProcResult r = Api(raw.url(), {"posts", "get", "1", "--raw"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kRecord);
  EXPECT_EQ(raw.requests(), 1);
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_LT(raw.repeat_sent(), 64 * kMiB);
}

// Every hop goes through the proxy its own URL calls for: NO_PROXY names
// 127.0.0.1, so a redirect from there to localhost goes through the proxy,
// and one from localhost to 127.0.0.1 goes direct. (The first URL's choice
// used to serve the redirect too.)
TEST_F(RedirectTest, ProxyIsChosenForEveryHop) {
  ForwardProxy proxy(server_.url());
  const std::string port = std::to_string(server_.port());
  struct Case {
    std::string first, second;
    std::vector<std::string> via_proxy;  // the targets the proxy was asked for
  } cases[] = {
      {"http://127.0.0.1:" + port,
       "http://localhost:" + port + "/v1/moved",
       {"http://localhost:" + port + "/v1/moved"}},
      {"http://localhost:" + port,
       "http://127.0.0.1:" + port + "/v1/moved",
       {"http://localhost:" + port + "/v1/posts/1"}},
  };
  server_.On("/v1/moved", Reply::Json(200, kRecord));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " to " + c.second);
    server_.ClearRecords();
    const size_t before = proxy.requests().size();
    server_.Once("/v1/posts/1", Reply::Redirect(302, c.second));
    ProcResult r = Api(c.first, {"posts", "get", "1", "--raw"},
                       {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRecord);
    EXPECT_EQ(server_.request_count(), 2u);
    std::vector<std::string> via;
    const std::vector<RecordedRequest> at_proxy = proxy.requests();
    for (size_t i = before; i < at_proxy.size(); ++i) via.push_back(at_proxy[i].target);
    EXPECT_EQ(via, c.via_proxy);
  }
}

}  // namespace
}  // namespace qf::test
