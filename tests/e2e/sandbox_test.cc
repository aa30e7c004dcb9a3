// The sandbox run as a process on a free port and spoken to over HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "json/json.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"

namespace qf::test {
namespace {

// Starts a sandbox process for each test, sends it HTTP requests and checks the status, headers
// and JSON that come back. SetUp starts the process and keeps its port, Call and RawExchange talk
// to that port, and TearDown stops the process and checks how it ended. Because the process is new
// each time, the tests can count on its starting data, such as 57 posts, and may change records
// freely. Steps inside one test do build on each other: a post must be created before it is moved,
// and a first sync must pass before a second is refused.
constexpr const char* kKey = "sandbox-test-key";

struct Answer {
  // Stays 0 when no answer came, which no test accepts as a status.
  int status = 0;
  // Keeps its default value when the answer has an empty body or one that is not JSON.
  json::Value body;
  // httplib compares header names without regard to case, so a lookup works however the server
  // spells them.
  httplib::Headers headers;
};

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs, with sandbox_
    // null.
    if (!SandboxProcess::Built()) GTEST_SKIP() << "sandbox not built";
    sandbox_ = std::make_unique<SandboxProcess>(kKey);
    // It announces "quillforge-sandbox listening on http://127.0.0.1:PORT".
    ASSERT_TRUE(sandbox_->ok()) << "cannot start " << QUILLFORGE_SANDBOX;
    port_ = sandbox_->port();
  }

