// The HTTP debug trace (QUILLFORGE_DEBUG=api) as a user meets it: the
// program run against a recording server, a request, a redirect to another
// origin, a 429 then success, an --all walk and a proxy. Every case runs
// with the API key given by option, by environment and by config file in
// turn: the key itself never reaches standard error, its masked form does,
// and standard output is byte for byte what the run without the trace
// prints.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

constexpr char kKey[] = "qf-trace-key-5e1d9a7c";
// The key as the trace must show it: a star for each byte but the last four.
constexpr char kMasked[] = "*****************9a7c";
// Marks the service's answers: the trace never shows a response body.
constexpr char kBodyMark[] = "answer-body-3f81";

enum class KeyFrom { kOption, kEnvironment, kFile };

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    out.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }
  return out;
}

// Each of `wanted` starts a line of `err`, in this order.
void ExpectLinesInOrder(const std::string& err, const std::vector<std::string>& wanted) {
  const std::vector<std::string> lines = Lines(err);
  size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < lines.size() && !lines[at].starts_with(w)) ++at;
    if (at == lines.size()) {
      ADD_FAILURE() << "no line starting with \"" << w << "\" (in order) in:\n" << err;
      return;
    }
    ++at;
  }
}

size_t CountLinesStarting(const std::string& err, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : Lines(err)) n += line.starts_with(prefix) ? 1 : 0;
  return n;
}

class TraceTest : public ::testing::Test {
 protected:
  // Runs `args` against `base_url` with the key from `from`, once without
  // the trace and once with it, checks what must hold for every traced run,
  // and returns the traced run.
  ProcResult Traced(KeyFrom from, const std::string& base_url, std::vector<std::string> args,
                    std::map<std::string, std::string> env = {}) {
    env["HOME"] = home_.path();
    env["APPDATA"] = home_.path();
    env["NO_UPDATE_CHECK"] = "1";
    switch (from) {
      case KeyFrom::kOption:
        args.insert(args.end(), {"--api-key", kKey, "--base-url", base_url});
        break;
      case KeyFrom::kEnvironment:
        env["QUILLFORGE_API_KEY"] = kKey;
        args.insert(args.end(), {"--base-url", base_url});
        break;
      case KeyFrom::kFile:
        WriteFileOrDie(
            home_.File("quillforge/config.json"),
            R"({"api_key":")" + std::string(kKey) + R"(","base_url":")" + base_url + R"("})");
        break;
    }
    const ProcResult plain = RunProgram(args, env);
    env["QUILLFORGE_DEBUG"] = "api";
    ProcResult r = RunProgram(args, env);
    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.out.find(kKey), std::string::npos);
    EXPECT_EQ(r.err.find(kKey), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kBodyMark), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("> Authorization: Bearer " + std::string(kMasked) + "\n"),
              std::string::npos)
        << r.err;
    // The trace only adds lines: what the program prints without it is
    // still there.
    for (const std::string& line : Lines(plain.err)) {
      EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << line;
    }
    const std::string source = from == KeyFrom::kOption        ? "(from --api-key)"
                               : from == KeyFrom::kEnvironment ? "(from QUILLFORGE_API_KEY)"
                                                               : "(from the config file ";
    EXPECT_NE(r.err.find("* API key " + std::string(kMasked) + " " + source), std::string::npos)
        << r.err;
    const std::string base_source =
        from == KeyFrom::kFile ? "(from the config file " : "(from --base-url)";
    EXPECT_NE(r.err.find("* base URL " + base_url + " " + base_source), std::string::npos) << r.err;
    return r;
  }

  static std::string Name(KeyFrom from) {
    return from == KeyFrom::kOption ? "option" : from == KeyFrom::kEnvironment ? "env" : "file";
  }

  static constexpr KeyFrom kSources[] = {KeyFrom::kOption, KeyFrom::kEnvironment, KeyFrom::kFile};

  TempDir home_;
  TestServer server_;
};

