// The thirteen resource commands as a user meets them: the program run as a
// process against a local recording server (or the sandbox), with its own
// temporary config folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "build_settings.h"
#include "json/json.h"
#include "support/process.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

// Runs the built program as a child process against a local server and compares its exit status,
// both output streams and the recorded requests with exact values. The fixture gives each test its
// own home folder and server, but the cases looped over inside a test share them, so counts hold
// only where records are cleared or a baseline is taken first. Api adds the server address and
// test key to a command; tests about where those come from call RunProgram directly. Page serves
// slices of a numbered list, and Records builds the array a complete walk over it must print. The
// last test uses the sandbox instead of the fixture.
constexpr char kKey[] = "qf-test-key-5e1d";
// The answer body as the server sends it. With --raw the program must print exactly these bytes,
// with no newline added.
constexpr char kRecord[] = R"({"id":"r1","n":2})";
// The same record as --json prints it: two-space indent, a space after each colon and a final
// newline. Change it together with kRecord.
constexpr char kRecordJson[] = "{\n  \"id\": \"r1\",\n  \"n\": 2\n}\n";

std::string Show(const std::vector<std::string>& args) {
  return ::testing::PrintToString(args);
}

// The value of `name` in a raw query string, or "".
std::string QueryValue(const std::string& query, const std::string& name) {
  // Splits at each '&' and returns the first value that matches, still percent-encoded. For
  // "limit=5&offset=10" and "offset", the first pair ends at 7, the scan resumes at 8 and "10" is
  // returned. At the last pair `end` is the query's length, so `pos` goes one past it and the loop
  // stops. An absent name and an empty value both give "".
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(pos, end - pos);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

// GoogleTest builds a new fixture for each TEST_F, so no config file or recorded request passes
// from one test to another. Within one test both members live on across its cases.
class ResourceTest : public ::testing::Test {
 protected:
  // Both variables that can lead to the config folder point into the temporary home, which keeps
  // the user's real configuration out of the run. Entries in `extra` replace the defaults, so a
  // test can pass an empty APPDATA to override the one set here.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {{"HOME", home_.path()}, {"APPDATA", home_.path()}};
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  }

  // Runs a command against `server` with the test key on the command line,
  // and checks that the key shows up nowhere in what the program printed.
  ProcResult Api(const TestServer& server, std::vector<std::string> args,
                 std::map<std::string, std::string> env = {}) {
    // The key always goes on the command line, where it wins over the environment and the config
    // file. Tests of those other sources therefore can't use this helper. The two searches below
    // are EXPECTs, so a leak is reported and the result still reaches the caller.
    args.insert(args.end(), {"--base-url", server.url(), "--api-key", kKey});
    ProcResult r = RunProgram(std::move(args), Env(std::move(env)));
    EXPECT_EQ(r.out.find(kKey), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kKey), std::string::npos) << r.err;
    return r;
  }
  ProcResult Api(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return Api(server_, std::move(args), std::move(env));
  }

  // Creates the folder if needed, so a loop can call this again for the same place. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void WriteConfig(const std::string& folder, const std::string& json) {
    ASSERT_EQ(system(("mkdir -p '" + folder + "/quillforge'").c_str()), 0);
    WriteFileOrDie(folder + "/quillforge/config.json", json);
  }

  TempDir home_;
  TestServer server_;
};

