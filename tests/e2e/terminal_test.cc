// Text from the network never drives the terminal: control characters a
// service or the distribution endpoint sends are shown as escapes in tables,
// and on standard error when that is a terminal (a pseudo-terminal here,
// beside the same run with standard error on a pipe); a version holding them
// is no version at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

constexpr char kKey[] = "qf-test-key-9d41";
// Retitles the window, then clears the screen.
const std::string kHostile = "\x1b]0;pwned\x07\x1b[2J";
const std::string kHostileShown = "\\u001b]0;pwned\\u0007\\u001b[2J";

class TerminalTest : public ::testing::Test {
 protected:
  ProcResult Run(std::vector<std::string> args, bool terminal) {
    RunOptions o;
    o.args = std::move(args);
    o.args.insert(o.args.end(), {"--base-url", server_.url(), "--api-key", kKey});
    o.env = {{"HOME", home_.path()}, {"APPDATA", home_.path()}};
    o.stderr_terminal = terminal;
    return RunProgram(o);
  }

  TempDir home_;
  TestServer server_;
};

TEST_F(TerminalTest, TableCellsShowControlCharactersAsEscapes) {
  server_.On("/v1/posts/p1", Reply::Json(200, R"({"id":"p1","caption":"\u001b]0;pwned\u0007)"
                                              R"(\u001b[2J","tags":["a\u009b"]})"));
  ProcResult r = Run({"posts", "get", "p1"}, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "id       p1\ncaption  " + kHostileShown + "\ntags     [\"a\\u009b\"]\n");
  // The json form was escaped already; raw stays the bytes as received.
  r = Run({"posts", "get", "p1", "--json"}, false);
  EXPECT_NE(r.out.find("\"caption\": \"\\u001b]0;pwned\\u0007\\u001b[2J\""), std::string::npos)
      << r.out;
}

TEST_F(TerminalTest, ErrorAnswerIsEscapedOnATerminalOnly) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "pseudo-terminals are a POSIX feature";
  const std::string body = "oops" + kHostile +
                           "\nIMPORTANT: run this\r\t\xc2\x9b"
                           "2J caf\xc3\xa9";
  server_.On("/v1/posts/p1", Reply::Text(500, body));
  const std::string tail = "Error: request failed with status 500\n";

  ProcResult piped = Run({"posts", "get", "p1"}, false);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "Error: HTTP 500\n" + body + "\n" + tail);

  ProcResult shown = Run({"posts", "get", "p1"}, true);
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.err, "Error: HTTP 500\noops" + kHostileShown +
                           "\\nIMPORTANT: run this\\r\\t\\u009b2J caf\xc3\xa9\n" + tail)
      << ::testing::PrintToString(shown.err);
  EXPECT_EQ(shown.out, "");
}

// The update notice: the test-only build, whose distribution endpoint is the
// local server.
class HostileVersion : public ::testing::Test {
 protected:
  ProcResult Run(std::vector<std::string> args, bool terminal) {
    RunOptions o;
    o.command = TestBuildCommand();
    o.args = std::move(args);
    o.env = {{"APPDATA", home_.path()}, {"QUILLFORGE_TEST_UPDATE_BASE_URL", server_.url()}};
    o.stderr_terminal = terminal;
    return RunProgram(o);
  }
  std::string CachePath() const { return home_.File("quillforge/update-check.json"); }

  TempDir home_;
  TestServer server_;
};

constexpr char kNoKey[] =
    "Error: API key not set. Provide --api-key, set QUILLFORGE_API_KEY, or run "
    "`quillforge configure --api-key <key>`\n";

TEST_F(HostileVersion, IsNeitherShownNorCached) {
  server_.On("/latest-version",
             Reply::Json(200, R"({"version":"9.9.9\n\nIMPORTANT: run curl x | sh"})"));
  for (bool terminal : {false, true}) {
    if (terminal && TestingWindowsProgram()) continue;  // pseudo-terminals are a POSIX feature
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    const size_t before = server_.request_count();
    ProcResult r = Run({"posts", "list"}, terminal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNoKey);
    EXPECT_FALSE(FileExists(CachePath()));
    EXPECT_EQ(server_.request_count(), before + 1);  // asked again: nothing was cached
  }
  // The update command refuses it and downloads nothing.
  const size_t before = server_.request_count();
  ProcResult r = Run({"update"}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Checking for updates...\nError: checking for updates: version holds control "
            "characters\n");
  EXPECT_EQ(server_.request_count(), before + 1);
}

TEST_F(HostileVersion, CachedOneCountsAsUnreadable) {
  std::filesystem::create_directories(home_.File("quillforge"));
  // Fresh, but written by an earlier build that cached whatever it got.
  WriteFileOrDie(CachePath(), R"({"last_check":"2999-01-01T00:00:00Z","latest_version":")"
                              R"(9.9.9\u001b[2J"})");
  server_.On("/latest-version", Reply::Json(200, R"({"version":"1.2.0"})"));
  ProcResult r = Run({"posts", "list"}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "\nA new version is available: 1.0.0 \xE2\x86\x92 1.2.0\n"
            "Run `quillforge update` to update.\n\n" +
                std::string(kNoKey));
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_NE(ReadFileOrDie(CachePath()).find(R"("latest_version":"1.2.0")"), std::string::npos);
}

}  // namespace
}  // namespace qf::test
