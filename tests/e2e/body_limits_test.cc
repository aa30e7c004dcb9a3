// Bounded bodies: an answer that never ends, or a small compressed answer
// that unpacks to gigabytes, is cut off at its limit (base/limits.h) with a
// clear error, in little time and memory. The limits of one API answer, of
// the update download and of an --all walk are lowered through the test-only
// build (tests/testbuild/limits_from_env.cc) so that the tests reach them
// quickly; the version check runs against its real limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bombs.h"
#include "support/process.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

constexpr char kKey[] = "qf-limits-key-5d21e0";
constexpr uint64_t kMiB = uint64_t{1} << 20;

class BodyLimits : public ::testing::Test {
 protected:
  // The test build, with no update check unless `updates` names an endpoint.
  ProcResult Run(std::vector<std::string> args, std::map<std::string, std::string> env,
                 const std::string& updates = "") {
    RunOptions o;
    o.command = TestBuildCommand();
    o.args = std::move(args);
    o.env = {{"HOME", home_.path()}, {"APPDATA", home_.path()}};
    if (updates.empty()) {
      o.env["NO_UPDATE_CHECK"] = "true";
    } else {
      o.env["QUILLFORGE_TEST_UPDATE_BASE_URL"] = updates;
    }
    for (auto& [k, v] : env) o.env[k] = v;
    ProcResult r = RunProgram(o);
    EXPECT_EQ(r.out.find(kKey), std::string::npos);
    EXPECT_EQ(r.err.find(kKey), std::string::npos);
    return r;
  }
  ProcResult Api(const std::string& url, std::vector<std::string> args,
                 std::map<std::string, std::string> env) {
    args.insert(args.end(), {"--base-url", url, "--api-key", kKey});
    return Run(std::move(args), std::move(env));
  }

  TempDir home_;
};

// Runs `posts list` with the version check asking `updates` (none when
// empty), and tells how many seconds after the program's start its API
// request arrived.
class VersionCheckDelay {
 public:
  VersionCheckDelay() {
    api_.SetHandler([this](const RecordedRequest&) {
      std::lock_guard<std::mutex> lock(mu_);
      arrived_ = std::chrono::steady_clock::now();
      return Reply::Json(200, R"({"data":[{"id":"p1","text":"hi"}]})");
    });
  }
  double Run(const std::string& updates, const std::string& home, ProcResult* r) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      arrived_.reset();
    }
    const auto start = std::chrono::steady_clock::now();
    RunOptions o;
    o.command = TestBuildCommand();
    o.args = {"posts", "list", "--base-url", api_.url(), "--api-key", kKey};
    o.env = {{"HOME", home}, {"APPDATA", home}};
    if (updates.empty()) {
      o.env["NO_UPDATE_CHECK"] = "true";
    } else {
      o.env["QUILLFORGE_TEST_UPDATE_BASE_URL"] = updates;
    }
    *r = RunProgram(o);
    std::lock_guard<std::mutex> lock(mu_);
    return arrived_ ? std::chrono::duration<double>(*arrived_ - start).count() : 1e9;
  }

 private:
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> arrived_;
  TestServer api_;
};

// A 1 MB answer that unpacks to 1 GiB of zeros, sent to the version check
// before a command: the check gives up within its 64 KiB, so the command
// starts about as soon as without any check, and the program's memory stays
// small. (Reading the whole answer took seconds and gigabytes.) Under Wine,
// whose WinHTTP decodes nothing, the answer stays 1 MB of compressed bytes.
TEST_F(BodyLimits, GzipBombOnTheVersionCheckCostsNeitherTimeNorMemory) {
  VersionCheckDelay delay;
  Reply bomb = Reply::Bytes(200, ZerosBomb("gzip", 1024));
  bomb.Header("Content-Encoding", "gzip");
  TestServer updates;
  updates.On("/latest-version", bomb);

  ProcResult plain, bombed;
  const double plain_start = delay.Run("", home_.path(), &plain);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const double bombed_start = delay.Run(updates.url(), home_.path(), &bombed);

  EXPECT_EQ(updates.request_count(), 1u);
  EXPECT_EQ(bombed.status, 0) << bombed.err;
  EXPECT_EQ(bombed.out, plain.out);
  EXPECT_EQ(bombed.err, "");
  // The check's own time-out is 2 seconds; a slow machine gets half a
  // second more.
  EXPECT_LT(bombed_start, plain_start + 2.5)
      << "the command started " << bombed_start << " s after the program, " << plain_start
      << " s without the check";
  // Under Wine the figure is the launcher's, not the program's.
  if (!TestingWindowsProgram()) {
    EXPECT_LT(bombed.max_rss_kb, 100 * 1024) << "peak memory " << bombed.max_rss_kb << " KiB";
  }
}