// The expected queries pin several rules. Names come out sorted, while repeated values keep their
// command-line order. A single-valued option given twice keeps the last value, as analytics
// --platform a, b gives platform=b, but posts --platform sends both. An empty --offset is dropped,
// and a limit of "abc" is passed on unchecked. A space becomes %20 in a path and + in a query, and
// a slash inside an identifier becomes %2F.
TEST_F(ResourceTest, EveryCommandSendsItsRequestAndPrintsTheAnswer) {
  struct Case {
    std::vector<std::string> args;
    std::string method, path, query, confirmation;
  } cases[] = {
      {{"analytics", "list", "--platform", "a", "--platform", "b", "--post-result-id", "x",
        "--post-result-id", "y", "--timeframe", "7d"},
       "GET",
       "/v1/analytics",
       "platform=b&post_result_id=x&post_result_id=y&timeframe=7d",
       ""},
      {{"analytics", "get", "a/b c"}, "GET", "/v1/analytics/a%2Fb%20c", "", ""},
      {{"analytics", "sync"}, "POST", "/v1/analytics/sync", "", "Analytics sync completed.\n"},
      {{"media", "list"}, "GET", "/v1/media", "", ""},
      {{"media", "list", "--type", "image", "--post-id", "p1", "--type", "video", "--offset", "",
        "--limit", "5"},
       "GET",
       "/v1/media",
       "limit=5&post_id=p1&type=image&type=video",
       ""},
      {{"media", "get", "m:1@x"}, "GET", "/v1/media/m:1@x", "", ""},
      {{"media", "delete", "m 1"}, "DELETE", "/v1/media/m%201", "", "Media deleted.\n"},
      {{"post-results", "list", "--platform", "x", "--post-id", "2", "--post-id", "1"},
       "GET",
       "/v1/post-results",
       "platform=x&post_id=2&post_id=1",
       ""},
      {{"post-results", "get", "7"}, "GET", "/v1/post-results/7", "", ""},
      {{"posts", "list", "--platform", "twitter", "--platform", "instagram", "--status",
        "scheduled", "--limit", "abc"},
       "GET",
       "/v1/posts",
       "limit=abc&platform=twitter&platform=instagram&status=scheduled",
       ""},
      {{"posts", "get", "p_1-x"}, "GET", "/v1/posts/p_1-x", "", ""},
      {{"posts", "delete", "a/b c"}, "DELETE", "/v1/posts/a%2Fb%20c", "", "Post deleted.\n"},
      {{"social-accounts", "list", "--username", "a b", "--platform", "x", "--offset", "20"},
       "GET",
       "/v1/social-accounts",
       "offset=20&platform=x&username=a+b",
       ""},
      {{"social-accounts", "get", "42"}, "GET", "/v1/social-accounts/42", "", ""},
  };
  // Every path gets the same answer, so a wrong path shows up in the comparison with the recorded
  // request and not as a 404.
  server_.SetHandler([](const RecordedRequest&) { return Reply::Json(200, kRecord); });
  for (const Case& c : cases) {
    server_.ClearRecords();
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    ProcResult r = Api(args);
    EXPECT_EQ(r.status, 0) << Show(c.args) << r.err;
    EXPECT_EQ(r.out, kRecordJson) << Show(c.args);
    // Confirmations go to standard error, which leaves standard output holding only the answer
    // body, even for the delete and sync commands.
    EXPECT_EQ(r.err, c.confirmation) << Show(c.args);
    auto reqs = server_.requests();
    // Fatal, because the checks below index reqs[0].
    ASSERT_EQ(reqs.size(), 1u) << Show(c.args);
    EXPECT_EQ(reqs[0].method, c.method) << Show(c.args);
    EXPECT_EQ(reqs[0].path, c.path) << Show(c.args);
    EXPECT_EQ(reqs[0].query, c.query) << Show(c.args);
    EXPECT_EQ(reqs[0].Header("Authorization"), std::string("Bearer ") + kKey) << Show(c.args);
    // No request here carries a body, the POST for analytics sync included, so none may announce a
    // content type.
    EXPECT_FALSE(reqs[0].HasHeader("Content-Type")) << Show(c.args);
    EXPECT_EQ(reqs[0].body, "") << Show(c.args);
  }
}

// A failure prints the status line, then the body if there is one, then the closing error, all on
// standard error with exit status 1. The 404 with an empty body must leave no blank line between
// the two messages. Confirmations appear only after success, and an empty successful body prints
// nothing on standard output.
TEST_F(ResourceTest, EmptyAnswersAndFailedCalls) {
  const std::string not_found =
      "Error: HTTP 404\n{\"error\":\"gone\"}\nError: request failed with status 404\n";
  struct Case {
    std::vector<std::string> args;
    Reply reply;
    int status;
    std::string out, err;
  } cases[] = {
      {{"posts", "delete", "p1"}, Reply::Json(200, ""), 0, "", "Post deleted.\n"},
      {{"media", "delete", "m1"}, Reply::Json(204, ""), 0, "", "Media deleted.\n"},
      {{"posts", "delete", "p1"}, Reply::Json(404, R"({"error":"gone"})"), 1, "", not_found},
      {{"media", "delete", "m1"}, Reply::Json(404, R"({"error":"gone"})"), 1, "", not_found},
      {{"social-accounts", "get", "9"},
       Reply::Json(404, ""),
       1,
       "",
       "Error: HTTP 404\nError: request failed with status 404\n"},
      {{"analytics", "sync"},
       Reply::Text(500, "boom"),
       1,
       "",
       "Error: HTTP 500\nboom\nError: request failed with status 500\n"},
      // A body that is not JSON is printed as it came, whatever the mode.
      {{"posts", "get", "1"}, Reply::Text(200, "<b>ok</b>"), 0, "<b>ok</b>", ""},
  };
  for (const Case& c : cases) {
    // The handler refers to the current case instead of copying it, so it is set again for every
    // case.
    server_.SetHandler([&](const RecordedRequest&) { return c.reply; });
    ProcResult r = Api(c.args);
    EXPECT_EQ(r.status, c.status) << Show(c.args);
    EXPECT_EQ(r.out, c.out) << Show(c.args);
    EXPECT_EQ(r.err, c.err) << Show(c.args);
  }
}

