// The Windows HTTP client, checked through tools/wintest's qf-http-driver.exe
// run under Wine against local servers. Runs only when
// QUILLFORGE_TEST_WINDRIVER names the built driver; the launcher is
// $QUILLFORGE_TEST_LAUNCHER, else "wine". HOME, WINEPREFIX and WINESERVER
// are passed on to Wine; WINEDEBUG is set to -all.
#include <gtest/gtest.h>
#include <httplib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

// --- Running the driver ---------------------------------------------------

struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return "";
  }
};

struct DriverRun {
  int exit_status = -1;
  std::vector<Answer> answers;
  std::string error_stage, error_kind, error_message;  // set on failure
  std::string sent;                                    // an upload's "sent" count, as printed
  std::string raw, err;
};

// Reads the driver's output format (see tools/wintest/http_driver.cc).
DriverRun Parse(const ProcResult& p) {
  DriverRun d;
  d.exit_status = p.status;
  d.raw = p.out;
  d.err = p.err;
  size_t pos = 0;
  auto line = [&]() {
    size_t eol = p.out.find('\n', pos);
    std::string l = p.out.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? p.out.size() : eol + 1;
    return l;
  };
  while (pos < p.out.size()) {
    std::string l = line();
    if (l.rfind("status ", 0) == 0) {
      d.answers.emplace_back();
      d.answers.back().status = std::atoi(l.c_str() + 7);
    } else if (l.rfind("header ", 0) == 0 && !d.answers.empty()) {
      size_t colon = l.find(": ");
      d.answers.back().headers.emplace_back(l.substr(7, colon - 7),
                                            colon == std::string::npos ? "" : l.substr(colon + 2));
    } else if (l.rfind("body ", 0) == 0 && !d.answers.empty()) {
      size_t n = std::strtoul(l.c_str() + 5, nullptr, 10);
      d.answers.back().body = p.out.substr(pos, n);
      pos += n + 1;
    } else if (l.rfind("error ", 0) == 0) {
      std::istringstream in(l.substr(6));
      in >> d.error_stage >> d.error_kind;
    } else if (l.rfind("sent ", 0) == 0) {
      d.sent = l.substr(5);
    } else if (l.rfind("message ", 0) == 0) {
      d.error_message = l.substr(8);
    }
  }
  return d;
}

const char* DriverPath() {
  const char* p = std::getenv("QUILLFORGE_TEST_WINDRIVER");
  return p && *p ? p : nullptr;
}

DriverRun RunDriver(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  std::vector<std::string> command;
  const char* launcher = std::getenv("QUILLFORGE_TEST_LAUNCHER");
  std::istringstream words(launcher && *launcher ? launcher : "wine");
  for (std::string w; words >> w;) command.push_back(w);
  command.push_back(DriverPath());
  RunOptions o;
  o.args = std::move(args);
  o.env = std::move(env);
  o.env["WINEDEBUG"] = "-all";
  for (const char* name : {"HOME", "WINEPREFIX", "WINESERVER"}) {
    if (const char* v = std::getenv(name)) o.env[name] = v;
  }
  o.timeout_seconds = 60;
  return Parse(RunCommand(command, o));
}

// --- Local servers ------------------------------------------------------------