// The version check redirected, the redirect's body a bomb (SlowBomb) in each
// encoding the program offers: the body of a redirect is never decoded, so
// the check follows it at once, reads the answer there and the command
// starts about as soon as without any check. (The redirect's body used to be
// unpacked whole, outside both time limits: from 6 seconds (zstd, 64 GiB)
// to minutes, on every command.)
TEST_F(BodyLimits, BombInsideARedirectOnTheVersionCheckIsNeverUnpacked) {
  VersionCheckDelay delay;
  ProcResult plain;
  const double plain_start = delay.Run("", home_.path(), &plain);
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char* encoding : {"gzip", "deflate", "br", "zstd"}) {
    SCOPED_TRACE(encoding);
    TestServer updates;
    Reply redirect = Reply::Bytes(302, SlowBomb(encoding));
    redirect.Header("Location", "/okjson").Header("Content-Encoding", encoding);
    updates.On("/latest-version", redirect);
    updates.On("/okjson", Reply::Json(200, R"({"version":"1.0.0"})"));
    TempDir home;  // a check that succeeds is not made again for a day
    ProcResult r;
    const double start = delay.Run(updates.url(), home.path(), &r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> paths;
    for (const RecordedRequest& q : updates.requests()) paths.push_back(q.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/latest-version", "/okjson"}));
    EXPECT_LT(start, plain_start + 2.5)
        << "the command started " << start << " s after the program, " << plain_start
        << " s without the check";
  }
}

// One answer of the service past its limit (1 MiB here): the read stops
// there, nothing of the answer is printed, and the error says why.
TEST_F(BodyLimits, EndlessAnswerStopsAtTheLimit) {
  const std::string gzip = ZerosBomb("gzip", 64);
  struct Case {
    std::string what;
    std::string head;
    std::string piece;
  } cases[] = {
      {"endless JSON, no length",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
       "{\"data\":[",
       R"({"id":"p1","text":")" + std::string(1000, 'x') + "\"},"},
      {"endless error answer",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
       "Connection: close\r\n\r\n",
       std::string(4096, 'e')},
      {"gzip bomb",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
       "Content-Length: " +
           std::to_string(gzip.size()) + "\r\nConnection: close\r\n\r\n" + gzip,
       ""},
  };
  for (const Case& c : cases) {
    // Wine's WinHTTP decodes no compressed answer: it would count 66 KB.
    if (TestingWindowsProgram() && c.what == "gzip bomb") continue;
    // The piece over and over: 256 MiB at most keeps a program that does not
    // stop from taking all of the machine's memory; it lies far past the limit.
    RawServer server({.bytes = c.head, .repeat = c.piece, .repeat_bytes = 256 * kMiB});
    ProcResult r = Api(server.url(), {"posts", "list"},
                       {{"QUILLFORGE_TEST_RESPONSE_LIMIT", std::to_string(kMiB)}});
    EXPECT_EQ(r.status, 1) << c.what;
    // Compared without printing: a program that reads on prints megabytes.
    EXPECT_TRUE(r.out.empty()) << c.what << ": " << r.out.size() << " bytes on standard output";
    EXPECT_TRUE(r.err == "Error: reading response: response larger than 1 MiB\n")
        << c.what << ": " << r.err.substr(0, 200);
    EXPECT_EQ(server.requests(), 1) << c.what;
    // The program hung up soon after the limit.
    EXPECT_LT(server.repeat_sent(), 64 * kMiB) << c.what;
  }
}

