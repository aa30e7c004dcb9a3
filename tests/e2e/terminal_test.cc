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

// A text made to drive a terminal: it retitles the window, clears the
// screen, reverses what follows (U+202E, closed by the isolate U+2066), sends
// a C1 control sequence (U+009B) and DEL, returns the cursor and forges a
// line. The zero-width space (U+200B) is no control and stays.
const std::string kNasty =
    "not json \x1b]0;pwned\x07\x1b[2J \xe2\x80\xae"
    "evil\xe2\x81\xa6 \xc2\x9b"
    "2J\x7f\r\nforged line\tz\xe2\x80\x8bw";
// As a terminal gets it on standard output: the line feed and the tab stay.
const std::string kNastyOnTerminal =
    "not json \\u001b]0;pwned\\u0007\\u001b[2J \\u202eevil\\u2066 \\u009b2J\\u007f\\r\n"
    "forged line\tz\xe2\x80\x8bw";
// As it is shown on one line (an error's quoted answer, a configured value).
const std::string kNastyOneLine =
    "not json \\u001b]0;pwned\\u0007\\u001b[2J \\u202eevil\\u2066 \\u009b2J\\u007f\\r\\n"
    "forged line\\tz\xe2\x80\x8bw";

// Every place where text from the service, the configuration file or the
// environment reaches a stream: on a terminal it arrives escaped, through a
// pipe byte for byte as before.
TEST_F(TerminalTest, NothingFromOutsideDrivesTheTerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string path;
    Reply reply;
    bool on_err;        // the stream looked at: standard error, else output
    std::string pipe;   // what it holds through a pipe
    std::string shown;  // and on a terminal
  };
  const std::string indented =
      "{\n\t\"caption\": \"a\xe2\x80\xae"
      "b\\u001b\"\n}";
  const std::string kept = "\"x\x7f\xc2\x9b\xe2\x81\xa9y\"";
  Reply with_header = Reply::Json(200, "{}");
  with_header.headers = {{"X-Note",
                          "ok\xe2\x80\xae"
                          "cba\xc2\x9b"}};
  const std::vector<Case> cases = {
      {"table form, body not JSON",
       {"posts", "get", "p1"},
       "/v1/posts/p1",
       Reply::Text(200, kNasty),
       false,
       kNasty,
       kNastyOnTerminal},
      {"list, body not JSON",
       {"posts", "list"},
       "/v1/posts",
       Reply::Text(200, kNasty),
       false,
       kNasty,
       kNastyOnTerminal},
      {"json form, body not JSON",
       {"posts", "get", "p1", "--json"},
       "/v1/posts/p1",
       Reply::Text(200, kNasty),
       false,
       kNasty,
       kNastyOnTerminal},
      {"raw form",
       {"posts", "get", "p1", "--raw"},
       "/v1/posts/p1",
       Reply::Text(200, kNasty),
       false,
       kNasty,
       kNastyOnTerminal},
      {"raw form keeps an indented body readable",
       {"posts", "get", "p1", "--raw"},
       "/v1/posts/p1",
       Reply::Json(200, indented),
       false,
       indented,
       "{\n\t\"caption\": \"a\\u202eb\\u001b\"\n}"},
      // The writer leaves DEL, C1 and the bidirectional characters as they
      // are; their escapes on a terminal keep the text valid JSON.
      {"json form",
       {"posts", "get", "p1", "--json"},
       "/v1/posts/p1",
       Reply::Json(200, "{\"c\":" + kept + "}"),
       false,
       "{\n  \"c\": " + kept + "\n}\n",
       "{\n  \"c\": \"x\\u007f\\u009b\\u2069y\"\n}\n"},
      {"json form, a string alone",
       {"posts", "get", "p1", "--json"},
       "/v1/posts/p1",
       Reply::Json(200, kept),
       false,
       kept + "\n",
       "\"x\\u007f\\u009b\\u2069y\"\n"},
      {"key listing",
       {"posts", "get", "p1"},
       "/v1/posts/p1",
       Reply::Json(200,
                   "{\"caption\":\"a\xe2\x80\xad"
                   "b\"}"),
       false,
       "caption  a\xe2\x80\xad"
       "b\n",
       "caption  a\\u202db\n"},
      // Escaped before the widths are taken: the columns stay aligned.
      {"column table",
       {"posts", "get", "p1"},
       "/v1/posts/p1",
       Reply::Json(200, R"([{"id":"a\u202eb","n":1},{"id":"xyz","n":2}])"),
       false,
       "id     n\n-----  -\na\xe2\x80\xae"
       "b    1\nxyz    2\n",
       "id        n\n--------  -\na\\u202eb  1\nxyz       2\n"},
      {"error answer",
       {"posts", "get", "p1"},
       "/v1/posts/p1",
       Reply::Text(500, kNasty),
       true,
       "Error: HTTP 500\n" + kNasty + "\nError: request failed with status 500\n",
       "Error: HTTP 500\n" + kNastyOneLine + "\nError: request failed with status 500\n"},
      {"trace of a header",
       {"posts", "get", "p1", "--raw"},
       "/v1/posts/p1",
       with_header,
       true,
       "< X-Note: ok\xe2\x80\xae"
       "cba\\u009b\n",
       "< X-Note: ok\\u202ecba\\u009b\n"},
  };
  for (const Case& c : cases) {
    server_.On(c.path, c.reply);
    for (bool terminal : {false, true}) {
      if (terminal && TestingWindowsProgram()) continue;  // pseudo-terminals are a POSIX feature
      SCOPED_TRACE(std::string(c.name) + (terminal ? ", terminal" : ", pipe"));
      RunOptions o;
      o.args = c.args;
      o.args.insert(o.args.end(), {"--base-url", server_.url(), "--api-key", kKey});
      o.env = {{"HOME", home_.path()}, {"APPDATA", home_.path()}};
      if (c.name == std::string("trace of a header")) o.env["QUILLFORGE_DEBUG"] = "api";
      o.stdout_terminal = o.stderr_terminal = terminal;
      ProcResult r = RunProgram(o);
      const std::string& stream = c.on_err ? r.err : r.out;
      const std::string& want = terminal ? c.shown : c.pipe;
      if (c.name == std::string("trace of a header")) {
        EXPECT_NE(stream.find(want), std::string::npos) << ::testing::PrintToString(stream);
      } else {
        EXPECT_EQ(stream, want) << ::testing::PrintToString(stream);
      }
    }
  }
}