// As the last path segment, "." and ".." are dot segments that URL normalisation would fold away,
// and an empty identifier would leave the collection's own path. A delete could then address
// something other than one record, so all three must fail locally.
TEST_F(ResourceTest, RefusedBeforeAnythingIsSent) {
  const std::string bad_option_key = "sk-\x01-hidden";
  const std::string bad_env_key = "sk-\r-hidden";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {{"posts", "get", "."}, {}, "Error: invalid identifier \".\"\n"},
      {{"posts", "delete", ".."}, {}, "Error: invalid identifier \"..\"\n"},
      {{"media", "delete", ""}, {}, "Error: invalid identifier \"\"\n"},
      {{"posts", "list", "--api-key", bad_option_key},
       {},
       "Error: invalid API key: contains control characters\n"},
      {{"posts", "get", "1"},
       {{"QUILLFORGE_API_KEY", bad_env_key}},
       "Error: invalid API key: contains control characters\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--base-url", server_.url()});
    // The identifier cases need a valid key so that the identifier is what gets refused. A case
    // with its own key must not get this one: a second --api-key would compete with the bad
    // option, and any option would win over the bad environment value and hide it.
    if (!c.env.count("QUILLFORGE_API_KEY") &&
        std::find(args.begin(), args.end(), "--api-key") == args.end()) {
      args.insert(args.end(), {"--api-key", kKey});
    }
    ProcResult r = RunProgram(args, Env(c.env));
    EXPECT_EQ(r.status, 1) << Show(c.args);
    EXPECT_EQ(r.out, "") << Show(c.args);
    EXPECT_EQ(r.err, c.err) << Show(c.args);
    // Both bad keys contain "hidden" after the control character, so this finds even a partly
    // printed key in the message.
    EXPECT_EQ(r.err.find("hidden"), std::string::npos) << "key echoed: " << r.err;
  }
  // Records are never cleared in this test, so one check at the end covers all the cases.
  EXPECT_EQ(server_.request_count(), 0u);
}