TEST_F(TraceTest, RequestShowsWhatWasSentAndReceived) {
  const std::string answer = R"({"id":"p1","note":")" + std::string(kBodyMark) + R"("})";
  server_.On("/v1/posts", Reply::Json(201, answer).Header("X-Echo", std::string("Bearer ") + kKey));
  for (KeyFrom from : kSources) {
    SCOPED_TRACE(Name(from));
    server_.ClearRecords();
    ProcResult r = Traced(from, server_.url(),
                          {"posts", "create", "--caption", "hi", "--social-account", "7", "--raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server_.request_count(), 2u);
    const std::string sent = server_.last_request().body;
    ExpectLinesInOrder(
        r.err,
        {"* no proxy for " + server_.url() + "/v1/posts: HTTP_PROXY and http_proxy are not set",
         "> POST /v1/posts HTTP/1.1", "> User-Agent: quillforge/1.0.0 (",
         "> Content-Type: application/json", "> body: " + std::to_string(sent.size()) + " bytes",
         "> " + sent, "< HTTP/1.1 201 Created", "< Content-Type: application/json",
         // A header that echoes the key shows it masked.
         "< X-Echo: Bearer " + std::string(kMasked),
         "< body: " + std::to_string(answer.size()) + " bytes in "});
  }
}

TEST_F(TraceTest, RedirectToAnotherOriginDropsAuthorization) {
  const std::string other = "http://localhost:" + std::to_string(server_.port());
  server_.On("/v1/posts/1", Reply::Redirect(302, other + "/v1/moved"));
  server_.On("/v1/moved", Reply::Json(200, R"({"id":"1"})"));
  for (KeyFrom from : kSources) {
    SCOPED_TRACE(Name(from));
    server_.ClearRecords();
    ProcResult r = Traced(from, server_.url(), {"posts", "get", "1", "--raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<RecordedRequest> reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_FALSE(reqs[3].HasHeader("Authorization"));
    ExpectLinesInOrder(
        r.err, {"> GET /v1/posts/1 HTTP/1.1", "> Authorization: Bearer ", "< HTTP/1.1 302 Found",
                "< Location: " + other + "/v1/moved",
                "* following redirect 1 of at most 10 (302) to " + other +
                    "/v1/moved: Authorization dropped (another origin)",
                "> GET /v1/moved HTTP/1.1", "< HTTP/1.1 200 OK", "< body: 10 bytes in "});
    EXPECT_EQ(CountLinesStarting(r.err, "> Authorization:"), 1u) << r.err;
  }
}

TEST_F(TraceTest, RateLimitPauseAndItsReason) {
  // Every run: a 429, then the record.
  std::atomic<int> calls{0};
  server_.SetHandler([&calls](const RecordedRequest&) {
    return calls++ % 2 == 0 ? Reply::Json(429, kBodyMark).Header("Retry-After", "0")
                            : Reply::Json(200, R"({"id":"1"})");
  });
  for (KeyFrom from : kSources) {
    SCOPED_TRACE(Name(from));
    ProcResult r = Traced(from, server_.url(), {"posts", "get", "1", "--raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectLinesInOrder(r.err, {"> GET /v1/posts/1 HTTP/1.1", "< HTTP/1.1 429 Too Many Requests",
                               "< Retry-After: 0", "< body: ",
                               "* rate limited (429) on attempt 1 of 4: pausing 0s, as Retry-After "
                               "says (\"0\")",
                               "Rate limited. Retrying in 0s...", "> GET /v1/posts/1 HTTP/1.1",
                               "< HTTP/1.1 200 OK", "< body: 10 bytes in "});
  }
  // Without a usable Retry-After: the back-off, and why.
  server_.SetHandler([&calls](const RecordedRequest&) {
    return calls++ % 2 == 0 ? Reply::Json(429, kBodyMark).Header("Retry-After", "soon")
                            : Reply::Json(200, R"({"id":"1"})");
  });
  ProcResult r = Traced(KeyFrom::kOption, server_.url(), {"posts", "get", "1", "--raw"});
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectLinesInOrder(r.err, {"< Retry-After: soon",
                             "* rate limited (429) on attempt 1 of 4: pausing 1s, back-off 2^0s "
                             "(Retry-After \"soon\" is not a number of seconds)",
                             "Rate limited. Retrying in 1s...", "< HTTP/1.1 200 OK"});
}

TEST_F(TraceTest, EveryPageOfAWalk) {
  const std::string pages[] = {R"({"data":[{"id":"a"},{"id":"b"}]})", R"({"data":[{"id":"c"}]})",
                               R"({"data":[]})"};
  std::atomic<int> calls{0};
  server_.SetHandler([&](const RecordedRequest&) { return Reply::Json(200, pages[calls++ % 3]); });
  for (KeyFrom from : kSources) {
    SCOPED_TRACE(Name(from));
    calls = 0;
    ProcResult r = Traced(from, server_.url(), {"posts", "list", "--all", "--raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountLinesStarting(r.err, "> GET /v1/posts?"), 3u) << r.err;
    EXPECT_EQ(CountLinesStarting(r.err, "> Authorization: Bearer " + std::string(kMasked)), 3u);
    EXPECT_EQ(CountLinesStarting(r.err, "< HTTP/1.1 200 OK"), 3u);
    std::vector<std::string> sizes;
    for (const std::string& page : pages) {
      sizes.push_back("< body: " + std::to_string(page.size()) + " bytes in ");
    }
    ExpectLinesInOrder(r.err, sizes);
  }
}

TEST_F(TraceTest, ProxyAndNoProxy) {
  ForwardProxy proxy(server_.url());
  const std::string proxy_url = "http://trace-user:proxy-pw-77@" + proxy.url().substr(7);
  server_.On("/v1/posts/1", Reply::Json(200, R"({"id":"1"})"));
  const std::string api = "http://api.example.test";
  for (KeyFrom from : kSources) {
    SCOPED_TRACE(Name(from));
    ProcResult r = Traced(from, api, {"posts", "get", "1", "--raw"}, {{"HTTP_PROXY", proxy_url}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("proxy-pw-77"), std::string::npos) << r.err;
    ExpectLinesInOrder(r.err, {"* proxy for " + api + "/v1/posts/1: http://trace-user:xxxxx@" +
                                   proxy.url().substr(7) + " (HTTP_PROXY)",
                               "> GET ", "< HTTP/1.1 200 OK", "< body: 10 bytes in "});
  }
  // NO_PROXY sends the host direct, and the trace says why.
  ProcResult r = Traced(KeyFrom::kOption, server_.url(), {"posts", "get", "1", "--raw"},
                        {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "localhost,127.0.0.1"}});
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectLinesInOrder(r.err,
                     {"* no proxy for " + server_.url() + "/v1/posts/1: NO_PROXY covers 127.0.0.1",
                      "> GET /v1/posts/1 HTTP/1.1", "< HTTP/1.1 200 OK"});
}

// The key where the request carries it besides the header: in the body it
// is masked wherever it stands; a key of one letter is masked only there,
// not in every word of the trace that holds the letter. A user name alone
// in a URL is a credential too: hidden in the proxy line, in errors and in
// libcurl's own note of the proxy's user.
TEST_F(TraceTest, SecretsMaskedWhereTheyStand) {
  server_.On("/v1/posts", Reply::Json(201, R"({"id":"p1"})"));
  ProcResult r = Traced(KeyFrom::kOption, server_.url(),
                        {"posts", "create", "--caption", kKey, "--social-account", "7", "--raw"});
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectLinesInOrder(r.err, {"> body: ", "> {\"caption\":\"" + std::string(kMasked) + "\""});

  std::map<std::string, std::string> env = {{"HOME", home_.path()},
                                            {"APPDATA", home_.path()},
                                            {"NO_UPDATE_CHECK", "1"},
                                            {"QUILLFORGE_DEBUG", "api"}};
  r = RunProgram({"posts", "create", "--caption", "e", "--social-account", "7", "--raw",
                  "--api-key", "e", "--base-url", server_.url()},
                 env);
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectLinesInOrder(
      r.err, {"* API key **** (from --api-key)",
              "* base URL " + server_.url() + " (from --base-url)", "> POST /v1/posts HTTP/1.1",
              "> User-Agent: quillforge/1.0.0 (", "> Authorization: Bearer ****",
              "> Content-Type: application/json", "> body: ", "> {\"caption\":\"****\",",
              "< HTTP/1.1 201 Created", "< Content-Type: application/json"});
  EXPECT_EQ(r.err.find("\"e\""), std::string::npos) << r.err;

  ForwardProxy proxy(server_.url());
  server_.On("/v1/posts/1", Reply::Json(200, R"({"id":"1"})"));
  const std::string token = "qf-proxy-token-4411";
  env["HTTP_PROXY"] = "http://" + token + "@" + proxy.url().substr(7);
  r = RunProgram({"posts", "get", "1", "--api-key", kKey, "--base-url", "http://api.example.test"},
                 env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find(token), std::string::npos) << r.err;
  ExpectLinesInOrder(r.err, {"* proxy for http://api.example.test/v1/posts/1: http://xxxxx@" +
                             proxy.url().substr(7) + " (HTTP_PROXY)"});

  // Port 1: nothing listens there, the request fails.
  env.erase("HTTP_PROXY");
  r = RunProgram(
      {"posts", "get", "1", "--api-key", kKey, "--base-url", "http://" + token + "@127.0.0.1:1"},
      env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find(token), std::string::npos) << r.err;
  ExpectLinesInOrder(r.err,
                     {"* base URL http://xxxxx@127.0.0.1:1 (from --base-url)",
                      "Error: request failed: GET \"http://xxxxx@127.0.0.1:1/v1/posts/1\": "});
}

// The test-only build, whose update endpoint and size limits a test sets.
std::string TestBuild() {
  const char* built = std::getenv("QUILLFORGE_TEST_UPDATE_PROGRAM");
  return built && *built ? built : QUILLFORGE_TEST_UPDATE_PROGRAM;
}

// The version check before a command and the update's download are traced
// like the API's requests; neither answer's body is shown.
TEST_F(TraceTest, VersionCheckAndUpdateDownload) {
  const std::string exe = home_.File(TestingWindowsProgram() ? "quillforge.exe" : "quillforge");
  WriteFileOrDie(exe, ReadFileOrDie(TestBuild()));
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  const std::string asset = TestingWindowsProgram() ? "/cli-windows-x64.exe" : "/cli-linux-x64";
  const std::string version = R"({"version":"1.2.0","note":")" + std::string(kBodyMark) + R"("})";
  const std::string page = "<!DOCTYPE html><p>" + std::string(kBodyMark) + "</p>";
  server_.On("/latest-version", Reply::Json(200, version));
  server_.On(asset, Reply::Bytes(200, page));
  server_.On("/v1/posts/1", Reply::Json(200, R"({"id":"1"})"));

  RunOptions o;
  o.command = ProgramCommandFor(exe);
  o.env = {{"HOME", home_.path()},
           {"APPDATA", home_.path()},
           {"QUILLFORGE_TEST_UPDATE_BASE_URL", server_.url()},
           {"QUILLFORGE_DEBUG", "api"}};
  o.args = {"posts", "get", "1", "--raw", "--api-key", kKey, "--base-url", server_.url()};
  ProcResult r = RunProgram(o);
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectLinesInOrder(
      r.err,
      {"* no proxy for " + server_.url() + "/latest-version", "> GET /latest-version HTTP/1.1",
       "< HTTP/1.1 200 OK", "< body: " + std::to_string(version.size()) + " bytes in ",
       "A new version is available", "> GET /v1/posts/1 HTTP/1.1", "< body: 10 bytes in "});
  // The key goes to the service only.
  EXPECT_EQ(CountLinesStarting(r.err, "> Authorization:"), 1u) << r.err;
  EXPECT_EQ(r.err.find(kKey), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kBodyMark), std::string::npos) << r.err;

  o.args = {"update"};
  r = RunProgram(o);
  EXPECT_EQ(r.status, 1);
  ExpectLinesInOrder(r.err, {"> GET /latest-version HTTP/1.1", "< body: ", "> GET " + asset,
                             "< HTTP/1.1 200 OK", "< Content-Type: application/octet-stream",
                             "< body: " + std::to_string(page.size()) + " bytes in ",
                             "Error: downloading binary: not a "});
  EXPECT_EQ(r.err.find(kBodyMark), std::string::npos) << r.err;
}

// A time-out (the version check's two seconds) and a body past its limit
// (lowered to 1 KiB in the test build) are named as such.
TEST_F(TraceTest, TimeOutAndBodyLimitAreNamed) {
  Reply slow = Reply::Json(200, R"({"version":"1.0.0"})");
  slow.delay_ms = 3000;
  server_.On("/latest-version", slow);
  server_.On("/v1/posts/1", Reply::Json(200, R"({"id":")" + std::string(2000, 'x') + R"("})"));
  RunOptions o;
  o.command = ProgramCommandFor(TestBuild());
  o.env = {{"HOME", home_.path()},
           {"APPDATA", home_.path()},
           {"QUILLFORGE_TEST_UPDATE_BASE_URL", server_.url()},
           {"QUILLFORGE_TEST_RESPONSE_LIMIT", "1024"},
           {"QUILLFORGE_DEBUG", "api"}};
  o.args = {"posts", "get", "1", "--api-key", kKey, "--base-url", server_.url()};
  ProcResult r = RunProgram(o);
  EXPECT_EQ(r.status, 1);
  // (WinHTTP may still be inside its send when the time runs out: the
  // request head is then not shown.)
  ExpectLinesInOrder(r.err, {"* no proxy for " + server_.url() + "/latest-version",
                             "* timed out after ", "> GET /v1/posts/1 HTTP/1.1",
                             "< HTTP/1.1 200 OK", "* body limit of 1 KiB reached after ",
                             "Error: reading response: response larger than 1 KiB"});
  EXPECT_EQ(r.err.find("xxxxxxxx"), std::string::npos);
}

// Only "api", "1" and "true" turn the trace on; anything else leaves
// standard error as it is without it.
TEST_F(TraceTest, OtherValuesLeaveTheTraceOff) {
  server_.On("/v1/posts/1", Reply::Json(200, R"({"id":"1"})"));
  std::map<std::string, std::string> env = {
      {"HOME", home_.path()}, {"APPDATA", home_.path()}, {"NO_UPDATE_CHECK", "1"}};
  const std::vector<std::string> args = {"posts", "get",        "1",          "--api-key",
                                         kKey,    "--base-url", server_.url()};
  for (const char* value : {"", "0", "API", "yes", "api "}) {
    SCOPED_TRACE(value);
    env["QUILLFORGE_DEBUG"] = value;
    ProcResult r = RunProgram(args, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  for (const char* value : {"1", "true"}) {
    SCOPED_TRACE(value);
    env["QUILLFORGE_DEBUG"] = value;
    ProcResult r = RunProgram(args, env);
    EXPECT_NE(r.err.find("> GET /v1/posts/1 HTTP/1.1\n"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace qf::test
