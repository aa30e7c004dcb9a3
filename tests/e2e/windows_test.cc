// What only the Windows program has to get right, checked under Wine: UTF-8
// text between the UTF-16 system and the service, a config folder whose path
// is not ASCII, the started-from-Explorer check against the real parent
// process, and deep JSON on the main thread's stack. Runs only when the
// program under test is the Windows build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

constexpr char kKey[] = "sk_test_windows_0123456789";
// "Café ☕ 🎉": two-, three- and four-byte UTF-8 characters, the last one
// outside the Basic Multilingual Plane (a surrogate pair in UTF-16).
constexpr char kCaption[] = "Caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x8e\x89";

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestingWindowsProgram()) GTEST_SKIP() << "checks of the Windows program under Wine";
  }

  // The program with a fresh config folder and the key in the environment;
  // `env` adds to that or replaces it.
  ProcResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env.emplace("HOME", home_.path());
    env.emplace("APPDATA", home_.path());
    env.emplace("NO_UPDATE_CHECK", "true");
    env.emplace("QUILLFORGE_API_KEY", kKey);
    return RunProgram(std::move(args), std::move(env));
  }

  // args with the test server as the service.
  std::vector<std::string> Api(std::vector<std::string> args) const {
    args.push_back("--base-url");
    args.push_back(server_.url());
    return args;
  }

  // The Linux program built beside the tests, run the same way: the
  // reference for output that must not depend on the platform.
  ProcResult RunLinux(std::vector<std::string> args) {
    RunOptions o;
    o.args = Api(std::move(args));
    o.env = {{"HOME", home_.path()}, {"NO_UPDATE_CHECK", "true"}, {"QUILLFORGE_API_KEY", kKey}};
    return RunCommand({QUILLFORGE_PROGRAM}, o);
  }

  TempDir home_;
  TestServer server_;
};

