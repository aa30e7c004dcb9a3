// The update notice before commands, and the update command, run as a user
// meets them: the test-only build (quillforge-testupdate, whose distribution
// endpoint comes from QUILLFORGE_TEST_UPDATE_BASE_URL) against a local
// server standing in for the endpoint, with its files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/release_key.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

const std::string kArrow = "\xE2\x86\x92";
// What a build without a release key says before it downloads.
const std::string kNoKey =
    "This build carries no release key: the download's signature is not checked.\n";

std::string Notice(const std::string& latest) {
  return "\nA new version is available: 1.0.0 " + kArrow + " " + latest +
         "\nRun `quillforge update` to update.\n\n";
}

Reply HtmlPage() {
  Reply r = Reply::Text(200, "<!DOCTYPE html><html>Moved</html>");
  r.content_type = "text/html";
  return r;
}

Reply VersionReply(const std::string& version) {
  return Reply::Json(200, R"({"version":")" + version + R"("})");
}

// An RFC 3339 text for `instant` shown at `offset_minutes` east of UTC, with
// `fraction` (".123" or "") after the seconds.
std::string Stamp(time_t instant, int offset_minutes, const std::string& fraction = "") {
  time_t shown = instant + offset_minutes * 60;
  struct tm tm;
  gmtime_r(&shown, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = std::string(buf) + fraction;
  if (offset_minutes == 0) return out + "Z";
  int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  snprintf(buf, sizeof buf, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
  return out + buf;
}

// The test-only build and the executable served as its newest release: the
// Windows variants (tools/wintest) when the Windows program is under test.
std::string UpdateProgram() {
  const char* p = std::getenv("QUILLFORGE_TEST_UPDATE_PROGRAM");
  return p && *p ? p : QUILLFORGE_TEST_UPDATE_PROGRAM;
}
std::string NewRelease() {
  const char* p = std::getenv("QUILLFORGE_TEST_NEW_RELEASE");
  return p && *p ? p : QUILLFORGE_TEST_NEW_RELEASE;
}
// Where the endpoint publishes this platform's executable.
std::string AssetPath() {
  return TestingWindowsProgram() ? "/cli-windows-x64.exe" : "/cli-linux-x64";
}

// Every request of the program says who sends it.
std::string UserAgent() {
  return TestingWindowsProgram() ? "quillforge/1.0.0 (windows; x64)"
                                 : "quillforge/1.0.0 (linux; x86_64)";
}

std::string CacheJson(const std::string& last_check, const std::string& version) {
  return R"({"last_check":")" + last_check + R"(","latest_version":")" + version + R"("})";
}

// The test build with its configuration folder in a temporary folder and its
// distribution endpoint at a local server.
class UpdateNotice : public ::testing::Test {
 protected:
  ProcResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    RunOptions o;
    o.command = ProgramCommandFor(UpdateProgram());
    o.args = std::move(args);
    o.env = {{"APPDATA", home_.path()}, {"QUILLFORGE_TEST_UPDATE_BASE_URL", server_.url()}};
    for (auto& [k, v] : env) o.env[k] = v;
    return RunProgram(o);
  }

  std::string CachePath() const { return home_.File("quillforge/update-check.json"); }
  void WriteCache(const std::string& content) {
    std::filesystem::create_directories(home_.File("quillforge"));
    WriteFileOrDie(CachePath(), content);
  }
  void RemoveCache() { std::filesystem::remove(CachePath()); }
  size_t Requests() const { return server_.request_count(); }

  TempDir home_;
  TestServer server_;
};

// The notice, then the command's own error: `posts list` without an API key
// fails without any request of its own.
void ExpectNoticeThenError(const ProcResult& r, const std::string& latest) {
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(r.err.starts_with(Notice(latest))) << r.err;
  EXPECT_TRUE(r.err.substr(Notice(latest).size()).starts_with("Error: ")) << r.err;
}

void ExpectErrorOnly(const ProcResult& r) {
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_EQ(r.err.find("new version"), std::string::npos) << r.err;
}

TEST_F(UpdateNotice, AsksOnceCachesTheAnswerAndNeverSendsTheKey) {
  server_.On("/latest-version", VersionReply("1.2.0"));
  server_.On("/v1/posts", Reply::Json(200, R"({"data":[]})"));
  const std::string key = "sk-update-test-secret";
  // Five and a half hours east of UTC, whatever the machine's zone.
  time_t before = time(nullptr);
  ProcResult r = Run({"posts", "list", "--base-url", server_.url()},
                     {{"TZ", "QFT-05:30"}, {"QUILLFORGE_API_KEY", key}});
  time_t after = time(nullptr);
  ASSERT_TRUE(r.err.starts_with(Notice("1.2.0"))) << r.err;
  EXPECT_EQ(r.err.find("new version", r.err.find("new version") + 1), std::string::npos)
      << "printed twice:\n"
      << r.err;

  std::vector<RecordedRequest> reqs = server_.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/latest-version");
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  for (const auto& [name, value] : reqs[0].headers) EXPECT_EQ(value.find(key), std::string::npos);
  // The version check and the API request alike.
  for (const RecordedRequest& q : reqs) EXPECT_EQ(q.Header("User-Agent"), UserAgent()) << q.target;

  // Compact, keys in order, the local time of the check with its offset and
  // a fraction without trailing zeros.
  std::string cache = ReadFileOrDie(CachePath());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      cache, m,
      std::regex(R"(\{"last_check":"([0-9-]{10}T[0-9:]{8})(\.[0-9]{0,8}[1-9])?\+05:30",)"
                 R"("latest_version":"1\.2\.0"\})")))
      << cache;
  EXPECT_GE(m[1].str() + "+05:30", Stamp(before, 330)) << cache;
  EXPECT_LE(m[1].str() + "+05:30", Stamp(after, 330)) << cache;
  if (!TestingWindowsProgram()) {
    EXPECT_EQ(FileMode(CachePath()), 0644);
    EXPECT_EQ(FileMode(home_.File("quillforge")), 0755);
  }

  // The next run answers from the cache.
  size_t asked = server_.request_count();
  ProcResult again = Run({"posts", "list"});
  ExpectNoticeThenError(again, "1.2.0");
  EXPECT_EQ(server_.request_count(), asked);
  EXPECT_EQ(ReadFileOrDie(CachePath()), cache);
}