// An --all walk whose pages never repeat and never end: it stops once the
// items collected pass their limit (1 MiB here), and prints none of them.
TEST_F(BodyLimits, EndlessWalkStopsAtTheLimit) {
  TestServer server;
  std::atomic<int> pages{0};
  server.SetHandler([&](const RecordedRequest&) {
    // Past 100 pages the list ends after all, so that a walk without the
    // limit finishes (and fails the test) instead of filling the memory.
    const int n = pages++;
    if (n >= 100) return Reply::Json(200, R"({"data":[]})");
    std::string page = R"({"data":[)";
    for (int i = 0; i < 100; ++i) {
      page += (i ? "," : "") + std::string(R"({"id":"p)") + std::to_string(n) + "-" +
              std::to_string(i) + R"(","text":")" + std::string(1000, 't') + "\"}";
    }
    return Reply::Json(200, page + "]}");
  });
  ProcResult r = Api(server.url(), {"posts", "list", "--all"},
                     {{"QUILLFORGE_TEST_WALK_LIMIT", std::to_string(kMiB)}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes on standard output";
  // About 100 KiB a page: the eleventh passes 1 MiB.
  EXPECT_EQ(r.err, "Error: paging stopped: items larger than 1 MiB in total after 11 pages\n");
  EXPECT_EQ(server.request_count(), 11u);
}

// The update download past its limit (64 KiB here) is not installed.
TEST_F(BodyLimits, OversizedDownloadIsNotInstalled) {
  const char* p = std::getenv("QUILLFORGE_TEST_UPDATE_PROGRAM");
  const std::string program = p && *p ? p : QUILLFORGE_TEST_UPDATE_PROGRAM;
  const char* n = std::getenv("QUILLFORGE_TEST_NEW_RELEASE");
  std::string release = ReadFileOrDie(n && *n ? n : QUILLFORGE_TEST_NEW_RELEASE);
  release.resize(release.size() + 256 * 1024, '\0');
  TempDir dir;
  const std::string exe = dir.File(TestingWindowsProgram() ? "quillforge.exe" : "quillforge");
  const std::string original = ReadFileOrDie(program);
  WriteFileOrDie(exe, original);
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);

  TestServer server;
  server.On("/latest-version", Reply::Json(200, R"({"version":"1.2.0"})"));
  server.On(TestingWindowsProgram() ? "/cli-windows-x64.exe" : "/cli-linux-x64",
            Reply::Bytes(200, release));
  RunOptions o;
  o.command = ProgramCommandFor(exe);
  o.args = {"update"};
  o.env = {{"APPDATA", home_.path()},
           {"QUILLFORGE_TEST_UPDATE_BASE_URL", server.url()},
           {"QUILLFORGE_TEST_DOWNLOAD_LIMIT", std::to_string(64 * 1024)}};
  ProcResult r = RunProgram(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Checking for updates...\nUpdating 1.0.0 \xE2\x86\x92 1.2.0...\n"
            "This build carries no release key: the download's signature is not checked.\n"
            "Error: downloading binary: response larger than 64 KiB\n");
  EXPECT_TRUE(ReadFileOrDie(exe) == original);
  EXPECT_FALSE(FileExists(exe + ".new"));
  EXPECT_FALSE(FileExists(exe + ".backup"));
}

// The released program has no way to change its limits: the test build's
// variables mean nothing to it, and their names are nowhere in it.
TEST(ReleasedProgramLimits, CannotBeChanged) {
  TempDir home;
  TestServer server;
  const std::string body = R"({"data":[{"id":"p1","text":")" + std::string(4000, 'x') + "\"}]}";
  server.On("/v1/posts", Reply::Json(200, body));
  ProcResult r =
      RunProgram({"posts", "list", "--raw", "--base-url", server.url(), "--api-key", kKey},
                 {{"HOME", home.path()},
                  {"APPDATA", home.path()},
                  {"QUILLFORGE_TEST_RESPONSE_LIMIT", "1024"},
                  {"QUILLFORGE_TEST_WALK_LIMIT", "1024"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, body);

  const std::string binary = ReadFileOrDie(ProgramCommand().back());
  for (const char* name : {"QUILLFORGE_TEST_RESPONSE_LIMIT", "QUILLFORGE_TEST_DOWNLOAD_LIMIT",
                           "QUILLFORGE_TEST_WALK_LIMIT", "QUILLFORGE_TEST_REQUEST_TIMEOUT_MS",
                           "QUILLFORGE_TEST_DOWNLOAD_TIMEOUT_MS", "QUILLFORGE_TEST_PAUSE_LIMIT",
                           "QUILLFORGE_TEST_TRIAL_RUN_LIMIT", "QUILLFORGE_TEST_UPLOAD_STALL_MS"}) {
    EXPECT_EQ(binary.find(name), std::string::npos) << name;
  }
}

// The released program at its real limit of 512 MiB: a plain body without
// a length and a gzip bomb each end with the limit's message, and the
// program's memory at its peak stays within the limit and one block of
// 64 MiB. The bomb unpacks to 1011 MiB and weighs just under 1 MiB: a text
// made room for by its Content-Length and doubled nine times falls just
// short of the limit, and used to double once more, past it (1.08 GB at
// the peak).
TEST(ReleasedProgramLimits, PeakMemoryStaysNearTheLimit) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "under Wine the figure is the launcher's";
  const std::string gzip = ZerosBomb("gzip", 1011);
  ASSERT_LT(gzip.size() * 512 + 64 * 1024, 512 * kMiB);
  ASSERT_GT(gzip.size() * 1024, 512 * kMiB);
  struct Case {
    std::string what;
    std::string head;
    std::string piece;
  } cases[] = {
      {"plain body, no length",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
       std::string(kMiB, 'x')},
      {"gzip bomb",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
       "Content-Length: " +
           std::to_string(gzip.size()) + "\r\nConnection: close\r\n\r\n" + gzip,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    RawServer server({.bytes = c.head, .repeat = c.piece, .repeat_bytes = 600 * kMiB});
    ProcResult r = RunProgram({"posts", "list", "--base-url", server.url(), "--api-key", kKey},
                              {{"HOME", home.path()}, {"NO_UPDATE_CHECK", "true"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes on standard output";
    EXPECT_EQ(r.err, "Error: reading response: response larger than 512 MiB\n");
#if !defined(__SANITIZE_ADDRESS__)  // its shadow memory and quarantine count too
    EXPECT_LT(r.max_rss_kb, 600'000'000 / 1024) << "peak memory " << r.max_rss_kb << " KiB";
#endif
  }
}

}  // namespace
}  // namespace qf::test