TEST_F(WindowsTest, UnicodeCaptionTravelsUnchangedBothWays) {
  const std::string record =
      std::string(R"({"caption":")") + kCaption + R"(","id":"post_1","status":"scheduled"})";
  server_.On("POST /v1/posts", Reply::Json(201, record));
  ProcResult r = Run(Api({"posts", "create", "--caption", kCaption, "--social-account", "1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.last_request().body,
            std::string(R"({"caption":")") + kCaption + R"(","social_accounts":[1]})");

  // The record as a table: UTF-8 on the pipe, line feeds alone, the same
  // bytes as the Linux program prints.
  server_.On("/v1/posts/post_1", Reply::Json(200, record));
  r = Run(Api({"posts", "get", "post_1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::string("  ") + kCaption + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_EQ(r.out, RunLinux({"posts", "get", "post_1"}).out);

  // A column of cells counts characters, not bytes, on both platforms: all
  // pages, one page of two posts, as one table.
  const std::string page = std::string(R"({"data":[{"caption":")") + kCaption +
                           R"(","id":"p1"},{"caption":"plain","id":"p2"}]})";
  server_.On("/v1/posts", Reply::Json(200, R"({"data":[]})"));
  for (const char* mode : {"table", "json"}) {
    server_.Once("/v1/posts", Reply::Json(200, page));
    r = Run(Api({"posts", "list", "--all", "--output", mode}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kCaption), std::string::npos) << mode << "\n" << r.out;
    server_.Once("/v1/posts", Reply::Json(200, page));
    EXPECT_EQ(r.out, RunLinux({"posts", "list", "--all", "--output", mode}).out) << mode;
  }
}

TEST_F(WindowsTest, NonAsciiArgumentsReachTheRequestUnchanged) {
  server_.On("/v1/posts", Reply::Json(200, R"({"data":[]})"));
  ProcResult r = Run(Api({"posts", "list", "--platform", "t\xc3\xabst"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_.last_request().query, "platform=t%C3%ABst");

  server_.On("PATCH /v1/posts/p%C3%B6st%20%F0%9F%8E%89", Reply::Json(200, R"({"id":"x"})"));
  server_.ClearRecords();
  r = Run(Api({"posts", "update", "p\xc3\xb6st \xf0\x9f\x8e\x89", "--caption", "t\xc3\xabst"}));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.last_request().path, "/v1/posts/p%C3%B6st%20%F0%9F%8E%89");
  EXPECT_EQ(server_.last_request().body, "{\"caption\":\"t\xc3\xabst\"}");
}

TEST_F(WindowsTest, ConfigFolderWithNonAsciiPath) {
  // The folder's name holds characters of three UTF-8 lengths and four.
  const std::string appdata =
      home_.File("Donn\xc3\xa9\x65s \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x89");
  ASSERT_EQ(mkdir(appdata.c_str(), 0755), 0);
  const std::map<std::string, std::string> env = {{"APPDATA", appdata}, {"QUILLFORGE_API_KEY", ""}};
  ProcResult r = Run({"configure", "--api-key", "sk_stored_key_4321"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Configuration saved.\n");
  EXPECT_EQ(ReadFileOrDie(appdata + "/quillforge/config.json"),
            "{\n  \"api_key\": \"sk_stored_key_4321\"\n}");

  r = Run({"configure", "--show"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Config file: " + ProgramPath(appdata + "/quillforge/config.json") + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("**************4321"), std::string::npos) << r.err;

  // The stored key is the one a request carries.
  server_.On("POST /v1/posts", Reply::Json(201, R"({"id":"post_1"})"));
  r = Run(Api({"posts", "create", "--caption", "x", "--social-account", "1"}), env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_.last_request().Header("Authorization"), "Bearer sk_stored_key_4321");
}

// The launcher that starts the program (tools/wintest/qf-winenv.exe) is its
// parent process; a copy of it under another file name is a parent of that
// name. Under "explorer.exe" exactly, the program refuses to run.
TEST_F(WindowsTest, ExplorerCheckReadsTheRealParentName) {
  const char* winenv = std::getenv("QUILLFORGE_TEST_WINENV");
  const char* launcher = std::getenv("QUILLFORGE_TEST_LAUNCHER");
  const char* program = std::getenv("QUILLFORGE_TEST_PROGRAM");
  ASSERT_TRUE(winenv && launcher && program);
  std::vector<std::string> wine;
  std::istringstream words(launcher);
  for (std::string w; words >> w;) wine.push_back(w);

  TempDir dir;
  const std::string copy = ReadFileOrDie(winenv);
  struct Case {
    std::string parent;
    bool refused;
  } cases[] = {
      {"explorer.exe", true},
      {"Explorer.exe", false},
      {"explorer.exe.bak", false},
      {"cmd-like.exe", false},
  };
  for (const Case& c : cases) {
    const std::string parent = dir.File(c.parent);
    WriteFileOrDie(parent, copy);
    std::vector<std::string> command = wine;
    command.push_back(parent);
    command.push_back(program);
    RunOptions o;
    o.args = {"version"};
    ProcResult r = RunCommand(command, o);
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << c.parent;
      EXPECT_EQ(r.out, "") << c.parent;
      EXPECT_EQ(r.err,
                "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n")
          << c.parent;
    } else {
      EXPECT_EQ(r.status, 0) << c.parent << "\n" << r.err;
      EXPECT_EQ(r.out, "1.0.0\n") << c.parent;
      EXPECT_EQ(r.err, "") << c.parent;
    }
  }
}

// Reading, writing and tabulating JSON nested as deep as allowed must not
// run out of the main thread's stack, which is small on Windows.
TEST_F(WindowsTest, TenThousandLevelsOfJsonPrint) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  server_.On("/v1/posts/deep", Reply::Json(200, deep));
  ProcResult r = Run(Api({"posts", "get", "deep", "--json"}));
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(r.err, "");
  // One line per bracket, line i indented by 2i spaces.
  EXPECT_EQ(r.out.size(), 2u * 9999 * 10000 + 2 * 9999 + 3);
  EXPECT_EQ(r.out.substr(0, 6), "[\n  [\n");
  EXPECT_EQ(r.out.substr(r.out.size() - 8), "]\n  ]\n]\n");

  // In a table: a cell holding 9999 levels inside the answer's object, and
  // the whole 10000 levels.
  const std::string cell = std::string(9999, '[') + std::string(9999, ']');
  server_.On("/v1/posts/deep", Reply::Json(200, "{\"d\":" + cell + "}"));
  r = Run(Api({"posts", "get", "deep"}));
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_TRUE(r.out == "d  " + cell + "\n") << r.out.substr(0, 200);
  server_.On("/v1/posts/deep", Reply::Json(200, deep));
  r = Run(Api({"posts", "get", "deep"}));
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(r.out.substr(0, 6), "[\n  [\n");
}

}  // namespace
}  // namespace qf::test