// The one slow test: the program's own pauses of 1, 2 and 4 seconds.
TEST_F(ResourceTest, RateLimitedWithoutRetryAfterBacksOffThreeTimes) {
  // The three one-time replies are used up first, then the standing reply below answers. One first
  // attempt and three retries make the four requests counted at the end.
  for (int i = 0; i < 3; ++i) server_.Once("/v1/posts/1", Reply::Json(429, "slow down"));
  server_.On("/v1/posts/1", Reply::Json(200, kRecord));
  ProcResult r = Api({"posts", "get", "1", "--raw"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kRecord);
  EXPECT_EQ(r.err,
            "Rate limited. Retrying in 1s...\n"
            "Rate limited. Retrying in 2s...\n"
            "Rate limited. Retrying in 4s...\n");
  EXPECT_EQ(server_.request_count(), 4u);
}

// Each case is refused once and then answered, so two requests are expected. The sync command is a
// POST, which shows that rate-limited calls are repeated whatever their method. The confirmation
// must appear once, after the notice.
TEST_F(ResourceTest, RetryAfterValues) {
  struct Case {
    std::string retry_after, notice;
  } cases[] = {
      {"0", "Rate limited. Retrying in 0s...\n"},
      {"soon", "Rate limited. Retrying in 1s...\n"},  // not a number: the program's own pause
      {"-99999999999999999999", "Rate limited. Retrying in -24h0m0s...\n"},  // held, no pause
  };
  for (const Case& c : cases) {
    server_.ClearRecords();
    server_.Once("/v1/analytics/sync", Reply::Json(429, "").Header("Retry-After", c.retry_after));
    server_.On("/v1/analytics/sync", Reply::Json(200, "{}"));
    ProcResult r = Api({"analytics", "sync", "--raw"});
    EXPECT_EQ(r.status, 0) << c.retry_after << r.err;
    EXPECT_EQ(r.out, "{}") << c.retry_after;
    EXPECT_EQ(r.err, c.notice + "Analytics sync completed.\n") << c.retry_after;
    EXPECT_EQ(server_.request_count(), 2u) << c.retry_after;
  }
}

// The test-only build announces the day's pause and then, its longest pause
// lowered to nothing, goes on at once.
TEST_F(ResourceTest, HugeRetryAfterIsHeldToADay) {
  // A standing reply, so every attempt is refused. After three retries the program gives up and
  // reports the 429 like any other failed call, which makes four requests and three notices.
  server_.On("/v1/posts/1", Reply::Json(429, "").Header("Retry-After", "99999999999999999999"));
  RunOptions o;
  o.command = TestBuildCommand();
  o.args = {"posts", "get", "1", "--base-url", server_.url(), "--api-key", kKey};
  // The test build can print an update notice before an ordinary command, which would break the
  // exact comparison of standard error, so the update check is turned off here.
  o.env = Env({{"NO_UPDATE_CHECK", "true"}, {"QUILLFORGE_TEST_PAUSE_LIMIT", "0"}});
  ProcResult r = RunProgram(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Rate limited. Retrying in 24h0m0s...\n"
            "Rate limited. Retrying in 24h0m0s...\n"
            "Rate limited. Retrying in 24h0m0s...\n"
            "Error: HTTP 429\nError: request failed with status 429\n");
  EXPECT_EQ(server_.request_count(), 4u);
}

// A list endpoint of `total` records "r0", "r1", ... that answers at most
// `cap` records per page, fewer when the limit asks for fewer (10 when none
// is given, as the service does).
Reply Page(const RecordedRequest& req, int total, int cap) {
  std::string offset = QueryValue(req.query, "offset");
  std::string limit = QueryValue(req.query, "limit");
  int from = offset.empty() ? 0 : std::stoi(offset);
  // The smallest of the requested limit, the server's cap and what is left. With total 250, cap
  // 100, limit 100 and offset 200 that is min(100, 100, 50) = 50, giving r200 to r249. At offset
  // 250 nothing is left and "data" is an empty array. The inner max keeps an offset past the end
  // from giving a negative count.
  int n = std::min({limit.empty() ? 10 : std::stoi(limit), cap, std::max(total - from, 0)});
  std::string data;
  for (int i = from; i < from + n; ++i) {
    if (!data.empty()) data += ',';
    data += R"({"id":"r)" + std::to_string(i) + R"("})";
  }
  return Reply::Json(200, R"({"data":[)" + data + R"(],"total":)" + std::to_string(total) + "}");
}

// The compact text that --raw prints for a whole walk: Records(2) is [{"id":"r0"},{"id":"r1"}]
// with no newline at the end. It doesn't fit a total of 0, where it gives [] but the program
// prints null.
std::string Records(int total) {
  std::string out = "[";
  for (int i = 0; i < total; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":"r)" + std::to_string(i) + R"("})";
  }
  return out + "]";
}

// Records(total) as --json prints it.
std::string IndentedRecords(int total) {
  // Written out by hand instead of through the JSON library, so the expected layout doesn't depend
  // on the code under test. Like Records, it is meant for totals above 0.
  std::string out = "[";
  for (int i = 0; i < total; ++i) {
    out += i > 0 ? ",\n" : "\n";
    out += "  {\n    \"id\": \"r" + std::to_string(i) + "\"\n  }";
  }
  return out + "\n]\n";
}

// The walk moves on by the number of records received, not by the limit it asked for. With a cap
// of 37 the pages hold 37, 37 and 26 records, so the offsets are 0, 37, 74 and 100; steps of 100
// would skip 63 records. It ends at an empty page even though "total" already shows that nothing
// is left.
TEST_F(ResourceTest, AllReturnsEveryRecordExactlyOnceOverOneConnection) {
  struct Case {
    int total, cap;
    std::string limit;  // --limit, or "" when not given
    std::vector<int> offsets;
    std::string sent_limit;
  } cases[] = {
      {250, 100, "", {0, 100, 200, 250}, "100"},  // pages of 100, 100, 50, then an empty one
      {25, 10, "", {0, 10, 20, 25}, "100"},       // the service caps pages at 10
      {100, 37, "", {0, 37, 74, 100}, "100"},     // ... or at 37
      {50, 1000, "20", {0, 20, 40, 50}, "20"},    // a given --limit is the page size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("total " + std::to_string(c.total) + " cap " + std::to_string(c.cap));
    // A new server for each case, so that the connection count at the end belongs to this walk
    // alone.
    TestServer server;
    server.SetHandler([&](const RecordedRequest& req) { return Page(req, c.total, c.cap); });
    // The --offset of 40 must have no effect: the expected offsets start at 0, since --all means
    // every record. The filters, in contrast, must be repeated on every page.
    std::vector<std::string> args = {"posts",      "list", "--all",      "--raw",
                                     "--offset",   "40",   "--status",   "scheduled",
                                     "--platform", "a",    "--platform", "b"};
    if (!c.limit.empty()) args.insert(args.end(), {"--limit", c.limit});
    ProcResult r = Api(server, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Records(c.total));
    EXPECT_EQ(r.err, "") << "no progress line when standard error is no terminal";
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), c.offsets.size());
    for (size_t i = 0; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].path, "/v1/posts");
      EXPECT_EQ(reqs[i].query, "limit=" + c.sent_limit + "&offset=" + std::to_string(c.offsets[i]) +
                                   "&platform=a&platform=b&status=scheduled");
      EXPECT_EQ(reqs[i].Header("Authorization"), std::string("Bearer ") + kKey);
    }
    EXPECT_EQ(server.connections(), 1u);
  }
}

