// libcurl is loaded only when a request is sent: a command that sends
// nothing must not load it at all, nor libcrypto. The maths library is never loaded (what
// the program takes from it is linked in).
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qf::test {
namespace {

// Now, as the update check writes its time: "2026-01-02T03:04:05Z".
std::string NowStamp() {
  const time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

TEST(HttpLazyLoad, OnlyCommandsThatSendLoadLibcurl) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "the dynamic loader's trace is a Linux feature";
  TempDir home;
  std::filesystem::create_directories(home.File("quillforge"));
  struct Case {
    std::vector<std::string> args;
    bool stored_key;  // a config file with a key, else none
    bool fresh_update_cache;
    int status;
    bool loads;
    std::string err_part;  // in standard error besides the loader's trace
  } cases[] = {
      {{"version"}, false, false, 0, false, ""},
      {{"--help"}, false, false, 0, false, ""},
      {{"posts", "--help"}, false, false, 0, false, ""},
      {{"posts", "list", "--help"}, false, false, 0, false, ""},
      {{"configure", "--show"}, true, false, 0, false, "API Key:   ***********0001"},
      // The update notice comes from a fresh cache; the command stops before
      // it sends anything (no key).
      {{"posts", "list"},
       false,
       true,
       1,
       false,
       "A new version is available: 1.0.0 \xE2\x86\x92 1.2.0"},
      // The check above means something only if a command that does send
      // loads it.
      {{"posts", "get", "1", "--api-key", "k", "--base-url", "http://127.0.0.1:1"},
       false,
       false,
       1,
       true,
       "Error: request failed: "},
  };
  const std::string config = home.File("quillforge/config.json");
  const std::string cache = home.File("quillforge/update-check.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::filesystem::remove(config);
    std::filesystem::remove(cache);
    if (c.stored_key) WriteFileOrDie(config, R"({"api_key":"stored-key-0001"})");
    if (c.fresh_update_cache) {
      WriteFileOrDie(cache, R"({"last_check":")" + NowStamp() + R"(","latest_version":"1.2.0"})");
    }
    RunOptions o;
    o.args = c.args;
    // The dynamic loader lists every library it opens, dlopen included.
    o.env = {{"HOME", home.path()}, {"APPDATA", home.path()}, {"LD_DEBUG", "files"}};
    if (c.fresh_update_cache) {
      // The test-only build, whose update check has an endpoint (one that
      // takes no connection: the fresh cache must keep it from being asked).
      o.command = ProgramCommandFor(QUILLFORGE_TEST_UPDATE_PROGRAM);
      o.env["QUILLFORGE_TEST_UPDATE_BASE_URL"] = "http://127.0.0.1:1";
    }
    ProcResult r = RunProgram(o);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("libc.so"), std::string::npos) << "no loader trace:\n" << r.err;
    EXPECT_EQ(r.err.find("libcurl") != std::string::npos, c.loads);
    // Nor is libcrypto, which only `update` opens for itself (libcurl may
    // bring it along).
    if (!c.loads) {
      EXPECT_EQ(r.err.find("libcrypto"), std::string::npos);
    }
#ifndef __SANITIZE_ADDRESS__  // the sanitizers' runtime loads it for itself
    EXPECT_EQ(r.err.find("libm.so"), std::string::npos) << "the maths library is loaded";
#endif
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << "no \"" << c.err_part << "\"";
  }
}

}  // namespace
}  // namespace qf::test
