// client::Request against the local recording server: what goes on the
// wire, how answers become results, errors and notices.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "client/client.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace qf::client {
namespace {

using test::Reply;
using test::ScopedEnv;
using test::TestServer;

// Proxy settings of the machine running the tests must not get in the way.
class NoProxyEnv {
  ScopedEnv a_{"HTTP_PROXY", nullptr}, b_{"http_proxy", nullptr}, c_{"HTTPS_PROXY", nullptr},
      d_{"https_proxy", nullptr}, e_{"NO_PROXY", nullptr}, f_{"no_proxy", nullptr},
      g_{"SSL_CERT_FILE", nullptr}, h_{"SSL_CERT_DIR", nullptr};
};

class RequestTest : public ::testing::Test {
 protected:
  // A client that prints into `err` and records its pauses instead of
  // taking them.
  Client MakeClient(const std::string& base_url, const std::string& key = "k-123") {
    Client c = New(base_url, key);
    c.write_err = [this](std::string_view s) { err += s; };
    c.sleep = [this](int64_t s) { pauses.push_back(s); };
    return c;
  }

  NoProxyEnv env_;
  TestServer server;  // declared before the clients, so it outlives them
  std::string err;
  std::vector<int64_t> pauses;
};

TEST_F(RequestTest, SendsEscapedPathSortedQueryAndBearer) {
  const std::string big = "{\"data\":[" + std::string(20000, ' ') + "1]}";  // sent compressed
  server.On("GET /v1/posts/a%2Fb%20c", Reply::Json(200, big));
  Client c = MakeClient(server.url());
  Query q;
  q.Set("limit", "10");
  q.Add("platform", "tiktok");
  q.Add("platform", "youtube");
  q.Set("offset", "");
  q.Set("from", "2024-01-01T00:00:00Z");
  auto body = Request(c, "GET", "/v1/posts/:id", {{"id", "a/b c"}}, &q, "text/plain");
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, big);
  EXPECT_EQ(err, "");

  auto r = server.last_request();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/v1/posts/a%2Fb%20c");
  EXPECT_EQ(r.query, "from=2024-01-01T00%3A00%3A00Z&limit=10&platform=tiktok&platform=youtube");
  EXPECT_EQ(r.Header("Authorization"), "Bearer k-123");
  EXPECT_FALSE(r.HasHeader("Content-Type"));
  EXPECT_EQ(r.Header("User-Agent"), "quillforge/1.0.0 (linux; x86_64)");
  EXPECT_TRUE(r.body.empty());
}

TEST_F(RequestTest, IdentifiersOfSafeCharactersAndEmptyQueriesGoUnchanged) {
  server.On("/v1/posts/ab:12@x", Reply::Json(200, "{}"));
  Client c = MakeClient(server.url());
  Query empties;
  empties.Set("offset", "");
  ASSERT_TRUE(Request(c, "GET", "/v1/posts/{id}", {{"id", "ab:12@x"}}, &empties));
  EXPECT_EQ(server.last_request().target, "/v1/posts/ab:12@x");  // no "?" at all
}

TEST_F(RequestTest, EmptyKeySendsNoAuthorization) {
  Client c = MakeClient(server.url(), "");
  server.On("/v1/media", Reply::Json(200, "[]"));
  ASSERT_TRUE(Request(c, "GET", "/v1/media"));
  EXPECT_FALSE(server.last_request().HasHeader("Authorization"));
}

TEST_F(RequestTest, ContentTypeOnlyWithABody) {
  server.On("/v1/analytics/sync", Reply::Json(200, "{}"));
  server.On("/v1/posts", Reply::Json(201, R"({"id":"p1"})"));
  server.On("/v1/posts/p1", Reply::Json(200, "{}"));
  Client c = MakeClient(server.url());

  ASSERT_TRUE(Request(c, "POST", "/v1/analytics/sync", {}, nullptr, "application/json"));
  auto sync = server.last_request();
  EXPECT_FALSE(sync.HasHeader("Content-Type"));
  EXPECT_EQ(sync.Header("Content-Length"), "0");

  auto created = Request(c, "POST", "/v1/posts", {}, nullptr, "", std::string(R"({"a":1})"));
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, R"({"id":"p1"})");
  EXPECT_EQ(server.last_request().Header("Content-Type"), "application/json");
  EXPECT_EQ(server.last_request().body, R"({"a":1})");

  ASSERT_TRUE(
      Request(c, "PATCH", "/v1/posts/:id", {{"id", "p1"}}, nullptr, "text/x-test", std::string()));
  auto patched = server.last_request();
  EXPECT_EQ(patched.method, "PATCH");
  EXPECT_EQ(patched.Header("Content-Type"), "text/x-test");
  EXPECT_EQ(patched.Header("Content-Length"), "0");
  EXPECT_FALSE(patched.HasHeader("Expect"));

  ASSERT_TRUE(Request(c, "DELETE", "/v1/posts/:id", {{"id", "p1"}}));
  EXPECT_EQ(server.last_request().method, "DELETE");
  EXPECT_FALSE(server.last_request().HasHeader("Content-Type"));
}