// The configuration file's values and the folder from the environment, as
// configure --show and an error show them.
TEST_F(TerminalTest, ConfiguredValuesAreShownOnOneLine) {
  // A Windows file name holds no control character: there the folder is
  // plain.
  const std::string dir = home_.path() + (TestingWindowsProgram() ? "/x" : "/x\x1b[2J\xe2\x80\xae");
  std::filesystem::create_directories(dir + "/quillforge");
  WriteFileOrDie(dir + "/quillforge/config.json",
                 R"({"api_key":"abcdef\u001b[2J","base_url":"\u001b]0;pwned\u0007)"
                 R"(ftp://x\u202e\nforged"})");
  const std::string url =
      "\x1b]0;pwned\x07"
      "ftp://x\xe2\x80\xae\nforged";
  const std::string url_shown = "\\u001b]0;pwned\\u0007ftp://x\\u202e\\nforged";
  for (bool terminal : {false, true}) {
    if (terminal && TestingWindowsProgram()) continue;  // pseudo-terminals are a POSIX feature
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    RunOptions o;
    o.env = {{"HOME", home_.path()}, {"APPDATA", dir}};
    o.stderr_terminal = o.stdout_terminal = terminal;
    o.args = {"configure", "--show"};
    ProcResult r = RunProgram(o);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string path = ProgramPath(dir + "/quillforge/config.json");
    if (terminal) {
      EXPECT_EQ(r.err, "Config file: " + home_.path() +
                           "/x\\u001b[2J\\u202e/quillforge/config.json\n\n"
                           "  API Key:   ******\\u001b[2J\n"
                           "  Base URL:  " +
                           url_shown + "\n");
    } else {
      EXPECT_EQ(r.err, "Config file: " + path +
                           "\n\n  API Key:   ******\x1b[2J\n  Base URL:  " + url + "\n");
    }
    // The long help names the folder too, on standard output.
    o.args = {"configure", "--help"};
    r = RunProgram(o);
    EXPECT_NE(r.out.find(terminal ? "/x\\u001b[2J\\u202e/quillforge" : path), std::string::npos)
        << r.out;
    // The same URL in an error.
    o.args = {"posts", "list"};
    o.env["QUILLFORGE_API_KEY"] = kKey;
    r = RunProgram(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: creating request: invalid base URL \"" + (terminal ? url_shown : url) +
                         "\": it must begin with https:// or http://\n");
  }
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