  void TearDown() override {
    // Null after a skip: there is no process to stop.
    if (!sandbox_) return;
    const int status = sandbox_->Stop();
    // -1 is no wait status, so it must be sorted out before the WIFEXITED macros read it.
    if (status == -1) {
      ADD_FAILURE() << "the sandbox did not stop on SIGTERM";
    } else {
      // Death by a signal fails here too: the sandbox has to catch SIGTERM and exit with code 0.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }

  // Sends the key unless told otherwise; an empty `authorization` leaves the header out altogether
  // instead of sending it blank. The body is used for POST, PATCH and PUT only.
  Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& authorization = std::string("Bearer ") + kKey) {
    // A new client for each call, so no connection is carried over from one request to the next.
    httplib::Client cli("127.0.0.1", port_);
    httplib::Headers h;
    if (!authorization.empty()) h.emplace("Authorization", authorization);
    httplib::Result r = method == "GET"     ? cli.Get(path, h)
                        : method == "POST"  ? cli.Post(path, h, body, "application/json")
                        : method == "PATCH" ? cli.Patch(path, h, body, "application/json")
                        : method == "PUT"   ? cli.Put(path, h, body, "application/octet-stream")
                                            : cli.Delete(path, h);
    Answer a;
    // The failure is recorded without ending the test; the caller goes on with status 0 and an
    // empty body.
    if (!r) {
      ADD_FAILURE() << method << " " << path << ": no answer";
      return a;
    }
    a.status = r->status;
    a.headers = r->headers;
    // An empty body is let through, but any other must parse as JSON. Each test that uses Call
    // therefore also checks that error answers are JSON.
    if (!r->body.empty()) {
      Result<json::Value> v = json::Parse(r->body);
      EXPECT_TRUE(v.has_value()) << method << " " << path << ": " << r->body;
      if (v) a.body = std::move(*v);
    }
    return a;
  }

  // Sends a request exactly as written and returns the whole answer.
  std::string RawExchange(const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // A failed connect or a short write leaves the answer empty, and the caller's check of the
    // status line then fails.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      // The 20 seconds apply to each wait, not to the whole exchange. Reading ends when the server
      // closes the connection, so a request should ask for "Connection: close" or the last wait
      // runs its full time.
      pollfd p{fd, POLLIN, 0};
      ssize_t n;
      while (poll(&p, 1, 20'000) > 0 && (n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, n);
    }
    close(fd);
    return answer;
  }

  // The items of a list answer.
  static std::vector<json::Value> Data(const Answer& a) {
    // A missing or non-array "data" gives an empty list. The items are returned by value, so a
    // loop over Data(Call(...)) stays valid after the temporary Answer is gone.
    const json::Value* d = a.body.Find("data");
    return d && d->is_array() ? d->items() : std::vector<json::Value>{};
  }
  static std::string Text(const json::Value& v, std::string_view key) {
    // A missing member and one that is not a string both read as "", so comparing with "" checks
    // presence and content at once.
    const json::Value* m = v.Find(key);
    return m && m->is_string() ? m->as_string() : "";
  }
  static int64_t Int(const json::Value& v, std::string_view key) {
    // -1 stands for a missing or non-numeric member; no count or size expected here is negative.
    const json::Value* m = v.Find(key);
    return m && m->is_number() ? m->as_integer() : -1;
  }
  static std::string ErrorMessage(const Answer& a) {
    // The text sits one level down: {"error":{"message":"..."}}.
    const json::Value* e = a.body.Find("error");
    return e ? Text(*e, "message") : "";
  }

  std::unique_ptr<SandboxProcess> sandbox_;
  int port_ = 0;
};

TEST_F(Sandbox, RejectsRequestsWithoutTheKey) {
  // In turn: no header, another scheme, the right scheme without a key, and a wrong key.
  for (std::string auth : {"", "Basic c2FuZGJveA==", "Bearer ", "Bearer wrong-key"}) {
    SCOPED_TRACE("Authorization: " + auth);
    Answer a = Call("GET", "/v1/posts", "", auth);
    EXPECT_EQ(a.status, 401);
    EXPECT_NE(ErrorMessage(a), "");
    EXPECT_EQ(a.body.Find("data"), nullptr);
  }
  // The same request with the key passes, so the refusals above are due to the header alone.
  EXPECT_EQ(Call("GET", "/v1/posts").status, 200);
}

TEST_F(Sandbox, PagesWithOffsetAndLimit) {
  Answer first = Call("GET", "/v1/posts");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(Data(first).size(), 10u);
  // Without a limit the page holds 10, while "total" counts all the posts and not just the page.
  EXPECT_EQ(Int(first.body, "limit"), 10);
  EXPECT_EQ(Int(first.body, "total"), 57);

  std::vector<json::Value> all = Data(Call("GET", "/v1/posts?limit=100"));
  ASSERT_EQ(all.size(), 57u);
  // A limit above 100 is lowered, not refused, and the answer reports the limit actually used.
  EXPECT_EQ(Int(Call("GET", "/v1/posts?limit=500").body, "limit"), 100);
  std::set<std::string> ids;
  // The set drops repeats, so 57 entries mean 57 different ids.
  for (const auto& p : all) ids.insert(Text(p, "id"));
  EXPECT_EQ(ids.size(), 57u) << "post ids repeat";

  // 57 posts less an offset of 50 leave 7, the indexes 50 to 56. Comparing both ends with the full
  // list also shows that the order holds between requests.
  std::vector<json::Value> tail = Data(Call("GET", "/v1/posts?offset=50&limit=10"));
  ASSERT_EQ(tail.size(), 7u);
  EXPECT_EQ(tail.front(), all[50]);
  EXPECT_EQ(tail.back(), all[56]);
  // An offset past the end is an empty page, not an error.
  Answer beyond = Call("GET", "/v1/posts?offset=100");
  EXPECT_EQ(beyond.status, 200);
  EXPECT_TRUE(Data(beyond).empty());

  for (std::string bad : {"limit=abc", "limit=0", "offset=-1", "limit=1.5"}) {
    Answer a = Call("GET", "/v1/media?" + bad);
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_NE(ErrorMessage(a), "") << bad;
  }
}

TEST_F(Sandbox, FiltersTakeAnyOfTheirValues) {
  // Posts name their accounts by id only, so this map is needed to tell which platforms a post
  // goes to.
  std::map<int64_t, std::string> platform_of;
  for (const auto& acct : Data(Call("GET", "/v1/social-accounts?limit=100"))) {
    platform_of[Int(acct, "id")] = Text(acct, "platform");
  }
  ASSERT_EQ(platform_of.size(), 12u);

  auto total = [&](const std::string& query) { return Int(Call("GET", query).body, "total"); };
  int64_t twitter = total("/v1/posts?platform=twitter");
  int64_t bluesky = total("/v1/posts?platform=bluesky");
  Answer both = Call("GET", "/v1/posts?platform=twitter&platform=bluesky&limit=100");
  EXPECT_GT(twitter, 0);
  EXPECT_GT(bluesky, 0);
  // A post on both platforms counts once, so the totals need not add up: 20 and 15 with 5 shared
  // would give 30. The union is at least the larger one, and below 57 because the filter must
  // leave something out.
  EXPECT_GE(Int(both.body, "total"), std::max(twitter, bluesky));
  EXPECT_LT(Int(both.body, "total"), 57);
  for (const auto& post : Data(both)) {
    bool on_either = false;
    for (const auto& id : post.Find("social_accounts")->items()) {
      // An unknown id yields an empty platform here, which matches neither name and so cannot make
      // the check pass.
      std::string p = platform_of[id.as_integer()];
      on_either = on_either || p == "twitter" || p == "bluesky";
    }
    EXPECT_TRUE(on_either) << Text(post, "id");
  }

  std::vector<json::Value> scheduled = Data(Call("GET", "/v1/posts?status=scheduled&limit=100"));
  // Without this the loop below would pass on an empty list, having checked nothing.
  EXPECT_FALSE(scheduled.empty());
  for (const auto& p : scheduled) EXPECT_EQ(Text(p, "status"), "scheduled");

  // Records dated within the last week are a subset of the last 90 days.
  EXPECT_LT(total("/v1/analytics?timeframe=7d"), total("/v1/analytics?timeframe=90d"));
  // An unknown filter value is an error, not a filter that matches nothing.
  EXPECT_EQ(Call("GET", "/v1/posts?platform=myspace").status, 400);
  EXPECT_EQ(Call("GET", "/v1/analytics?timeframe=1y").status, 400);
}

TEST_F(Sandbox, GetsOneRecordOrAJsonNotFound) {
  EXPECT_EQ(Text(Call("GET", "/v1/social-accounts/101").body, "platform"), "twitter");
  // A record fetched alone must equal the same record as the list shows it.
  json::Value post = Data(Call("GET", "/v1/posts")).at(3);
  EXPECT_EQ(Call("GET", "/v1/posts/" + Text(post, "id")).body, post);

  Answer missing = Call("GET", "/v1/posts/post_missing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(ErrorMessage(missing).find("post_missing"), std::string::npos);
  // An escaped "/" stays inside the identifier.
  Answer escaped = Call("GET", "/v1/media/a%2Fb%20c");
  EXPECT_EQ(escaped.status, 404);
  EXPECT_NE(ErrorMessage(escaped).find("\"a/b c\""), std::string::npos) << ErrorMessage(escaped);
  // Unescaped, the extra "/" in "/v1/posts/x/y" makes another path segment, and the path itself is
  // unknown.
  for (std::string path : {"/v1/nothing", "/v1/posts/x/y", "/elsewhere"}) {
    Answer a = Call("GET", path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_NE(ErrorMessage(a), "") << path;
  }
}

TEST_F(Sandbox, CreatesUpdatesAndDeletesPosts) {
  // A date this far ahead keeps the post "scheduled" for as long as the test can run.
  Answer created = Call("POST", "/v1/posts",
                        R"({"caption":"Hello","social_accounts":[101,105],)"
                        R"("scheduled_at":"2099-01-02T03:04:05Z"})");
  ASSERT_EQ(created.status, 201);
  std::string id = Text(created.body, "id");
  EXPECT_TRUE(id.starts_with("post_")) << id;
  EXPECT_EQ(Text(created.body, "status"), "scheduled");

  Answer got = Call("GET", "/v1/posts/" + id);
  EXPECT_EQ(Text(got.body, "caption"), "Hello");
  // The 57 posts at the start and the new one, which the list puts first.
  EXPECT_EQ(Int(Call("GET", "/v1/posts").body, "total"), 58);
  EXPECT_EQ(Text(Data(Call("GET", "/v1/posts")).at(0), "id"), id);

  Answer moved = Call("PATCH", "/v1/posts/" + id, R"({"scheduled_at":"2099-02-01T00:00:00Z"})");
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(Text(moved.body, "scheduled_at"), "2099-02-01T00:00:00Z");
  EXPECT_EQ(Text(moved.body, "caption"), "Hello") << "a key left out must stay as it was";
  // An explicit null is not the same as a key left out: it clears the time and the post goes to
  // "processing". Edits are refused with 409 from then on, so the move above has to come first.
  Answer now = Call("PATCH", "/v1/posts/" + id, R"({"scheduled_at":null})");
  EXPECT_EQ(Text(now.body, "status"), "processing");
  EXPECT_EQ(Call("PATCH", "/v1/posts/" + id, R"({"caption":"late"})").status, 409);

  // In turn: no caption, no accounts, an unknown account, a time that does not parse, JSON that is
  // no object, and broken JSON.
  for (std::string bad :
       {R"({"social_accounts":[101]})", R"({"caption":"x"})",
        R"({"caption":"x","social_accounts":[999]})",
        R"({"caption":"x","social_accounts":[101],"scheduled_at":"soon"})", "[1]", "{"}) {
    Answer a = Call("POST", "/v1/posts", bad);
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_NE(ErrorMessage(a), "") << bad;
  }
  // "{}" changes nothing and the id is unknown: the answer is about the id.
  EXPECT_EQ(Call("PATCH", "/v1/posts/post_missing", "{}").status, 404);

  // A post in processing can no longer be edited but can still be deleted, once.
  EXPECT_EQ(Call("DELETE", "/v1/posts/" + id).status, 200);
  EXPECT_EQ(Call("GET", "/v1/posts/" + id).status, 404);
  EXPECT_EQ(Call("DELETE", "/v1/posts/" + id).status, 404);
}

// The upload URL checks what a signed URL checks: the size and the type
// announced, and no API key.
TEST_F(Sandbox, UploadURLChecksWhatASignedURLChecks) {
  Answer a = Call("POST", "/v1/media/create-upload-url",
                  R"({"name":"a.jpg","mime_type":"image/jpeg","size_bytes":5})");
  ASSERT_EQ(a.status, 200);
  std::string media_id = Text(a.body, "media_id");
  std::string prefix = "http://127.0.0.1:" + std::to_string(port_);
  ASSERT_EQ(Text(a.body, "upload_url"), prefix + "/upload/" + media_id);

  // Used directly because Call fixes the content type of a PUT, which this test has to vary.
  httplib::Client cli("127.0.0.1", port_);
  // Gives the status and error message, or 0 and "" when no answer came.
  auto put = [&](const std::string& body, const std::string& type, httplib::Headers h = {}) {
    httplib::Result r = cli.Put("/upload/" + media_id, h, body, type);
    if (!r) return std::pair<int, std::string>{0, ""};
    Result<json::Value> v = json::Parse(r->body);
    Answer answer;
    if (v) answer.body = std::move(*v);
    return std::pair<int, std::string>{r->status, ErrorMessage(answer)};
  };
  // Each refusal has one thing wrong: here 3 bytes instead of 5, next the type, then a key sent
  // along with a correct body and type.
  auto [status, message] = put("abc", "image/jpeg");
  EXPECT_EQ(status, 400) << "size differs";
  EXPECT_EQ(message, "received 3 bytes; the upload URL was made for 5");
  std::tie(status, message) = put("hello", "application/octet-stream");
  EXPECT_EQ(status, 400) << "type differs";
  EXPECT_EQ(message,
            "Content-Type \"application/octet-stream\" does not match the mime_type "
            "\"image/jpeg\" the upload URL was made for");
  std::tie(status, message) =
      put("hello", "image/jpeg", {{"Authorization", std::string("Bearer ") + kKey}});
  EXPECT_EQ(status, 400) << "a key came along";
  EXPECT_NE(message.find("your API key was sent where it must not go"), std::string::npos)
      << message;
  // Still waiting after each refusal; then taken once.
  EXPECT_EQ(put("hello", "image/jpeg").first, 200);
  // The upload that succeeded used up the URL, so the very same request now finds nothing.
  EXPECT_EQ(put("hello", "image/jpeg").first, 404);
  json::Value media = Call("GET", "/v1/media/" + media_id).body;
  EXPECT_EQ(Text(media, "name"), "a.jpg");
  EXPECT_EQ(Text(media, "mime_type"), "image/jpeg");
  EXPECT_EQ(Int(media, "size_bytes"), 5);
  EXPECT_NE(Text(media, "uploaded_at"), "");
  // A name alone is not enough to get an upload URL.
  EXPECT_EQ(Call("POST", "/v1/media/create-upload-url", R"({"name":"a.jpg"})").status, 400);
}

TEST_F(Sandbox, AnalyticsSyncIsRateLimited) {
  // The sync call carries no body, and may carry no Content-Length either.
  std::string first = RawExchange(std::string("POST /v1/analytics/sync HTTP/1.1\r\n") +
                                  "Host: 127.0.0.1\r\nAuthorization: Bearer " + kKey +
                                  "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 ")) << first;
  // Sent right after the sync that passed, so it falls within the waiting time.
  Answer second = Call("POST", "/v1/analytics/sync");
  EXPECT_EQ(second.status, 429);
  auto retry = second.headers.find("Retry-After");
  // Must end the test if the header is missing, since `retry` is dereferenced next.
  ASSERT_NE(retry, second.headers.end());
  // atoi gives 0 for text that is no number, so the lower bound of 1 also rejects a Retry-After
  // holding a date.
  int wait = std::atoi(retry->second.c_str());
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 30);
  EXPECT_NE(ErrorMessage(second), "");
}

// --dist: the files of a release folder at /NAME, byte for byte, beside the
// API; nothing outside the folder, nothing hidden.
TEST_F(Sandbox, ServesAReleaseFolderWhenAsked) {
  TempDir tmp;
  const std::string dist = tmp.File("dist");
  std::filesystem::create_directories(dist + "/sub");
  // The literal is split because a \x escape takes every hex digit that follows: the E of "ELF"
  // would become part of it.
  const char raw[] =
      "\x7F"
      "ELF\0\xFF\r\n binary";  // bytes a text reader would spoil
  // The explicit length keeps the NUL in the middle; only the literal's closing NUL is dropped.
  const std::string exe(raw, sizeof raw - 1);
  WriteFileOrDie(dist + "/latest-version", R"({"version":"2.0.0"})");
  WriteFileOrDie(dist + "/cli-linux-x64", exe);
  WriteFileOrDie(dist + "/.hidden", "no");
  WriteFileOrDie(dist + "/sub/inner", "no");
  // Lies beside the folder, where "/..%2Fsecret" would lead if the escaped slash were followed.
  WriteFileOrDie(tmp.File("secret"), "no");
  // A second process on its own port; the fixture's one keeps running without --dist for the
  // comparison at the end. Declared after `tmp`, it is destroyed before it.
  SandboxProcess with_dist(kKey, {"--dist", dist});
  ASSERT_TRUE(with_dist.ok());

  // No Authorization header is set: the release files are served without the key.
  httplib::Client cli("127.0.0.1", with_dist.port());
  struct Case {
    std::string path;
    int status;
    std::string body, type;  // checked for 200 only
  } cases[] = {
      {"/latest-version", 200, R"({"version":"2.0.0"})", "application/json"},
      {"/cli-linux-x64", 200, exe, "application/octet-stream"},
      {"/cli-windows-x64.exe", 404, "", ""},
      {"/.hidden", 404, "", ""},
      {"/sub", 404, "", ""},
      {"/sub/inner", 404, "", ""},
      {"/..%2Fsecret", 404, "", ""},
      {"/", 404, "", ""},
  };
  for (const Case& c : cases) {
    httplib::Result r = cli.Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    if (c.status != 200) continue;
    // Compared inside EXPECT_TRUE, so a mismatch names the path without printing binary bytes.
    EXPECT_TRUE(r->body == c.body) << c.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type) << c.path;
  }
  // The API answers as before.
  httplib::Headers auth{{"Authorization", std::string("Bearer ") + kKey}};
  httplib::Result api = cli.Get("/v1/posts", auth);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 200);

  // Without --dist, nothing of the kind.
  EXPECT_EQ(Call("GET", "/latest-version").status, 404);
  // A --dist that is not a folder is refused.
  SandboxProcess not_a_folder(kKey, {"--dist", dist + "/latest-version"});
  EXPECT_FALSE(not_a_folder.ok());
}

}  // namespace
}  // namespace qf::test