// A query parameter's value, decoded; "" when it is not there.
std::optional<std::string> Param(const RecordedRequest& req, const std::string& name) {
  httplib::Params params;
  httplib::detail::parse_query_text(req.query, params);
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// The requests `server` received for `path`, in arrival order.
std::vector<RecordedRequest> SeenAt(const TestServer& server, const std::string& path) {
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : server.requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::string Url(const TestServer& server, const std::string& path) {
  return server.url() + path;
}

std::string Url(const RawServer& server, const std::string& path) {
  return server.url() + path;
}

// The client's port, from the peer's "address:port".
std::string PeerPort(const RecordedRequest& r) {
  return r.peer.substr(r.peer.rfind(':') + 1);
}

const char kGzipped[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xce\xcf\x2d\x28\x4a"
    "\x2d\x2e\x4e\x4d\x51\x28\xcf\x2f\xca\x49\xe1\xca\x20\x51\x1c\x00\xa6\x5b\x15\x9b\x48\x00\x00"
    "\x00";
const char kPlain[] = "hello, compressed world\nhello, compressed world\nhello, compressed world\n";

class WinHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (DriverPath() == nullptr) GTEST_SKIP() << "QUILLFORGE_TEST_WINDRIVER is not set";
    for (TestServer* s : {&a_, &b_}) s->SetHandler(Serve);
  }

  static Reply Serve(const RecordedRequest& req) {
    if (req.path == "/echo") {
      return Reply::Bytes(200, req.method + "\n" + req.body).Header("X-Reply", "yes");
    }
    if (req.path == "/redirect") {
      return Reply::Text(std::atoi(Param(req, "code").value_or("").c_str()), "moved")
          .Header("Location", Param(req, "to").value_or(""));
    }
    // Redirects to its "to" parameter, as given; answers with the target it
    // was asked for when there is none.
    if (req.path.starts_with("/r/")) {
      if (auto to = Param(req, "to")) return Reply::Redirect(302, *to);
      return Reply::Text(200, req.target);
    }
    if (req.path == "/loop") return Reply::Redirect(302, "/loop");
    if (req.path == "/gz") {
      // Compressed only when the client said it can take it.
      if (req.Header("Accept-Encoding").find("gzip") != std::string::npos) {
        return Reply::Bytes(200, std::string(kGzipped, sizeof kGzipped - 1))
            .Header("Content-Encoding", "gzip");
      }
      return Reply::Bytes(200, kPlain);
    }
    if (req.path == "/port") return Reply::Bytes(200, PeerPort(req));
    if (req.path == "/put") {
      return Reply::Text(200, req.method + " " + std::to_string(req.body_bytes));
    }
    if (req.path == "/missing") return Reply::Bytes(404, "no such thing");
    if (req.path == "/slow") {
      Reply late = Reply::Bytes(200, "late");
      late.delay_ms = 2500;
      return late;
    }
    return Reply::Json(404, R"({"error":"not found"})");
  }

  TestServer a_, b_;
};

// --- Plain exchanges ---------------------------------------------------------

TEST_F(WinHttpTest, GetSendsTheCallersHeadersAndNothingOptional) {
  RawServer raw({.bytes = "HTTP/1.1 200 OK\r\nX-Reply: yes\r\nX-Empty:\r\nx-reply: again\r\n"
                          "Content-Length: 2\r\n\r\nok"});
  DriverRun d = RunDriver(
      {"-H", "X-First: 1", "-H", "X-Empty:", "-H", "X-Last: 3", Url(raw, "/v1/a%2Fb/../c?q=%3A")});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  ASSERT_EQ(d.answers.size(), 1u);
  EXPECT_EQ(d.answers[0].status, 200);
  EXPECT_EQ(d.answers[0].Header("x-reply"), "yes");
  EXPECT_EQ(d.answers[0].body, "ok");
  // Response headers in arrival order, names as received.
  std::vector<std::pair<std::string, std::string>> want_headers = {
      {"X-Reply", "yes"}, {"X-Empty", ""}, {"x-reply", "again"}, {"Content-Length", "2"}};
  EXPECT_EQ(d.answers[0].headers, want_headers);

  // The path as written; the caller's headers in order; Accept added.
  const std::string req = raw.last_request();
  EXPECT_EQ(req.rfind("GET /v1/a%2Fb/../c?q=%3A HTTP/1.1\r\n", 0), 0u) << req;
  size_t first = req.find("\r\nX-First: 1\r\n");
  size_t empty = req.find("\r\nX-Empty:");
  size_t last = req.find("\r\nX-Last: 3\r\n");
  EXPECT_TRUE(first < empty && empty < last && last != std::string::npos) << req;
  EXPECT_NE(req.find("\r\nAccept: */*\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nUser-Agent: quillforge/1.0.0 (windows; x64)\r\n"), std::string::npos)
      << req;
  for (const char* absent :
       {"Expect:", "Content-Type:", "Content-Length:", "Authorization:", "Cookie:"}) {
    EXPECT_EQ(req.find(absent), std::string::npos) << absent << " in\n" << req;
  }
}

TEST_F(WinHttpTest, BodiesAndLengthsOfEachMethod) {
  struct Case {
    std::vector<std::string> args;
    std::string want_method, want_body, want_length;  // "-" : no Content-Length
  } cases[] = {
      {{"-X", "POST", "-H", "Content-Type: application/json", "-d", "{\"a\":1}"},
       "POST",
       "{\"a\":1}",
       "7"},
      {{"-X", "POST"}, "POST", "", "0"},
      {{"-X", "PATCH", "-d", ""}, "PATCH", "", "0"},
      {{"-X", "GET", "-d", ""}, "GET", "", "0"},
      {{}, "GET", "", "-"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(Url(a_, "/echo"));
    DriverRun d = RunDriver(args);
    ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
    EXPECT_EQ(d.answers.at(0).body, c.want_method + "\n" + c.want_body);
    const RecordedRequest s = SeenAt(a_, "/echo").back();
    EXPECT_EQ(s.body, c.want_body);
    EXPECT_EQ(s.HasHeader("Content-Length") ? s.Header("Content-Length") : "-", c.want_length)
        << c.want_method;
  }
}

TEST_F(WinHttpTest, NonSuccessStatusIsAnAnswerNotAnError) {
  DriverRun d = RunDriver({Url(a_, "/missing")});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  EXPECT_EQ(d.answers.at(0).status, 404);
  EXPECT_EQ(d.answers.at(0).body, "no such thing");
}

// Under a WinHTTP without decoding (Wine, Windows before 8.1) no
// Accept-Encoding is offered and the server answers plainly; either way the
// caller gets the plain bytes.
TEST_F(WinHttpTest, CompressedAnswerArrivesDecoded) {
  DriverRun d = RunDriver({Url(a_, "/gz")});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  EXPECT_EQ(d.answers.at(0).body, kPlain);
}

TEST_F(WinHttpTest, OneConnectionServesSeveralRequests) {
  DriverRun d = RunDriver({Url(a_, "/port"), Url(a_, "/port"), Url(a_, "/echo"), Url(a_, "/port")});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  ASSERT_EQ(d.answers.size(), 4u);
  EXPECT_EQ(d.answers[0].body, d.answers[1].body);
  EXPECT_EQ(d.answers[0].body, d.answers[3].body);
  for (const auto& s : a_.requests()) EXPECT_EQ(PeerPort(s), d.answers[0].body);
}

// --- Redirects ----------------------------------------------------------------

TEST_F(WinHttpTest, AuthorizationStaysWithTheFirstOrigin) {
  const std::string auth = "Authorization: Bearer s3cret";
  // Same origin: kept.
  DriverRun d = RunDriver({"-H", auth, Url(a_, "/redirect?code=302&to=/echo")});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  EXPECT_EQ(d.answers.at(0).status, 200);
  EXPECT_EQ(SeenAt(a_, "/echo").at(0).Header("Authorization"), "Bearer s3cret");

  // Another port: dropped; other headers go on.
  d = RunDriver(
      {"-H", auth, "-H", "X-Keep: k", Url(a_, "/redirect?code=307&to=" + Url(b_, "/echo"))});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  ASSERT_EQ(SeenAt(b_, "/echo").size(), 1u);
  EXPECT_FALSE(SeenAt(b_, "/echo")[0].HasHeader("Authorization"));
  EXPECT_EQ(SeenAt(b_, "/echo")[0].Header("X-Keep"), "k");

  // Away and back again: sent again at the first origin only.
  const std::string away = Url(b_, "/redirect?code=302&to=" + Url(a_, "/echo"));
  d = RunDriver(
      {"-H", auth, Url(a_, "/redirect?code=302&to=" + httplib::detail::encode_query_param(away))});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  EXPECT_FALSE(SeenAt(b_, "/redirect").at(0).HasHeader("Authorization"));
  ASSERT_EQ(SeenAt(a_, "/echo").size(), 2u);
  EXPECT_EQ(SeenAt(a_, "/echo")[1].Header("Authorization"), "Bearer s3cret");

  // Credentials written in the URL follow the same rule.
  d = RunDriver({"http://user:pw@127.0.0.1:" + std::to_string(a_.port()) +
                 "/redirect?code=302&to=" + Url(b_, "/echo")});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  EXPECT_EQ(SeenAt(a_, "/redirect").back().Header("Authorization"), "Basic dXNlcjpwdw==");
  EXPECT_FALSE(SeenAt(b_, "/echo").back().HasHeader("Authorization"));
}

TEST_F(WinHttpTest, RedirectMethodRules) {
  struct Case {
    int code;
    std::string method, want_method;
    bool body_kept;
  } cases[] = {
      {301, "POST", "POST", true},   {302, "POST", "POST", true}, {303, "POST", "GET", false},
      {303, "PATCH", "GET", false},  {307, "POST", "POST", true}, {308, "PATCH", "PATCH", true},
      {302, "PATCH", "PATCH", true},
  };
  for (const auto& c : cases) {
    DriverRun d = RunDriver({"-X", c.method, "-H", "Content-Type: application/json", "-d", "{}",
                             Url(a_, "/redirect?code=" + std::to_string(c.code) + "&to=/echo")});
    ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
    const RecordedRequest s = SeenAt(a_, "/echo").back();
    EXPECT_EQ(s.method, c.want_method) << c.code << " " << c.method;
    EXPECT_EQ(s.body, c.body_kept ? "{}" : "") << c.code << " " << c.method;
    EXPECT_EQ(s.HasHeader("Content-Type"), c.body_kept) << c.code << " " << c.method;
  }
}

TEST_F(WinHttpTest, RedirectLimit) {
  DriverRun d = RunDriver({Url(a_, "/loop")});
  EXPECT_EQ(d.exit_status, 3);
  EXPECT_EQ(d.error_stage, "send");
  EXPECT_EQ(d.error_message, "GET \"" + Url(a_, "/loop") + "\": stopped after 10 redirects");
  EXPECT_EQ(SeenAt(a_, "/loop").size(), 11u);  // the request and ten redirects

  d = RunDriver({"--max-redirects", "2", Url(a_, "/redirect?code=302&to=/loop")});
  EXPECT_EQ(d.error_stage, "send");
  EXPECT_EQ(SeenAt(a_, "/loop").size(), 11u + 2u);

  // Only http and https are followed.
  const std::string ftp = Url(a_, "/redirect?code=302&to=ftp://127.0.0.1/x");
  d = RunDriver({ftp});
  EXPECT_EQ(d.error_stage, "send");
  EXPECT_EQ(d.error_message,
            "GET \"" + ftp +
                "\": redirect to \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

// Relative Locations resolve against the URL that answered; the Location's
// bytes are UTF-8, escaped once; dot segments and the fragment are gone.
TEST_F(WinHttpTest, RelativeRedirects) {
  struct Case {
    std::string to, target;
  } cases[] = {
      {"?q=1", "/r/a/b?q=1"},
      {"../x", "/r/x"},
      {"./g/../y#f", "/r/a/y"},
      {"caf\xC3\xA9\xE2\x82\xAC", "/r/a/caf%C3%A9%E2%82%AC"},
  };
  for (const auto& c : cases) {
    DriverRun d = RunDriver({"-H", "Authorization: Bearer s3cret",
                             Url(a_, "/r/a/b?to=" + httplib::detail::encode_query_param(c.to))});
    ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
    EXPECT_EQ(d.answers.at(0).body, c.target) << c.to;
    EXPECT_EQ(a_.requests().back().Header("Authorization"), "Bearer s3cret") << c.to;
  }
}

// --- Proxies ------------------------------------------------------------------

TEST_F(WinHttpTest, ProxyFromTheEnvironment) {
  TestServer proxy;
  proxy.SetHandler(
      [](const RecordedRequest& req) { return Reply::Bytes(200, "proxied " + req.target); });
  const std::string proxy_url = proxy.url();

  // A host that does not exist is reached through the proxy.
  DriverRun d = RunDriver({"http://quillforge.invalid/v1/x?y=1"}, {{"HTTP_PROXY", proxy_url}});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  // The absolute form of the target (Wine writes the default port too).
  const std::string body = d.answers.at(0).body;
  EXPECT_EQ(body.rfind("proxied http://quillforge.invalid", 0), 0u) << body;
  EXPECT_EQ(body.substr(body.size() - 9), "/v1/x?y=1") << body;

  // The lower-case name works too; NO_PROXY sends the host direct, which
  // then fails to resolve.
  d = RunDriver({"http://quillforge.invalid/"}, {{"http_proxy", proxy_url}});
  EXPECT_EQ(d.exit_status, 0) << d.raw << d.err;
  d = RunDriver({"http://quillforge.invalid/"},
                {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "example.com,.invalid"}});
  EXPECT_EQ(d.error_stage, "send") << d.raw;

  // HTTPS_PROXY is for https URLs only; loopback gets no exemption.
  d = RunDriver({Url(a_, "/echo")}, {{"HTTPS_PROXY", proxy_url}});
  EXPECT_EQ(d.answers.at(0).body, "GET\n");
  d = RunDriver({Url(a_, "/echo")}, {{"HTTP_PROXY", proxy_url}});
  EXPECT_EQ(d.answers.at(0).body.rfind("proxied ", 0), 0u) << d.raw;
  EXPECT_EQ(SeenAt(a_, "/echo").size(), 1u);
}

// --- A body streamed from a file ------------------------------------------------

// The path of a Linux file as the Windows driver opens it: drive Z:.
std::string WinePath(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return "Z:" + path;
}

// A file of a few MiB, named with a letter outside ASCII (opened by its
// wide path), in a folder of its own.
struct UploadFile {
  UploadFile() {
    bytes.resize((3 << 20) + 11);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 13 + i / 811) & 0xFF);
    path = dir.File("clip \xc3\xa9.mp4");
    WriteFileOrDie(path, bytes);
  }
  TempDir dir;
  std::string bytes, path;
};

TEST_F(WinHttpTest, StreamedUploadSendsTheFileWithItsLengthAndWholeAgainOnRedirects) {
  UploadFile f;
  DriverRun d =
      RunDriver({"-X", "PUT", "-H", "Content-Type: video/mp4", "--upload", WinePath(f.path),
                 "--timeout", "0", "--stall", "10000", Url(a_, "/put")});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  EXPECT_EQ(d.answers.at(0).body, "PUT " + std::to_string(f.bytes.size()));
  EXPECT_EQ(d.sent, std::to_string(f.bytes.size()));
  RecordedRequest got = SeenAt(a_, "/put").back();
  EXPECT_TRUE(got.body == f.bytes) << "the body differs";
  EXPECT_EQ(got.Header("Content-Length"), std::to_string(f.bytes.size()));
  EXPECT_EQ(got.Header("Content-Type"), "video/mp4");
  for (const char* absent : {"Expect", "Transfer-Encoding", "Authorization"}) {
    EXPECT_FALSE(got.HasHeader(absent)) << absent;
  }

  // 307 and 308 to another server: the whole file again; 303: a GET
  // without it.
  for (const char* code : {"307", "308", "303"}) {
    d = RunDriver({"-X", "PUT", "-H", "Content-Type: video/mp4", "--upload", WinePath(f.path),
                   Url(a_, std::string("/redirect?code=") + code + "&to=" + Url(b_, "/put"))});
    ASSERT_EQ(d.exit_status, 0) << code << d.raw << d.err;
    RecordedRequest second = SeenAt(b_, "/put").back();
    if (std::string(code) == "303") {
      EXPECT_EQ(second.method, "GET");
      EXPECT_EQ(second.body_bytes, 0u);
      EXPECT_FALSE(second.HasHeader("Content-Type"));
    } else {
      EXPECT_EQ(second.method, "PUT") << code;
      EXPECT_TRUE(second.body == f.bytes) << code << ": the body differs";
    }
  }

  // A refusal before the body is taken, by a server that then reads no
  // more, is the answer: WinHTTP, whose writes cannot watch for one, finds
  // it once the write has stalled.
  RawServer early(
      {.bytes = "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\n\r\ndenied", .hold_open = true});
  const std::string large = f.dir.File("large.mov");
  WriteFileOrDie(large, std::string(48 << 20, 'v'));
  d = RunDriver({"-X", "PUT", "--upload", WinePath(large), "--timeout", "0", "--stall", "2000",
                 Url(early, "/up")});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  EXPECT_EQ(d.answers.at(0).status, 403);
  EXPECT_EQ(d.answers.at(0).body, "denied");

  // The debug trace gives the body's size, never its bytes.
  WriteFileOrDie(f.path, "secret-frame-bytes");
  d = RunDriver({"-X", "PUT", "--upload", WinePath(f.path), Url(a_, "/put")},
                {{"QUILLFORGE_DEBUG", "api"}});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  EXPECT_NE(d.err.find("> PUT /put HTTP/1.1"), std::string::npos) << d.err;
  EXPECT_NE(d.err.find("> body: 18 bytes\n"), std::string::npos) << d.err;
  EXPECT_EQ(d.err.find("secret-frame"), std::string::npos) << d.err;

  // An empty file still says how long it is.
  WriteFileOrDie(f.path, "");
  d = RunDriver({"-X", "PUT", "--upload", WinePath(f.path), Url(a_, "/put")});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  EXPECT_EQ(SeenAt(a_, "/put").back().Header("Content-Length"), "0");
}

TEST_F(WinHttpTest, StreamedUploadStallAndAFileShorterThanStatedAreErrors) {
  UploadFile f;
  DriverRun d = RunDriver({"-X", "PUT", "--upload", WinePath(f.path), "--timeout", "0", "--stall",
                           "700", Url(a_, "/slow")});
  EXPECT_EQ(d.exit_status, 3) << d.raw;
  EXPECT_EQ(d.error_stage, "send");
  EXPECT_EQ(d.error_kind, "timeout");
  EXPECT_EQ(d.error_message,
            "PUT \"" + Url(a_, "/slow") + "\": nothing sent or received for 700 ms");

  // The server stops reading: the socket buffers fill and nothing goes out.
  const std::string large = f.dir.File("large.mov");
  WriteFileOrDie(large, std::string(48 << 20, 'v'));
  b_.PauseReading(1 << 20, 4'000);
  d = RunDriver({"-X", "PUT", "--upload", WinePath(large), "--timeout", "0", "--stall", "700",
                 Url(b_, "/put")});
  EXPECT_EQ(d.exit_status, 3) << d.raw;
  EXPECT_EQ(d.error_kind, "timeout");
  EXPECT_EQ(d.error_message,
            "PUT \"" + Url(b_, "/put") + "\": nothing sent or received for 700 ms");

  d = RunDriver({"-X", "PUT", "--upload", WinePath(f.path), "--upload-size",
                 std::to_string(f.bytes.size() + 100), Url(a_, "/put")});
  EXPECT_EQ(d.exit_status, 3) << d.raw;
  EXPECT_EQ(d.error_stage, "source");
  EXPECT_EQ(d.error_message,
            "read " + WinePath(f.path) + ": the file changed size while it was sent (" +
                std::to_string(f.bytes.size() + 100) + " bytes when it was opened)");

  d = RunDriver({"-X", "PUT", "--upload", WinePath(f.dir.path()), Url(a_, "/put")});
  EXPECT_EQ(d.exit_status, 3) << d.raw;
  EXPECT_EQ(d.error_message, "read " + WinePath(f.dir.path()) + ": is a directory");
  d = RunDriver({"-X", "PUT", "--upload", WinePath(f.dir.File("none.mp4")), Url(a_, "/put")});
  EXPECT_EQ(d.exit_status, 3) << d.raw;
  EXPECT_EQ(d.error_message.rfind("open " + WinePath(f.dir.File("none.mp4")) + ": ", 0), 0u)
      << d.error_message;
}

// A file past 4 GiB, more than WinHTTP takes a length for: the length is
// stated in a header of the client's own.
TEST_F(WinHttpTest, StreamedUploadPastFourGiB) {
  TempDir dir;
  const std::string path = dir.File("long.mp4");
  const uint64_t size = (uint64_t{4} << 30) + 4097;
  WriteFileOrDie(path, "head");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  b_.KeepBodyBytes(4);
  DriverRun d = RunDriver({"-X", "PUT", "--upload", WinePath(path), "--timeout", "0", "--stall",
                           "10000", Url(b_, "/put")});
  ASSERT_EQ(d.exit_status, 0) << d.raw << d.err;
  EXPECT_EQ(d.answers.at(0).body, "PUT " + std::to_string(size));
  EXPECT_EQ(d.sent, std::to_string(size));
  RecordedRequest got = SeenAt(b_, "/put").back();
  EXPECT_EQ(got.HeaderCount("Content-Length"), 1u);
  EXPECT_EQ(got.Header("Content-Length"), std::to_string(size));
  EXPECT_EQ(got.body, "head");
}

// --- Failures -------------------------------------------------------------------

TEST_F(WinHttpTest, TimeOutBeforeHeadersAndWhileReadingTheBody) {
  DriverRun d = RunDriver({"--timeout", "800", Url(a_, "/slow")});
  EXPECT_EQ(d.exit_status, 3);
  EXPECT_EQ(d.error_stage, "send");
  EXPECT_EQ(d.error_kind, "timeout");
  EXPECT_EQ(d.error_message.rfind("GET \"" + Url(a_, "/slow") + "\": ", 0), 0u) << d.error_message;

  // Wine's WinHTTP holds a chunk back until the next chunk's size line has
  // come, so the trickle is sent with a Content-Length.
  RawServer trickle(
      {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\na", .later = "b", .later_ms = 2500});
  d = RunDriver({"--timeout", "800", "--sink", Url(trickle, "/")});
  EXPECT_EQ(d.error_stage, "read_body");
  EXPECT_EQ(d.error_kind, "timeout");
  EXPECT_NE(d.raw.find("sunk 1\n"), std::string::npos) << d.raw;  // "a" arrived in time
}

TEST_F(WinHttpTest, ShortBodyFailsAfterHandingOverWhatCame) {
  RawServer raw({.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"});
  DriverRun d = RunDriver({"--sink", Url(raw, "/x")});
  EXPECT_EQ(d.exit_status, 3);
  EXPECT_EQ(d.error_stage, "read_body");
  EXPECT_NE(d.raw.find("sunk 10\n"), std::string::npos) << d.raw;
}

TEST_F(WinHttpTest, ErrorsByStage) {
  struct Case {
    std::vector<std::string> args;
    std::string stage, message_start;
  } cases[] = {
      {{"-X", "GE T", Url(a_, "/echo")}, "create", "invalid method"},
      {{"-H", "X-Bad: a\rb", Url(a_, "/echo")}, "create", "invalid value for header \"X-Bad\""},
      {{"ftp://127.0.0.1/x"}, "send", "GET \"ftp://127.0.0.1/x\": unsupported protocol scheme"},
      {{"http://127.0.0.1:1/x"}, "send", "GET \"http://127.0.0.1:1/x\": "},
      {{"--fail-on-response", Url(a_, "/echo")},
       "read_body",
       "stopped by the caller at status 200"},
  };
  for (const auto& c : cases) {
    DriverRun d = RunDriver(c.args);
    EXPECT_EQ(d.exit_status, 3) << d.raw;
    EXPECT_EQ(d.error_stage, c.stage) << d.raw;
    EXPECT_EQ(d.error_message.rfind(c.message_start, 0), 0u) << d.error_message;
  }
}

}  // namespace
}  // namespace qf::test