TEST_F(RequestTest, FailedStatusPrintsStatusAndBody) {
  server.On("/v1/posts/gone", Reply::Json(404, R"({"error":"no such post"})"));
  server.On("/v1/posts/empty", Reply::Json(404, ""));
  Client c = MakeClient(server.url());

  auto r = Request(c, "GET", "/v1/posts/:id", {{"id", "gone"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "request failed with status 404");
  EXPECT_EQ(err, "Error: HTTP 404\n{\"error\":\"no such post\"}\n");

  err.clear();
  r = Request(c, "GET", "/v1/posts/:id", {{"id", "empty"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "request failed with status 404");
  EXPECT_EQ(err, "Error: HTTP 404\n");
  EXPECT_EQ(server.request_count(), 2u);  // never retried
}

TEST_F(RequestTest, NoContentIsAnEmptySuccess) {
  server.On("DELETE /v1/media/m1", Reply::Json(204, ""));
  Client c = MakeClient(server.url());
  auto r = Request(c, "DELETE", "/v1/media/:id", {{"id", "m1"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "");
  EXPECT_EQ(err, "");
}

TEST_F(RequestTest, BaseUrlPathIsKept) {
  server.On("/api/v1/posts", Reply::Json(200, "[]"));
  Client c = MakeClient(server.url() + "/api/");
  ASSERT_TRUE(Request(c, "GET", "/v1/posts"));
  EXPECT_EQ(server.last_request().path, "/api/v1/posts");
}

// The pauses are recorded, not taken: the program's real waits of 1, 2 and
// 4 seconds are timed by its end-to-end test.
TEST_F(RequestTest, ThreeRateLimitsThenSuccessResendsTheWholeBody) {
  for (int i = 0; i < 3; ++i) server.Once("/v1/posts", Reply::Json(429, "slow down"));
  server.On("/v1/posts", Reply::Json(200, R"({"id":"p9"})"));
  Client c = MakeClient(server.url());
  const std::string body = R"({"content":")" + std::string(5000, 'x') + "\"}";
  auto r = Request(c, "POST", "/v1/posts", {}, nullptr, "", body);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, R"({"id":"p9"})");
  EXPECT_EQ(err,
            "Rate limited. Retrying in 1s...\n"
            "Rate limited. Retrying in 2s...\n"
            "Rate limited. Retrying in 4s...\n");
  EXPECT_EQ(pauses, (std::vector<int64_t>{1, 2, 4}));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.body, body);
    EXPECT_EQ(req.Header("Authorization"), "Bearer k-123");
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
  }
}

TEST_F(RequestTest, FourthRateLimitIsAFailure) {
  for (int i = 0; i < 3; ++i) server.Once("/v1/posts", Reply::Json(429, "slow down"));
  server.On("/v1/posts", Reply::Json(429, R"({"error":"rate limited"})"));
  Client c = MakeClient(server.url());
  auto r = Request(c, "GET", "/v1/posts");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "request failed with status 429");
  EXPECT_EQ(err,
            "Rate limited. Retrying in 1s...\n"
            "Rate limited. Retrying in 2s...\n"
            "Rate limited. Retrying in 4s...\n"
            "Error: HTTP 429\n{\"error\":\"rate limited\"}\n");
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(RequestTest, RetryAfterIsHonouredWhenItIsAWholeNumber) {
  server.Once("/v1/posts", Reply::Json(429, "").Header("Retry-After", "0"));
  server.Once("/v1/posts", Reply::Json(429, "").Header("Retry-After", "1.5"));
  server.Once("/v1/posts", Reply::Json(429, "").Header("retry-after", "120"));
  server.On("/v1/posts", Reply::Json(200, "ok"));
  Client c = MakeClient(server.url());
  auto r = Request(c, "GET", "/v1/posts");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(err,
            "Rate limited. Retrying in 0s...\n"
            "Rate limited. Retrying in 2s...\n"
            "Rate limited. Retrying in 2m0s...\n");
  EXPECT_EQ(pauses, (std::vector<int64_t>{0, 2, 120}));
}

TEST_F(RequestTest, OneClientKeepsOneConnection) {
  server.On("/v1/posts", Reply::Json(200, R"({"data":[]})"));
  Client c = MakeClient(server.url());
  Query q;
  for (int i = 0; i < 200; ++i) {
    q.Set("offset", std::to_string(i * 100));
    ASSERT_TRUE(Request(c, "GET", "/v1/posts", {}, &q)) << i;
  }
  EXPECT_EQ(server.request_count(), 200u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(RequestTest, RefusesControlCharactersInTheKeyWithoutShowingIt) {
  for (const std::string& key : std::vector<std::string>{
           "abc\ndef", "abc\r", "tab\tkey", std::string("x\x7f"), std::string("nul\0key", 7)}) {
    Client c = MakeClient(server.url(), key);
    auto r = Request(c, "GET", "/v1/posts");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid API key: contains control characters");
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(RequestTest, RefusesDotIdentifiers) {
  Client c = MakeClient(server.url());
  for (const std::string& id : std::vector<std::string>{".", "..", ""}) {
    auto r = Request(c, "DELETE", "/v1/posts/:id", {{"id", id}});
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message(), "invalid identifier \"" + id + "\"");
  }
  EXPECT_EQ(server.request_count(), 0u);
  server.On("/v1/posts/...", Reply::Json(200, "{}"));
  EXPECT_TRUE(Request(c, "GET", "/v1/posts/:id", {{"id", "..."}}));
}

TEST_F(RequestTest, KeyStaysWithTheBaseUrlsOrigin) {
  Client c = MakeClient(server.url());
  // A template that would move the request to another host.
  auto r = Request(c, "GET", ".evil.example/v1/posts");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("creating request: ", 0), 0u) << r.error().message();
}

TEST_F(RequestTest, RequestErrorsSayWhereTheyHappened) {
  Client c = MakeClient(server.url());
  auto bad_method = Request(c, "GE T", "/v1/posts");
  ASSERT_FALSE(bad_method);
  EXPECT_EQ(bad_method.error().message(), "creating request: invalid method \"GE T\"");

  Client bad_url = MakeClient("http://127.0.0.1:1/a b");
  auto r = Request(bad_url, "GET", "/v1/posts");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("creating request: invalid URL", 0), 0u)
      << r.error().message();

  Client refused = MakeClient("http://127.0.0.1:1");
  r = Request(refused, "GET", "/v1/posts");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("request failed: GET \"http://127.0.0.1:1/v1/posts\": ", 0),
            0u)
      << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
}

// A base URL that cannot take a request is refused before anything is sent,
// with what is wrong with it.
TEST_F(RequestTest, UnusableBaseUrlIsRefusedWhenTheRequestIsCreated) {
  const std::string must = "\": it must begin with https:// or http://";
  struct Case {
    std::string base, want;
  } cases[] = {
      {"127.0.0.1:8080", "invalid base URL \"127.0.0.1:8080" + must},
      {"api.example.com", "invalid base URL \"api.example.com" + must},
      {"localhost:" + std::to_string(server.port()),
       "invalid base URL \"localhost:" + std::to_string(server.port()) + must},
      {"ftp://127.0.0.1", "invalid base URL \"ftp://127.0.0.1" + must},
      {"//127.0.0.1", "invalid base URL \"//127.0.0.1" + must},
      {"http://:8080", "invalid base URL \"http://:8080\": no host in request URL"},
      {"https:///v1", "invalid base URL \"https:///v1\": no host in request URL"},
      {"http://127.0.0.1:99999",
       "invalid base URL \"http://127.0.0.1:99999\": invalid port \"99999\""},
      {"http://u:secret@127.0.0.1:x",
       "invalid base URL \"http://u:xxxxx@127.0.0.1:x\": invalid port \"x\""},
  };
  for (const auto& k : cases) {
    Client c = MakeClient(k.base);
    auto r = Request(c, "GET", "/v1/posts");
    ASSERT_FALSE(r) << k.base;
    EXPECT_EQ(r.error().message(), "creating request: " + k.want);
  }
  // Scheme names are not case-sensitive.
  server.On("/v1/posts", Reply::Json(200, "{}"));
  Client upper = MakeClient("HTTP://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(Request(upper, "GET", "/v1/posts"));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(RequestTest, TimeOutBeforeHeadersIsASendFailureAfterIsARead) {
  Reply slow_head = Reply::Json(200, "{}");
  slow_head.delay_ms = 1500;
  Reply slow_body = Reply::Bytes(200, std::string(1000, 'b'));
  slow_body.body_delay_ms = 1500;
  Reply cut = Reply::Bytes(200, std::string(100000, 'c'));
  cut.cut_after = 1000;
  server.On("/head", slow_head);
  server.On("/body", slow_body);
  server.On("/cut", cut);
  Client c = MakeClient(server.url());
  c.HTTPClient = platform::NewHttpClient({.timeout_ms = 500, .max_redirects = 10});

  auto r = Request(c, "GET", "/head");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("request failed: GET \"", 0), 0u) << r.error().message();
  EXPECT_EQ(r.error().kind(), ErrorKind::kTimeout);

  r = Request(c, "GET", "/body");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("reading response: ", 0), 0u) << r.error().message();
  EXPECT_EQ(r.error().kind(), ErrorKind::kTimeout);

  r = Request(c, "GET", "/cut");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("reading response: ", 0), 0u) << r.error().message();
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace qf::client