// A version is at most 64 bytes of printable ASCII; anything else is neither
// shown nor cached, and the update command refuses it.
TEST_F(HostileVersion, IsNeitherShownNorCached) {
  const std::string kNotAscii = "version holds characters other than printable ASCII";
  const struct {
    std::string version;  // as the answer's JSON string holds it
    std::string why;
  } cases[] = {
      {"9.9.9\\n\\nIMPORTANT: run curl x | sh", kNotAscii},
      {"9.9.9\\u001b[2J", kNotAscii},
      {"9.9.9\\u007f", kNotAscii},
      {"9.9.9\\u009b2J", kNotAscii},
      {"9.9.9\\u202e", kNotAscii},
      {"9.9.9\\u200b", kNotAscii},
      {"9.9.\\u00e9", kNotAscii},
      {std::string(65, '9'), "version is longer than 64 bytes"},
      {std::string(60000, '9'), "version is longer than 64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.substr(0, 70));
    server_.On("/latest-version", Reply::Json(200, "{\"version\":\"" + c.version + "\"}"));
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
    EXPECT_EQ(r.err, "Checking for updates...\nError: checking for updates: " + c.why + "\n");
    EXPECT_EQ(server_.request_count(), before + 1);
  }
}

// The longest version there can be, 64 bytes with a space, is one.
TEST_F(HostileVersion, SixtyFourPrintableBytesAreAVersion) {
  const std::string version = "2.0.0 " + std::string(58, 'z');
  server_.On("/latest-version", Reply::Json(200, "{\"version\":\"" + version + "\"}"));
  ProcResult r = Run({"posts", "list"}, false);
  EXPECT_EQ(r.err, "\nA new version is available: 1.0.0 \xE2\x86\x92 " + version +
                       "\nRun `quillforge update` to update.\n\n" + std::string(kNoKey));
  EXPECT_NE(ReadFileOrDie(CachePath()).find(version), std::string::npos);
}

TEST_F(HostileVersion, CachedOneCountsAsUnreadable) {
  std::filesystem::create_directories(home_.File("quillforge"));
  server_.On("/latest-version", Reply::Json(200, R"({"version":"1.2.0"})"));
  // Fresh, but written by an earlier build that cached whatever it got.
  for (const std::string& cached :
       {std::string("9.9.9\\u001b[2J"), std::string("9\\u202e"), std::string(65, '9')}) {
    SCOPED_TRACE(cached);
    WriteFileOrDie(CachePath(),
                   R"({"last_check":"2999-01-01T00:00:00Z","latest_version":")" + cached + "\"}");
    const size_t before = server_.request_count();
    ProcResult r = Run({"posts", "list"}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "\nA new version is available: 1.0.0 \xE2\x86\x92 1.2.0\n"
              "Run `quillforge update` to update.\n\n" +
                  std::string(kNoKey));
    EXPECT_EQ(server_.request_count(), before + 1);
    EXPECT_NE(ReadFileOrDie(CachePath()).find(R"("latest_version":"1.2.0")"), std::string::npos);
  }
}

}  // namespace
}  // namespace qf::test