TEST_F(UpdateNotice, CheckTimeCarriesTheLocalOffset) {
  server_.On("/latest-version", VersionReply("1.2.0"));
  struct Case {
    const char* tz;
    const char* zone;
  } cases[] = {{"UTC0", "Z"}, {"QFT+03", "-03:00"}, {"QFT-01", "+01:00"}};
  for (const Case& c : cases) {
    RemoveCache();
    ExpectNoticeThenError(Run({"posts", "list"}, {{"TZ", c.tz}}), "1.2.0");
    std::string cache = ReadFileOrDie(CachePath());
    EXPECT_NE(cache.find(std::string(c.zone) + R"(","latest_version")"), std::string::npos)
        << c.tz << ": " << cache;
  }
}

TEST_F(UpdateNotice, FreshCacheAnswersWithoutAsking) {
  // The endpoint would announce 9.9.9: any request shows in the notice.
  server_.On("/latest-version", VersionReply("9.9.9"));
  time_t now = time(nullptr);
  struct Case {
    std::string cache;
    std::string notice;  // the version announced, or "" for none
  } cases[] = {
      {CacheJson(Stamp(now - 3600, 0), "1.2.0"), "1.2.0"},
      // Any offset and fraction length; just under four hours old.
      {CacheJson(Stamp(now - 4 * 3600 + 60, 330, ".1234567"), "1.2.0"), "1.2.0"},
      {CacheJson(Stamp(now - 2 * 3600, -480, ".5"), "1.2.0"), "1.2.0"},
      // A check time in the future counts as fresh.
      {CacheJson(Stamp(now + 2 * 24 * 3600, 60), "1.3.0"), "1.3.0"},
      // An older published version is still news.
      {CacheJson(Stamp(now - 60, 0), "0.9.0"), "0.9.0"},
      {CacheJson(Stamp(now - 60, 0), ""), ""},
      {CacheJson(Stamp(now - 60, 0), "1.0.0"), ""},
      // Members matched as the record's fields, extra ones ignored.
      {R"({"extra":[1,2],"latest_version":"1.2.0","last_check":")" + Stamp(now - 60, 0) + "\"}",
       "1.2.0"},
  };
  for (const Case& c : cases) {
    WriteCache(c.cache);
    ProcResult r = Run({"posts", "list"});
    if (c.notice.empty()) {
      ExpectErrorOnly(r);
    } else {
      ExpectNoticeThenError(r, c.notice);
    }
    EXPECT_EQ(Requests(), 0u) << c.cache;
    EXPECT_EQ(ReadFileOrDie(CachePath()), c.cache);
  }
}

TEST_F(UpdateNotice, StaleOrUnreadableCacheAsksAgain) {
  server_.On("/latest-version", VersionReply("1.2.0"));
  time_t now = time(nullptr);
  const std::string cases[] = {
      // Exactly four hours old (or a moment more by the time it is read).
      CacheJson(Stamp(now - 4 * 3600, 0), "1.1.0"),
      CacheJson(Stamp(now - 30 * 24 * 3600, 120, ".25"), "1.1.0"),
      R"({"last_check":null,"latest_version":"1.1.0"})",
      R"({"latest_version":"1.1.0"})",
      R"(null)",
      R"({"last_check":"yesterday","latest_version":"1.1.0"})",
      R"({"last_check":12345,"latest_version":"1.1.0"})",
      R"({"last_check":")" + Stamp(now, 0) + R"(","latest_version":5})",
      R"({"last_check":")" + Stamp(now, 0) + R"(","latest_version":"1.1.0")",
      "[]",
      "",
  };
  for (const std::string& cache : cases) {
    WriteCache(cache);
    server_.ClearRecords();
    ExpectNoticeThenError(Run({"posts", "list"}), "1.2.0");
    EXPECT_EQ(Requests(), 1u) << cache;
    EXPECT_NE(ReadFileOrDie(CachePath()).find(R"("latest_version":"1.2.0")"), std::string::npos)
        << cache;
  }
}

// The cache holds a time and a version: a fresh one of 64 KiB is used, one
// a byte longer is ignored as a broken one is (the endpoint is asked).
TEST_F(UpdateNotice, CacheOver64KiBIsIgnored) {
  server_.On("/latest-version", VersionReply("1.2.0"));
  const std::string fresh = CacheJson(Stamp(time(nullptr) - 60, 0), "1.1.0");
  for (size_t extra : {0, 1}) {
    WriteCache(fresh + std::string(64 * 1024 - fresh.size() + extra, ' '));
    server_.ClearRecords();
    ExpectNoticeThenError(Run({"posts", "list"}), extra ? "1.2.0" : "1.1.0");
    EXPECT_EQ(Requests(), extra) << extra;
  }
}

TEST_F(UpdateNotice, EveryAnswerIsCachedButOnlyAnotherVersionIsAnnounced) {
  struct Case {
    std::string body;
    std::string cached;
    std::string notice;
  } cases[] = {
      {R"({})", "", ""},
      {R"({"version":null})", "", ""},
      {R"({"version":"1.0.0"})", "1.0.0", ""},
      {R"({"version":"0.9.0","notes":"x"})", "0.9.0", "0.9.0"},
      {R"({"version":"2.0.0-beta"})", "2.0.0-beta", "2.0.0-beta"},
  };
  for (const Case& c : cases) {
    RemoveCache();
    server_.On("/latest-version", Reply::Json(200, c.body));
    server_.ClearRecords();
    ProcResult r = Run({"posts", "list"});
    if (c.notice.empty()) {
      ExpectErrorOnly(r);
    } else {
      ExpectNoticeThenError(r, c.notice);
    }
    EXPECT_NE(ReadFileOrDie(CachePath()).find(R"("latest_version":")" + c.cached + "\"}"),
              std::string::npos)
        << c.body;
    // Cached: the next run does not ask.
    Run({"posts", "list"});
    EXPECT_EQ(Requests(), 1u) << c.body;
  }
}