// A walk whose text runs past a megabyte is built in several pieces: every
// output form must still see the one whole array.
TEST_F(ResourceTest, AllLongerThanAMegabyteComesOutWholeInEveryForm) {
  const int total = 80000;  // about 1.3 MB of array text
  // A record with a five-digit number takes 15 bytes plus a comma, so 80000 of them come to about
  // 1.28 million bytes. The cap equals the --limit used below, which makes 16 full pages and an
  // empty one.
  server_.SetHandler([&](const RecordedRequest& req) { return Page(req, total, 5000); });
  const std::string want = Records(total);
  ProcResult raw = Api({"posts", "list", "--all", "--raw", "--limit", "5000"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out.size(), want.size());
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print both megabyte-long strings; the
  // size check above gives a first hint instead.
  EXPECT_TRUE(raw.out == want);
  ProcResult indented = Api({"posts", "list", "--all", "--json", "--limit", "5000"});
  ASSERT_EQ(indented.status, 0) << indented.err;
  EXPECT_EQ(indented.out.size(), IndentedRecords(total).size());
  EXPECT_TRUE(indented.out == IndentedRecords(total));
}

// The first empty page ends the walk, so a single request is enough. The result is null, not [],
// and only --raw leaves out the final newline.
TEST_F(ResourceTest, AllWithAnEmptyFirstPagePrintsNull) {
  struct Case {
    std::vector<std::string> mode;
    std::string out;
  } cases[] = {{{"--raw"}, "null"}, {{"--json"}, "null\n"}, {{}, "null\n"}};
  server_.On("/v1/media", Reply::Json(200, R"({"data":[],"total":0})"));
  for (const Case& c : cases) {
    server_.ClearRecords();
    std::vector<std::string> args = {"media", "list", "--all"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    ProcResult r = Api(args);
    EXPECT_EQ(r.status, 0) << Show(c.mode);
    EXPECT_EQ(r.out, c.out) << Show(c.mode);
    EXPECT_EQ(r.err, "") << Show(c.mode);
    EXPECT_EQ(server_.request_count(), 1u);
  }
}

// The records are held back until the walk has succeeded, so a script never receives a cut-off
// array. A page that isn't JSON is an error here, unlike for a single get, because its records
// have to be taken out of it.
TEST_F(ResourceTest, AllFailingOnALaterPagePrintsNothingOfTheEarlierOnes) {
  struct Case {
    Reply second;
    std::string err;
  } cases[] = {
      {Reply::Text(500, "boom"), "Error: HTTP 500\nboom\nError: request failed with status 500\n"},
      {Reply::Text(200, "oops"),
       "Error: parsing response: invalid character 'o' looking for beginning of value\n"},
  };
  for (const Case& c : cases) {
    server_.SetHandler([&](const RecordedRequest& req) {
      // Relies on the program sending offset=0 explicitly on its first request. Without it
      // QueryValue would give "" and the first page would fail already.
      return QueryValue(req.query, "offset") == "0" ? Page(req, 250, 100) : c.second;
    });
    ProcResult r = Api({"social-accounts", "list", "--all"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Each case leaves the lower-ranked sources filled in, so the expected key has to win over them
// and isn't just the only one present. The order is option, environment, config file.
TEST_F(ResourceTest, ApiKeyPrecedence) {
  struct Case {
    std::string option, env, file, bearer;
  } cases[] = {
      {"opt-key", "env-key", "file-key", "opt-key"},
      {"", "env-key", "file-key", "env-key"},
      {"", "", "file-key", "file-key"},
  };
  for (const Case& c : cases) {
    server_.ClearRecords();
    server_.On("/v1/posts/1", Reply::Json(200, kRecord));
    WriteConfig(home_.path(), R"({"api_key":")" + c.file + R"("})");
    std::vector<std::string> args = {"posts", "get", "1", "--base-url", server_.url()};
    if (!c.option.empty()) args.insert(args.end(), {"--api-key", c.option});
    std::map<std::string, std::string> env;
    if (!c.env.empty()) env["QUILLFORGE_API_KEY"] = c.env;
    ProcResult r = RunProgram(args, Env(env));
    EXPECT_EQ(r.status, 0) << c.bearer << r.err;
    // All the keys in the table end in "-key", so one search covers them, the losing ones
    // included.
    EXPECT_EQ(r.out.find("-key"), std::string::npos);
    EXPECT_EQ(r.err.find("-key"), std::string::npos);
    ASSERT_EQ(server_.request_count(), 1u) << c.bearer;
    EXPECT_EQ(server_.last_request().Header("Authorization"), "Bearer " + c.bearer);
  }

  // No key anywhere: nothing is sent.
  server_.ClearRecords();
  // Replaces the file left by the last case, which still holds file-key. Otherwise the command
  // would find that key and send its request.
  WriteConfig(home_.path(), "{}");
  ProcResult r = RunProgram({"posts", "list", "--base-url", server_.url()}, Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: API key not set. Provide --api-key, set QUILLFORGE_API_KEY, or run "
            "`quillforge configure --api-key <key>`\n");
  EXPECT_EQ(server_.request_count(), 0u);
}

// Key and base URL come only from the stored file, so a successful request proves that the program
// looked in the expected folder. In the first case APPDATA wins over XDG_CONFIG_HOME on every
// platform.
TEST_F(ResourceTest, ConfigFolderFromAppDataOrUnderHome) {
  TempDir appdata, xdg;
  // Without APPDATA: the roaming profile on Windows; elsewhere
  // XDG_CONFIG_HOME, else ~/.config.
  const bool windows = TestingWindowsProgram();
  const std::string home_folder = home_.path() + (windows ? "/AppData/Roaming" : "/.config");
  struct Case {
    std::map<std::string, std::string> env;
    std::string folder;
  } cases[] = {
      {{{"APPDATA", appdata.path()}, {"XDG_CONFIG_HOME", xdg.path()}}, appdata.path()},
      {{{"APPDATA", ""}}, home_folder},
      {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", xdg.path()}}, windows ? home_folder : xdg.path()},
      // Relative values would make the folder depend on the current one:
      // they count as unset.
      {{{"APPDATA", "rel"}, {"XDG_CONFIG_HOME", "rel"}}, home_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    server_.ClearRecords();
    server_.On("/v1/posts/1", Reply::Json(200, kRecord));
    // The stored base URL ends in a slash, and the request must still arrive at /v1/posts/1
    // without a doubled one.
    WriteConfig(c.folder, R"({"api_key":"stored-key","base_url":")" + server_.url() + R"(/"})");
    ProcResult r = RunProgram({"posts", "get", "1", "--raw"}, Env(c.env));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRecord);
    ASSERT_EQ(server_.request_count(), 1u);
    EXPECT_EQ(server_.last_request().Header("Authorization"), "Bearer stored-key");
    // Several cases expect the same home folder. A file left there could let a later case pass, or
    // be picked up in place of the one that case has just written.
    ASSERT_EQ(system(("rm -r '" + c.folder + "/quillforge'").c_str()), 0);
  }
}

TEST_F(ResourceTest, BrokenConfigFileStopsOnlyCommandsThatNeedItsKey) {
  // An unfinished object, so parsing fails at the end of the input. The first command has no other
  // source for its key and must stop with that error before sending anything.
  WriteConfig(home_.path(), "{");
  ProcResult r = RunProgram({"posts", "list", "--base-url", server_.url()}, Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: parsing config: unexpected end of JSON input\n");
  EXPECT_EQ(server_.request_count(), 0u);

  // With the key on the command line the default base URL is used. A proxy
  // that refuses connections keeps the request off the network; the error
  // names the URL the program tried.
  r = RunProgram({"posts", "list", "--api-key", kKey}, Env({{"HTTPS_PROXY", "http://127.0.0.1:1"},
                                                            {"HTTP_PROXY", "http://127.0.0.1:1"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: request failed: ")) << r.err;
  EXPECT_NE(r.err.find(std::string(build::kDefaultBaseURL) + "/v1/posts"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(kKey), std::string::npos);
}

// The same server is tried twice, first without its certificate authority and then with it, so the
// refusal can only come from the missing trust. No request may be recorded for the first try: the
// connection has to fail before the Authorization header is sent.
TEST_F(ResourceTest, TlsIsVerified) {
  if (TestingWindowsProgram()) {
    GTEST_SKIP() << "Wine's TLS does not take the tests' certificate authority from "
                    "SSL_CERT_FILE";
  }
  TestServer tls(TestServer::Scheme::kHttps);
  tls.On("/v1/posts/1", Reply::Json(200, kRecord));
  ProcResult refused = Api(tls, {"posts", "get", "1", "--raw"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(
      refused.err.starts_with("Error: request failed: GET \"" + tls.url() + "/v1/posts/1\": "))
      << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(tls.request_count(), 0u);

  ProcResult trusted =
      Api(tls, {"posts", "get", "1", "--raw"}, {{"SSL_CERT_FILE", TestServer::CaFile()}});
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_EQ(trusted.out, kRecord);
  ASSERT_EQ(tls.request_count(), 1u);
  EXPECT_EQ(tls.last_request().Header("Authorization"), std::string("Bearer ") + kKey);
}

// Only the proxy knows where api.service.test is: a request it does not
// carry fails to find the host.
TEST_F(ResourceTest, ProxyFromTheEnvironmentCarriesTheRequest) {
  // Passes what it receives on to server_, so a proxied request is recorded twice, once by each.
  ForwardProxy proxy(server_.url());
  server_.On("/v1/posts/1", Reply::Json(200, kRecord));
  struct Case {
    std::map<std::string, std::string> env;
    bool proxied;
  } cases[] = {
      {{{"HTTP_PROXY", proxy.url()}}, true},
      {{{"http_proxy", proxy.url()}}, true},
      {{{"HTTPS_PROXY", proxy.url()}}, false},  // not for http:// URLs
      {{{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "other.test,.service.test"}}, false},
      {{{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "*"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    server_.ClearRecords();
    // The proxy's list keeps growing over the cases, while server_ is cleared for each, so the
    // proxy is checked against this starting count.
    const size_t before = proxy.requests().size();
    ProcResult r = RunProgram(
        {"posts", "get", "1", "--raw", "--base-url", "http://api.service.test", "--api-key", kKey},
        Env(c.env));
    // The .test domain is reserved and doesn't resolve in public DNS, so a direct attempt ends as
    // a failed request. The unchanged proxy count shows that the proxy was really passed over.
    if (!c.proxied) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(
          r.err.starts_with("Error: request failed: GET "
                            "\"http://api.service.test/v1/posts/1\": "))
          << r.err;
      EXPECT_EQ(proxy.requests().size(), before);
      EXPECT_EQ(server_.request_count(), 0u);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRecord);
    auto via = proxy.requests();
    ASSERT_EQ(via.size(), before + 1);
    // Wine's WinHTTP writes the default port into the target; the two forms
    // name the same resource.
    std::string target = via.back().target;
    if (TestingWindowsProgram() && target.starts_with("http://api.service.test:80/")) {
      target.erase(23, 3);
    }
    EXPECT_EQ(target, "http://api.service.test/v1/posts/1");
    ASSERT_EQ(server_.request_count(), 1u);
    // The Host header must name the host from the URL, not the proxy or the server behind it.
    EXPECT_EQ(server_.last_request().Header("Host"), "api.service.test");
    EXPECT_EQ(server_.last_request().Header("Authorization"), std::string("Bearer ") + kKey);
  }
}

TEST_F(ResourceTest, ProgressLineOnATerminalIsErasedBeforeOtherOutput) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "pseudo-terminals are a POSIX feature";
  int calls = 0;
  server_.SetHandler([&](const RecordedRequest& req) {
    // The second page is rate-limited once.
    if (QueryValue(req.query, "offset") == "100" && calls++ == 0) {
      return Reply::Json(429, "").Header("Retry-After", "0");
    }
    return Page(req, 150, 100);
  });
  RunOptions o;
  o.args = {"posts", "list", "--all", "--raw", "--base-url", server_.url(), "--api-key", kKey};
  o.env = Env();
  // Progress is shown only when standard error is a terminal, so the child gets a pseudo-terminal
  // for it.
  o.stderr_terminal = true;
  ProcResult r = RunProgram(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Records(150));

  const std::string page1 = "Fetching pages... 1 page, 100 items";
  const std::string page2 = "Fetching pages... 2 pages, 150 items";
  // Returns to the line start, covers the text with as many spaces, and returns again. The 35
  // characters of page1 need 35 spaces; fewer would leave its tail visible behind a shorter
  // message.
  auto erase = [](const std::string& line) {
    std::string text = "\r";
    text.append(line.size(), ' ');
    return text += '\r';
  };
  // The opening line is simply overwritten by the longer page1. That one is erased before the
  // rate-limit notice, which would otherwise run into it, and page2 is drawn afresh on the next
  // line. The empty third page adds no update, and the last erase leaves the terminal line blank.
  std::string want = "\rFetching pages...\r";
  want += page1;
  want += erase(page1);
  want += "Rate limited. Retrying in 0s...\n\r";
  want += page2;
  want += erase(page2);
  EXPECT_EQ(r.err, want) << ::testing::PrintToString(r.err);
}

TEST(ResourceSandbox, CommandsAgainstTheSandbox) {
  if (!SandboxProcess::Built()) GTEST_SKIP() << "sandbox not built";
  // The same key is given to the sandbox here and to every command below.
  SandboxProcess sandbox("sandbox-key");
  ASSERT_TRUE(sandbox.ok());
  TempDir home;
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--base-url", sandbox.url(), "--api-key", "sandbox-key"});
    return RunProgram(args, {{"HOME", home.path()}, {"APPDATA", home.path()}});
  };

  ProcResult table = run({"posts", "list"});
  EXPECT_EQ(table.status, 0) << table.err;
  // The answer object, one member per line.
  EXPECT_TRUE(table.out.starts_with("count ")) << table.out;
  EXPECT_NE(table.out.find("\ndata "), std::string::npos) << table.out;
  EXPECT_TRUE(table.out.ends_with("\ntotal   57\n")) << table.out;

  ProcResult all = run({"posts", "list", "--all", "--json"});
  ASSERT_EQ(all.status, 0) << all.err;
  Result<json::Value> posts = json::Parse(all.out);
  ASSERT_TRUE(posts.has_value() && posts->is_array()) << all.out;
  // Must agree with the total of 57 shown in the table above. Being fatal, it also guards the use
  // of index 3 below.
  ASSERT_EQ(posts->items().size(), 57u);
  const std::string id = posts->items()[3].Find("id")->as_string();

  ProcResult one = run({"posts", "get", id, "--json"});
  EXPECT_EQ(one.status, 0) << one.err;
  Result<json::Value> post = json::Parse(one.out);
  ASSERT_TRUE(post.has_value()) << one.out;
  // A record fetched by itself must equal the one in the list. Parsed values are compared, so the
  // different indentation of the two outputs doesn't matter.
  EXPECT_EQ(*post, posts->items()[3]);

  ProcResult images = run({"media", "list", "--type", "image", "--json"});
  ASSERT_EQ(images.status, 0) << images.err;
  Result<json::Value> media = json::Parse(images.out);
  ASSERT_TRUE(media.has_value()) << images.out;
  const json::Value* data = media->Find("data");
  // An empty list would let the loop below pass without checking anything, so it counts as a
  // failure.
  ASSERT_TRUE(data != nullptr && data->is_array() && !data->items().empty()) << images.out;
  for (const json::Value& m : data->items()) {
    EXPECT_TRUE(m.Find("mime_type")->as_string().starts_with("image/")) << images.out;
  }

  ProcResult sync = run({"analytics", "sync"});
  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_TRUE(sync.err.ends_with("Analytics sync completed.\n")) << sync.err;

  ProcResult missing = run({"social-accounts", "get", "999999"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  // Only the first and last lines are fixed; the sandbox's own error body stands between them and
  // may be worded freely.
  EXPECT_TRUE(missing.err.starts_with("Error: HTTP 404\n")) << missing.err;
  EXPECT_TRUE(missing.err.ends_with("Error: request failed with status 404\n")) << missing.err;
}

}  // namespace
}  // namespace qf::test