TEST_F(UpdateNotice, FailedCheckIsSilentAndLeavesTheCache) {
  // A stale cache whose version must not be announced either.
  const std::string stale = CacheJson(Stamp(time(nullptr) - 5 * 3600, 0), "1.1.0");
  struct Case {
    const char* what;
    Reply reply;
  } cases[] = {
      {"500", Reply::Json(500, R"({"version":"1.2.0"})")},
      {"201", Reply::Json(201, R"({"version":"1.2.0"})")},
      {"404", Reply::Json(404, R"({"version":"1.2.0"})")},
      {"not JSON", Reply::Text(200, "<html>1.2.0</html>")},
      {"version not a string", Reply::Json(200, R"({"version":120})")},
      {"an array", Reply::Json(200, R"(["1.2.0"])")},
      {"a redirect loop", Reply::Redirect(302, "/latest-version")},
  };
  for (Case& c : cases) {
    WriteCache(stale);
    server_.On("/latest-version", c.reply);
    ProcResult r = Run({"posts", "list"});
    ExpectErrorOnly(r);
    EXPECT_EQ(ReadFileOrDie(CachePath()), stale) << c.what;
  }
  // Without a cache file none is created.
  RemoveCache();
  server_.On("/latest-version", Reply::Json(503, "{}"));
  ExpectErrorOnly(Run({"posts", "list"}));
  EXPECT_FALSE(FileExists(CachePath()));
}

TEST_F(UpdateNotice, SlowEndpointIsGivenUpAfterTwoSeconds) {
  // Both answers would announce 1.2.0 after three seconds; the check stops
  // waiting before that, for the headers as for the body.
  Reply slow_headers = VersionReply("1.2.0");
  slow_headers.delay_ms = 3000;
  Reply slow_body = VersionReply("1.2.0");
  slow_body.body_delay_ms = 3000;
  for (const Reply& reply : {slow_headers, slow_body}) {
    RemoveCache();
    server_.On("/latest-version", reply);
    ProcResult r = Run({"posts", "list"});
    ExpectErrorOnly(r);
    EXPECT_FALSE(FileExists(CachePath()));
  }
}

TEST_F(UpdateNotice, CiAndNoUpdateCheckSwitchItOffOnlyWhenExactlyTrue) {
  server_.On("/latest-version", VersionReply("1.2.0"));
  struct Case {
    std::map<std::string, std::string> env;
    bool checks;
  } cases[] = {
      {{{"CI", "true"}}, false},
      {{{"NO_UPDATE_CHECK", "true"}}, false},
      {{{"CI", "true"}, {"NO_UPDATE_CHECK", "false"}}, false},
      {{{"CI", "TRUE"}}, true},
      {{{"CI", "1"}}, true},
      {{{"CI", ""}}, true},
      {{{"NO_UPDATE_CHECK", "True"}}, true},
      {{{"NO_UPDATE_CHECK", "1"}}, true},
      {{{"CI", "false"}, {"NO_UPDATE_CHECK", "yes"}}, true},
  };
  for (const Case& c : cases) {
    RemoveCache();
    server_.ClearRecords();
    ProcResult r = Run({"posts", "list"}, c.env);
    std::string label = ::testing::PrintToString(c.env);
    if (c.checks) {
      ExpectNoticeThenError(r, "1.2.0");
      EXPECT_EQ(Requests(), 1u) << label;
    } else {
      ExpectErrorOnly(r);
      EXPECT_EQ(Requests(), 0u) << label;
      EXPECT_FALSE(FileExists(CachePath())) << label;
    }
  }
  // A fresh cache is not even read when switched off.
  WriteCache(CacheJson(Stamp(time(nullptr), 0), "1.2.0"));
  ExpectErrorOnly(Run({"posts", "list"}, {{"NO_UPDATE_CHECK", "true"}}));
}

TEST_F(UpdateNotice, CommandsNamedUpdateVersionConfigureOrHelpAreLeftAlone) {
  server_.On("/latest-version", VersionReply("1.2.0"));
  const std::vector<std::vector<std::string>> commands = {
      {"version"}, {"configure"}, {"help"}, {"help", "posts"}, {"posts", "update", "x"},
  };
  for (const auto& args : commands) {
    ProcResult r = Run(args);
    std::string label = ::testing::PrintToString(args);
    EXPECT_EQ(r.err.find("new version"), std::string::npos) << label << r.err;
    EXPECT_EQ(r.out.find("new version"), std::string::npos) << label;
    EXPECT_EQ(Requests(), 0u) << label;
    EXPECT_FALSE(FileExists(CachePath())) << label;
  }
  // The update command asks for itself, without the notice.
  server_.On("/latest-version", VersionReply("1.0.0"));
  ProcResult r = Run({"update"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Checking for updates...\nAlready up to date.\n");
  EXPECT_EQ(Requests(), 1u);
  EXPECT_FALSE(FileExists(CachePath()));
}

// The completion scripts call the hidden request command on every Tab press
// and throw its standard error away: no check there, however slow the
// endpoint. The commands that print the scripts still check.
TEST_F(UpdateNotice, CompletionRequestsMakeNoCheck) {
  Reply slow = VersionReply("1.2.0");
  slow.delay_ms = 1500;
  server_.On("/latest-version", slow);
  const std::vector<std::vector<std::string>> requests = {
      {"__complete", "posts", ""}, {"__completeNoDesc", ""}, {"__complete", "posts", "list", "--"}};
  for (const auto& args : requests) {
    ProcResult r = Run(args);
    std::string label = ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 0) << label << r.err;
    EXPECT_TRUE(r.err.starts_with("Completion ended with directive: ")) << label << r.err;
    EXPECT_EQ(Requests(), 0u) << label;
    EXPECT_FALSE(FileExists(CachePath())) << label;
  }
  ProcResult script = Run({"completion", "bash"});
  EXPECT_EQ(script.status, 0);
  EXPECT_EQ(script.err, Notice("1.2.0"));
  EXPECT_EQ(Requests(), 1u);
}

TEST_F(UpdateNotice, RunsAfterTheArgumentCheckAndBeforeRequiredOptions) {
  server_.On("/latest-version", VersionReply("1.2.0"));
  ProcResult r = Run({"posts", "create", "--caption", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Notice("1.2.0") + "Error: required flag(s) \"social-account\" not set\n");

  RemoveCache();
  server_.ClearRecords();
  struct Case {
    std::vector<std::string> args;
    std::string err;  // exact standard error; "" when help goes to standard output
  } cases[] = {
      {{"posts", "get"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"posts", "get", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"posts", "list", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"posts", "list", "--help"}, ""},
      {{"posts"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    ProcResult r = Run(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(Requests(), 0u);
  EXPECT_FALSE(FileExists(CachePath()));
}

TEST_F(UpdateNotice, GoesToStandardErrorOnly) {
  server_.On("/latest-version", VersionReply("1.2.0"));
  server_.On("/v1/posts", Reply::Json(200, R"({"data":[]})"));
  ProcResult r =
      Run({"posts", "list", "--all", "--json", "--base-url", server_.url(), "--api-key", "k"});
  EXPECT_TRUE(r.err.starts_with(Notice("1.2.0"))) << r.err;
  EXPECT_EQ(r.out.find("new version"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("update"), std::string::npos) << r.out;
}

// The released program: the same commands with the same variables set never
// reach the endpoint, and nothing in it reads the test build's variables.
TEST(ReleasedProgram, HasNoUpdateEndpointToContact) {
  TempDir home;
  TestServer server;
  server.On("/latest-version", VersionReply("1.2.0"));
  std::map<std::string, std::string> env = {{"APPDATA", home.path()},
                                            {"QUILLFORGE_TEST_UPDATE_BASE_URL", server.url()}};
  ProcResult list = RunProgram({"posts", "list"}, env);
  EXPECT_EQ(list.status, 1);
  EXPECT_TRUE(list.err.starts_with("Error: ")) << list.err;

  ProcResult update = RunProgram({"update"}, env);
  EXPECT_EQ(update.status, 1);
  EXPECT_EQ(update.err, "Error: update not available in development builds\n");
  EXPECT_EQ(update.out, "");

  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(FileExists(home.File("quillforge/update-check.json")));

  std::string binary = ReadFileOrDie(ProgramCommand().back());
  EXPECT_EQ(binary.find("QUILLFORGE_TEST_UPDATE_BASE_URL"), std::string::npos);
  EXPECT_EQ(binary.find("QUILLFORGE_TEST_FAIL_INSTALL"), std::string::npos);
  EXPECT_EQ(binary.find("QUILLFORGE_TEST_STOP_AT_INSTALL"), std::string::npos);
  EXPECT_EQ(binary.find("QUILLFORGE_TEST_UPDATE_PUBLIC_KEY"), std::string::npos);
}

// A copy of the test build in a temporary folder replaces itself.
class SelfUpdate : public UpdateNotice {
 protected:
  void SetUp() override {
    original_ = ReadFileOrDie(UpdateProgram());
    release_ = ReadFileOrDie(NewRelease());
    std::filesystem::create_directories(dir_.File("bin"));
    exe_ = dir_.File(TestingWindowsProgram() ? "bin/quillforge.exe" : "bin/quillforge");
    Install();
  }

  // A fresh copy of the program at exe_.
  void Install() {
    WriteFileOrDie(exe_, original_);
    ASSERT_EQ(chmod(exe_.c_str(), 0755), 0);
  }

  ProcResult RunCopy(const std::string& path, std::vector<std::string> args,
                     std::map<std::string, std::string> env = {}) {
    RunOptions o;
    o.command = ProgramCommandFor(path);
    o.args = std::move(args);
    o.env = {{"APPDATA", home_.path()}, {"QUILLFORGE_TEST_UPDATE_BASE_URL", server_.url()}};
    for (auto& [k, v] : env) o.env[k] = v;
    return RunProgram(o);
  }

  void Publish(const std::string& version, Reply download) {
    server_.On("/latest-version", VersionReply(version));
    server_.On(AssetPath(), std::move(download));
  }

  // After a successful update: on Windows the running program's file cannot
  // be deleted, so the backup may stay, holding the old program.
  void ExpectBackupGone() {
    const std::string backup = exe_ + ".backup";
    if (TestingWindowsProgram() && FileExists(backup)) {
      EXPECT_TRUE(ReadFileOrDie(backup) == original_);
    } else {
      EXPECT_FALSE(FileExists(backup));
    }
  }

  // The names in the program's folder but the program's own and, on
  // Windows, the backup (see ExpectBackupGone).
  std::vector<std::string> NamesBesideTheProgram() const {
    std::vector<std::string> names;
    const std::string exe_name = std::filesystem::path(exe_).filename().string();
    for (const auto& e : std::filesystem::directory_iterator(dir_.File("bin"))) {
      const std::string n = e.path().filename().string();
      if (n == exe_name || (TestingWindowsProgram() && n == exe_name + ".backup")) continue;
      names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The new release built for another machine: AArch64 (ELF e_machine 183)
  // or ARM64 (PE machine 0xAA64), everything else unchanged.
  std::string ForAnotherMachine() const {
    std::string f = release_;
    size_t machine = 18;
    if (TestingWindowsProgram()) {
      machine = static_cast<unsigned char>(f[0x3c]) | static_cast<unsigned char>(f[0x3d]) << 8;
      machine += 4;
      f[machine] = '\x64';
      f[machine + 1] = '\xaa';
    } else {
      f[machine] = static_cast<char>(183);
      f[machine + 1] = 0;
    }
    return f;
  }

  // Little-endian fields of a copy of the release.
  static uint64_t Get(const std::string& f, size_t offset, size_t width) {
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = v << 8 | static_cast<unsigned char>(f[offset + i]);
    return v;
  }
  static void Put(std::string& f, size_t offset, size_t width, uint64_t value) {
    for (size_t i = 0; i < width; ++i) f[offset + i] = static_cast<char>(value >> (8 * i) & 0xff);
  }

  // Whole files that no system could start as a program, each with what it
  // is: made from the release by changing its headers, and on Linux a
  // shared library as the linker makes it.
  std::vector<std::pair<std::string, std::string>> NotStartable() const {
    std::vector<std::pair<std::string, std::string>> files;
    std::string f = release_;
    if (TestingWindowsProgram()) {
      const size_t opt = Get(f, 0x3c, 4) + 24;
      Put(f, opt + 16, 4, 0x7fff0000);
      files.emplace_back("entry point outside every section", f);
      for (uint64_t subsystem : {1, 10}) {
        f = release_;
        Put(f, opt + 68, 2, subsystem);
        files.emplace_back("subsystem " + std::to_string(subsystem), f);
      }
      return files;
    }
    files.emplace_back("a shared library", ReadFileOrDie(QUILLFORGE_TEST_SHARED_OBJECT));
    Put(f, 24, 8, 0);
    files.emplace_back("entry point 0", f);
    f = release_;
    const size_t phoff = Get(f, 32, 8), phnum = Get(f, 56, 2);
    for (size_t i = 0; i < phnum; ++i) {
      if (Get(f, phoff + i * 56, 4) == 3) Put(f, phoff + i * 56, 4, 0);  // PT_INTERP: PT_NULL
    }
    files.emplace_back("interpreter entry nulled", f);
    return files;
  }

  // The release that behaves as `behaviour` says (tests/testbuild/new_release.cc).
  std::string ReleaseThat(const std::string& behaviour) const {
    const std::string marker = "QF-TEST-RELEASE-BEHAVIOUR:";
    std::string f = release_;
    const size_t at = f.find(marker + "version 1.2.0");
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return f;
    std::string field = behaviour;
    field.resize(64 - marker.size(), '\0');
    f.replace(at + marker.size(), field.size(), field);
    return f;
  }

  // 33 bytes that start like a program of this platform.
  static std::string TinyFake() {
    std::string magic = TestingWindowsProgram() ? "MZ" : "\177ELF";
    return magic + std::string(33 - magic.size(), '\x02');
  }

  // The old program still runs from its path.
  void ExpectOldProgramRuns(const std::string& what) {
    EXPECT_EQ(RunCopy(exe_, {"version"}).out, "1.0.0\n") << what;
  }

  const std::string kChecked = "Checking for updates...\nUpdating 1.0.0 " + kArrow + " 1.2.0...\n";
  const std::string kUpdating = kChecked + kNoKey;
  const std::string kNotAProgram =
      kUpdating + "Error: downloading binary: not a complete x86-64 program for this platform\n";

  TempDir dir_;
  std::string exe_;
  std::string original_;
  std::string release_;
};

TEST_F(SelfUpdate, InstallsTheDownloadedProgram) {
  Publish("1.2.0", Reply::Bytes(200, release_));
  time_t before = time(nullptr);
  ProcResult r =
      RunCopy(exe_, {"update", "extra", "words"}, {{"QUILLFORGE_API_KEY", "sk-x"}, {"TZ", "UTC0"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kUpdating + "Updated to 1.2.0.\n");
  EXPECT_EQ(r.out, "");

  EXPECT_TRUE(ReadFileOrDie(exe_) == release_);
  if (!TestingWindowsProgram()) {
    EXPECT_EQ(FileMode(exe_), 0755);
  }
  EXPECT_FALSE(FileExists(exe_ + ".new"));
  ExpectBackupGone();
  ProcResult now = RunCopy(exe_, {"version"});
  EXPECT_EQ(now.out, "1.2.0\n");

  std::vector<RecordedRequest> reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/latest-version");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, AssetPath());
  EXPECT_FALSE(reqs[1].HasHeader("Authorization"));
  EXPECT_EQ(reqs[1].Header("User-Agent"), UserAgent());

  // The cache holds the installed version, checked now.
  std::string cache = ReadFileOrDie(CachePath());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(cache, m,
                               std::regex(R"(\{"last_check":"([^".]+)(\.[0-9]+)?Z",)"
                                          R"("latest_version":"1\.2\.0"\})")))
      << cache;
  EXPECT_GE(m[1].str() + "Z", Stamp(before, 0));
}

TEST_F(SelfUpdate, ReusesLeftoversOfAnEarlierRun) {
  Publish("1.2.0", Reply::Bytes(200, release_));
  // Longer than the download: anything not truncated would remain.
  WriteFileOrDie(exe_ + ".new", std::string(release_.size() * 2, 'x'));
  WriteFileOrDie(exe_ + ".backup", "an older program");
  ProcResult r = RunCopy(exe_, {"update"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFileOrDie(exe_) == release_);
  EXPECT_FALSE(FileExists(exe_ + ".new"));
  ExpectBackupGone();
}

// A link left at the temporary file's path is replaced, not followed: the
// file it names keeps its bytes.
TEST_F(SelfUpdate, LinkAtTheTemporaryPathIsNotFollowed) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "a POSIX link at the path";
  Publish("1.2.0", Reply::Bytes(200, release_));
  const std::string other = dir_.File("someone-elses-file");
  WriteFileOrDie(other, "not to be overwritten");
  std::filesystem::create_symlink(other, exe_ + ".new");
  ProcResult r = RunCopy(exe_, {"update"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFileOrDie(exe_) == release_);
  EXPECT_TRUE(ReadFileOrDie(other) == "not to be overwritten")
      << "the file the link names was written";
  EXPECT_FALSE(std::filesystem::is_symlink(exe_));
}

TEST_F(SelfUpdate, ReplacesTheTargetOfASymbolicLink) {
  Publish("1.2.0", Reply::Bytes(200, release_));
  std::filesystem::create_directories(dir_.File("links"));
  const std::string link = dir_.File("links/quillforge");
  std::filesystem::create_symlink(exe_, link);
  ProcResult r = RunCopy(link, {"update"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), exe_);
  EXPECT_TRUE(ReadFileOrDie(exe_) == release_);
  EXPECT_FALSE(FileExists(link + ".new"));
  EXPECT_EQ(RunCopy(link, {"version"}).out, "1.2.0\n");
}

TEST_F(SelfUpdate, AlreadyUpToDateDownloadsNothing) {
  Publish("1.0.0", Reply::Bytes(200, release_));
  ProcResult r = RunCopy(exe_, {"update"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Checking for updates...\nAlready up to date.\n");
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_TRUE(ReadFileOrDie(exe_) == original_);
  EXPECT_FALSE(FileExists(CachePath()));
}

TEST_F(SelfUpdate, FailuresKeepTheProgramAndLeaveNoTemporaryFile) {
  Reply cut = Reply::Bytes(200, release_);
  cut.cut_after = release_.size() / 2;
  // The connection closed early with no length announced: to the HTTP
  // client the answer looks complete.
  Reply cut_unannounced = cut;
  cut_unannounced.no_length = true;
  Reply partial = Reply::Bytes(206, release_);
  partial.Header("Content-Range", "bytes 0-" + std::to_string(release_.size() - 1) + "/" +
                                      std::to_string(release_.size()));
  struct Case {
    std::string what;
    Reply version;
    Reply download;
    std::string err;  // standard error; a trailing "*" matches any rest
  } cases[] = {
      {"version check fails", Reply::Json(500, "{}"), Reply::Bytes(200, release_),
       "Checking for updates...\nError: checking for updates: status 500\n"},
      {"version check not JSON", Reply::Text(200, "1.2.0"), Reply::Bytes(200, release_),
       "Checking for updates...\nError: checking for updates: *"},
      {"download missing", VersionReply("1.2.0"), Reply::Json(404, R"({"error":"not found"})"),
       kUpdating + "Error: download failed: HTTP 404\n"},
      {"download redirected to a failure", VersionReply("1.2.0"), Reply::Redirect(302, "/missing"),
       kUpdating + "Error: download failed: HTTP 404\n"},
      {"a web page served as the program", VersionReply("1.2.0"), HtmlPage(),
       kUpdating + "Error: downloading binary: not a " +
           (TestingWindowsProgram() ? "Windows" : "Linux") +
           " executable (the download starts with \"<!DOCTYP\")\n"},
      {"an empty download", VersionReply("1.2.0"), Reply::Bytes(200, ""),
       kUpdating + "Error: downloading binary: the download is empty\n"},
      {"a download cut short", VersionReply("1.2.0"), cut,
       kUpdating + "Error: downloading binary: *"},
      {"a download cut short without a length", VersionReply("1.2.0"), cut_unannounced,
       kNotAProgram},
      {"a program for another machine", VersionReply("1.2.0"),
       Reply::Bytes(200, ForAnotherMachine()), kNotAProgram},
      {"33 bytes after the magic", VersionReply("1.2.0"), Reply::Bytes(200, TinyFake()),
       kNotAProgram},
      // Only 200 delivers the program, whatever the body.
      {"203 with the program", VersionReply("1.2.0"), Reply::Bytes(203, release_),
       kUpdating + "Error: download failed: HTTP 203\n"},
      {"206 with the whole program", VersionReply("1.2.0"), partial,
       kUpdating + "Error: download failed: HTTP 206\n"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (auto& [what, file] : NotStartable()) {
    all.push_back(
        {"not startable: " + what, VersionReply("1.2.0"), Reply::Bytes(200, file), kNotAProgram});
  }
  for (Case& c : all) {
    Install();
    server_.On("/latest-version", c.version);
    server_.On(AssetPath(), c.download);
    ProcResult r = RunCopy(exe_, {"update"});
    EXPECT_EQ(r.status, 1) << c.what;
    if (c.err.ends_with("*")) {
      std::string prefix = c.err.substr(0, c.err.size() - 1);
      EXPECT_TRUE(r.err.starts_with(prefix)) << c.what << ":\n" << r.err;
      EXPECT_TRUE(r.err.ends_with("\n")) << c.what;
    } else {
      EXPECT_EQ(r.err, c.err) << c.what;
    }
    EXPECT_TRUE(ReadFileOrDie(exe_) == original_) << c.what;
    EXPECT_FALSE(FileExists(exe_ + ".new")) << c.what;
    EXPECT_FALSE(FileExists(exe_ + ".backup")) << c.what;
    EXPECT_FALSE(FileExists(CachePath())) << c.what;
    ExpectOldProgramRuns(c.what);
  }
}

// An https endpoint that redirects the download to http installs nothing.
TEST_F(SelfUpdate, DownloadIsNeverRedirectedFromHttpsToHttp) {
  if (TestingWindowsProgram()) {
    GTEST_SKIP() << "Wine's TLS does not take the tests' certificate authority";
  }
  TestServer tls(TestServer::Scheme::kHttps);
  tls.On("/latest-version", VersionReply("1.2.0"));
  tls.On(AssetPath(), Reply::Redirect(302, server_.url() + AssetPath()));
  server_.On(AssetPath(), Reply::Bytes(200, release_));
  ProcResult r = RunCopy(
      exe_, {"update"},
      {{"QUILLFORGE_TEST_UPDATE_BASE_URL", tls.url()}, {"SSL_CERT_FILE", TestServer::CaFile()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kUpdating + "Error: downloading update: GET \"" + tls.url() + AssetPath() +
                       "\": redirect from \"" + tls.url() + AssetPath() + "\" to \"" +
                       server_.url() + AssetPath() +
                       "\" refused: https is never redirected to http\n");
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(ReadFileOrDie(exe_) == original_);
  EXPECT_FALSE(FileExists(exe_ + ".new"));
}

// The file being downloaded is the owner's alone, whatever the umask, and
// also when an earlier run left one open to everyone: that one is replaced,
// so a handle someone opened on it meanwhile writes nothing into the
// program.
TEST_F(SelfUpdate, DownloadIsOwnerOnlyUntilItIsWhole) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "Windows has no permission bits";
  const std::string temp = exe_ + ".new";
  const mode_t old_umask = ::umask(0);
  for (bool leftover : {false, true}) {
    // The body is held back until the file has been looked at.
    Reply held = Reply::Bytes(200, release_);
    held.body_gate = std::make_shared<Gate>();
    Publish("1.2.0", held);
    Install();
    int stale = -1;
    if (leftover) {
      WriteFileOrDie(temp, "left by an earlier run");
      ASSERT_EQ(chmod(temp.c_str(), 0666), 0);
      stale = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(stale, 0);
    } else {
      std::filesystem::remove(temp);
    }
    ProcResult r;
    std::atomic<bool> ended{false};
    std::thread update([&] {
      r = RunCopy(exe_, {"update"});
      ended = true;
    });
    // The file exists, empty, from the moment the headers arrive until the
    // body does: wait for it as long as the update runs (a minute at most).
    int mode = -1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (mode < 0 && !ended && std::chrono::steady_clock::now() < give_up) {
      struct stat st;
      if (::stat(temp.c_str(), &st) == 0 && st.st_size == 0) {
        mode = st.st_mode & 07777;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (stale >= 0) {
      // Past the end of the download: bytes that would stay in the program.
      const std::string bytes = "written through an old handle";
      EXPECT_EQ(::pwrite(stale, bytes.data(), bytes.size(), static_cast<off_t>(release_.size())),
                static_cast<ssize_t>(bytes.size()));
      ::close(stale);
    }
    held.body_gate->Open();
    update.join();
    EXPECT_EQ(mode, 0700) << (leftover ? "leftover" : "fresh");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FileMode(exe_), 0755);
    EXPECT_TRUE(ReadFileOrDie(exe_) == release_) << (leftover ? "leftover" : "fresh");
  }
  ::umask(old_umask);
}

// Stopped where the download is moved into place, the update leaves the old
// program at its path (the backup is a second name of it) and the next
// update completes.
TEST_F(SelfUpdate, StoppedBeforeTheFinalRenameLeavesAProgramAtThePath) {
  if (TestingWindowsProgram()) {
    GTEST_SKIP() << "a running .exe cannot be replaced: Windows renames it away first";
  }
  Publish("1.2.0", Reply::Bytes(200, release_));
  ProcResult stopped = RunCopy(exe_, {"update"}, {{"QUILLFORGE_TEST_STOP_AT_INSTALL", "1"}});
  EXPECT_EQ(stopped.status, 9) << stopped.err;
  ASSERT_TRUE(FileExists(exe_));
  EXPECT_TRUE(ReadFileOrDie(exe_) == original_);
  EXPECT_EQ(FileMode(exe_), 0755);
  ExpectOldProgramRuns("after the stop");
  EXPECT_TRUE(ReadFileOrDie(exe_ + ".backup") == original_);
  EXPECT_TRUE(ReadFileOrDie(exe_ + ".new") == release_);

  ProcResult r = RunCopy(exe_, {"update"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFileOrDie(exe_) == release_);
  EXPECT_EQ(NamesBesideTheProgram(), std::vector<std::string>{});
}

// With a second name of the program already at the backup's path (planted,
// or what a stopped update leaves), the update still leaves nothing of its
// own beside the program.
TEST_F(SelfUpdate, LeavesNoFileItMadeBesideTheProgram) {
  Publish("1.2.0", Reply::Bytes(200, release_));
  for (bool planted : {false, true}) {
    SCOPED_TRACE(planted ? "a link at the backup's path" : "nothing there");
    std::filesystem::remove_all(dir_.File("bin"));
    std::filesystem::create_directories(dir_.File("bin"));
    Install();
    if (planted) {
      ASSERT_EQ(::link(exe_.c_str(), (exe_ + ".backup").c_str()), 0);
    }
    ProcResult r = RunCopy(exe_, {"update"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFileOrDie(exe_) == release_);
    ExpectBackupGone();
    if (TestingWindowsProgram()) {
      // A running program's file cannot be deleted: the planted name, moved
      // aside, goes with the next update, as the backup does.
      Install();
      r = RunCopy(exe_, {"update"});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(NamesBesideTheProgram(), std::vector<std::string>{});
  }
}

// A program that passes the structure check but does not answer `version`
// with the version announced is undone: the old program is back at its
// path, running, with nothing left beside it.
TEST_F(SelfUpdate, NewProgramThatDoesNotRunIsUndone) {
  std::string flood_shown;
  for (int i = 0; i < 16; ++i) flood_shown += "1.2.0\\n";
  flood_shown += "1.2.";
  struct Case {
    std::string behaviour;
    std::string cause;
  } cases[] = {
      {"abort", TestingWindowsProgram() ? "exit status 3" : "killed by signal 6"},
      {"exit 3", "exit status 3"},
      {"version 1.3.0", "it printed \"1.3.0\\n\" instead of version 1.2.0"},
      {"version 1.2.0-rc1", "it printed \"1.2.0-rc1\\n\" instead of version 1.2.0"},
      {"flood", "it printed \"" + flood_shown + "\"... instead of version 1.2.0"},
      // The limit is 10 s; the test build takes 2 from the environment
      // here (the others keep 10, for a slow start under load).
      {"hang", "timed out after 2 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    std::filesystem::remove_all(dir_.File("bin"));
    std::filesystem::create_directories(dir_.File("bin"));
    Install();
    RemoveCache();
    Publish("1.2.0", Reply::Bytes(200, ReleaseThat(c.behaviour)));
    std::map<std::string, std::string> env;
    if (c.behaviour == "hang") env["QUILLFORGE_TEST_TRIAL_RUN_LIMIT"] = "2";
    ProcResult r = RunCopy(exe_, {"update"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUpdating + "Error: installing new binary: the new program did not run: " +
                         c.cause + "\n");
    EXPECT_TRUE(ReadFileOrDie(exe_) == original_);
    EXPECT_EQ(NamesBesideTheProgram(), std::vector<std::string>{});
    EXPECT_FALSE(FileExists(exe_ + ".backup"));
    EXPECT_FALSE(FileExists(CachePath()));
    ExpectOldProgramRuns(c.behaviour);
  }
}

TEST_F(SelfUpdate, FailedInstallPutsTheOldProgramBack) {
  Publish("1.2.0", Reply::Bytes(200, release_));
  ProcResult r = RunCopy(exe_, {"update"}, {{"QUILLFORGE_TEST_FAIL_INSTALL", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kUpdating + "Error: installing new binary: rename " + ProgramPath(exe_) +
                       ".new " + ProgramPath(exe_) + ": failure injected by the test build\n");
  EXPECT_TRUE(ReadFileOrDie(exe_) == original_);
  EXPECT_FALSE(FileExists(exe_ + ".backup"));
  // The download stays where it is.
  EXPECT_TRUE(ReadFileOrDie(exe_ + ".new") == release_);
  EXPECT_FALSE(FileExists(CachePath()));
  EXPECT_EQ(RunCopy(exe_, {"version"}).out, "1.0.0\n");
}

// A build that carries a release key (a throwaway pair made here) installs
// only what the endpoint's SHA256SUMS, signed with that key, gives the
// SHA-256 of.
class SignedUpdate : public SelfUpdate {
 protected:
  void SetUp() override {
    SelfUpdate::SetUp();
    key_ = MakeReleaseKey(keys_.path());
    other_ = MakeReleaseKey(keys_.path(), "other");
  }

  static std::string Sha256Hex(const std::string& data) {
    RunOptions o;
    o.stdin_data = data;
    ProcResult r = RunCommand({"sha256sum"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 64);
  }

  // The release folder's list: the asset's line among the others.
  std::string Sums(const std::string& asset_bytes) const {
    return Sha256Hex("deb") + "  quillforge_1.2.0_amd64.deb\n" + Sha256Hex(asset_bytes) + "  " +
           AssetPath().substr(1) + "\n" + Sha256Hex("zip") + "  quillforge-1.2.0-windows.zip\n";
  }

  void PublishSigned(const std::string& sums, const std::string& sig) {
    Publish("1.2.0", Reply::Bytes(200, release_));
    server_.On("/SHA256SUMS", Reply::Text(200, sums));
    server_.On("/SHA256SUMS.sig", Reply::Bytes(200, sig));
  }

  ProcResult RunSigned(const std::string& key) {
    return RunCopy(exe_, {"update"}, {{"QUILLFORGE_TEST_UPDATE_PUBLIC_KEY", key}});
  }

  TempDir keys_;
  ReleaseKey key_;
  ReleaseKey other_;
};

TEST_F(SignedUpdate, InstallsASignedRelease) {
  const std::string sums = Sums(release_);
  PublishSigned(sums, SignWith(key_, sums));
  // The key as a file, then as its text.
  for (const std::string& key : {ProgramPath(key_.public_pem_path), key_.public_pem}) {
    Install();
    server_.ClearRecords();
    ProcResult r = RunSigned(key);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kChecked + "Updated to 1.2.0.\n");
    EXPECT_TRUE(ReadFileOrDie(exe_) == release_);
    EXPECT_EQ(RunCopy(exe_, {"version"}).out, "1.2.0\n");
    EXPECT_FALSE(FileExists(exe_ + ".new"));

    std::vector<RecordedRequest> reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].target, AssetPath());
    EXPECT_EQ(reqs[2].target, "/SHA256SUMS");
    EXPECT_EQ(reqs[3].target, "/SHA256SUMS.sig");
    for (const RecordedRequest& q : reqs) {
      EXPECT_FALSE(q.HasHeader("Authorization")) << q.target;
      EXPECT_EQ(q.Header("User-Agent"), UserAgent()) << q.target;
    }
  }
}

TEST_F(SignedUpdate, RefusesWhatTheKeyDidNotSign) {
  const std::string sums = Sums(release_);
  const std::string sig = SignWith(key_, sums);
  std::string tampered_sums = sums;
  tampered_sums.replace(tampered_sums.find("  quillforge_1.2.0"), 2, " *");
  std::string tampered_asset = release_;
  tampered_asset[tampered_asset.size() / 2] ^= 1;
  const std::string asset = AssetPath().substr(1);
  const std::string no_line = Sha256Hex(release_) + "  " + asset + ".old\n";
  // 64 KiB and one byte of well-formed lines, signed.
  std::string huge = sums;
  while (huge.size() <= 64 * 1024) huge += std::string(64, '0') + "  padding\n";
  const std::string kFailed = kChecked + "Error: verifying download: ";
  struct Case {
    const char* what;
    std::string sums;    // served as SHA256SUMS; empty: 404
    std::string sig;     // served as SHA256SUMS.sig; empty: 404
    std::string served;  // the asset
    std::string err;     // a trailing "*" matches any rest
  } cases[] = {
      {"signed with another key", sums, SignWith(other_, sums), release_,
       kFailed + "SHA256SUMS.sig against the release key: the signature does not match\n"},
      {"SHA256SUMS changed after signing", tampered_sums, sig, release_,
       kFailed + "SHA256SUMS.sig against the release key: the signature does not match\n"},
      {"the asset changed", sums, sig, tampered_asset,
       kFailed + "the SHA-256 of " + asset + " is " + Sha256Hex(tampered_asset) +
           ", SHA256SUMS gives " + Sha256Hex(release_) + "\n"},
      {"no signature", sums, "", release_, kFailed + "SHA256SUMS.sig: HTTP 404\n"},
      {"no SHA256SUMS", "", sig, release_, kFailed + "SHA256SUMS: HTTP 404\n"},
      {"no line for the asset", no_line, SignWith(key_, no_line), release_,
       kFailed + "SHA256SUMS has no line for " + asset + "\n"},
      {"a signature that is not DER", sums, "MEUCIQ" + sums.substr(0, 64), release_,
       kFailed + "SHA256SUMS.sig: the signature is not a DER ECDSA P-256 signature\n"},
      {"SHA256SUMS past 64 KiB", huge, SignWith(key_, huge), release_,
       kFailed + "fetching SHA256SUMS: response larger than 64 KiB\n"},
  };
  for (const Case& c : cases) {
    Install();
    Publish("1.2.0", Reply::Bytes(200, c.served));
    server_.On("/SHA256SUMS", c.sums.empty() ? Reply::Json(404, "{}") : Reply::Text(200, c.sums));
    server_.On("/SHA256SUMS.sig",
               c.sig.empty() ? Reply::Json(404, "{}") : Reply::Bytes(200, c.sig));
    ProcResult r = RunSigned(ProgramPath(key_.public_pem_path));
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_TRUE(ReadFileOrDie(exe_) == original_) << c.what;
    EXPECT_EQ(NamesBesideTheProgram(), std::vector<std::string>{}) << c.what;
    EXPECT_FALSE(FileExists(CachePath())) << c.what;
    ExpectOldProgramRuns(c.what);
  }
}

// SHA256SUMS and its signature come within the download's time-out (60
// seconds, lowered here to 4): an endpoint that sends the program at once
// and then stalls them installs nothing. The list comes 3 s before the
// time runs out, so a slow start cannot make it late; the signature, 3.5 s
// after it, can only come later still.
TEST_F(SignedUpdate, ChecksumsComeWithinTheDownloadsTimeOut) {
  const std::string sums = Sums(release_);
  const std::string sig = SignWith(key_, sums);
  Reply slow_sums = Reply::Text(200, sums);
  slow_sums.delay_ms = 1000;
  Reply slow_sig = Reply::Bytes(200, sig);
  slow_sig.delay_ms = 3500;
  Publish("1.2.0", Reply::Bytes(200, release_));
  server_.On("/SHA256SUMS", slow_sums);
  server_.On("/SHA256SUMS.sig", slow_sig);
  ProcResult r = RunCopy(exe_, {"update"},
                         {{"QUILLFORGE_TEST_UPDATE_PUBLIC_KEY", key_.public_pem},
                          {"QUILLFORGE_TEST_DOWNLOAD_TIMEOUT_MS", "4000"}});
  EXPECT_EQ(r.status, 1);
  // Each waited for alone would come in time; the second runs out.
  EXPECT_TRUE(r.err.starts_with(kChecked + "Error: verifying download: fetching SHA256SUMS.sig: "))
      << r.err;
  EXPECT_LT(r.seconds, 10);
  EXPECT_TRUE(ReadFileOrDie(exe_) == original_);
  EXPECT_EQ(NamesBesideTheProgram(), std::vector<std::string>{});
}

// A key that cannot be read is no key: nothing is installed.
TEST_F(SignedUpdate, ABrokenKeyInstallsNothing) {
  const std::string sums = Sums(release_);
  PublishSigned(sums, SignWith(key_, sums));
  ProcResult r = RunSigned("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kChecked +
                       "Error: verifying download: the build's release key: the release key is "
                       "not an uncompressed ECDSA P-256 public key\n");
  EXPECT_TRUE(ReadFileOrDie(exe_) == original_);
  EXPECT_FALSE(FileExists(exe_ + ".new"));
}

}  // namespace
}  // namespace qf::test
