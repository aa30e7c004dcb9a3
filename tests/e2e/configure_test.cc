// The configure command: storing, showing and clearing the config file, the
// exact bytes and mode of the file it writes, and that the key never shows
// in clear.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "build_settings.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qf::test {
namespace {

constexpr char kKey20[] = "sk_live_abcdefgh1234";  // 20 bytes
constexpr char kOtherKey[] = "sk_other_key_98765";

class ConfigureTest : public ::testing::Test {
 protected:
  // Every configure run is checked for the keys this suite uses: none may
  // appear in clear on either stream.
  ProcResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env["HOME"] = home_.path();
    env["APPDATA"] = home_.path();
    ProcResult r = RunProgram(args, std::move(env));
    for (const std::string& secret : {std::string(kKey20), std::string(kOtherKey)}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << ::testing::PrintToString(args);
      EXPECT_EQ(r.err.find(secret), std::string::npos) << ::testing::PrintToString(args);
    }
    return r;
  }

  std::string Dir() const { return home_.path() + "/quillforge"; }
  std::string File() const { return Dir() + "/config.json"; }
  // "--show"'s display for a stored key (already masked) and base URL line.
  std::string Display(const std::string& key_line, const std::string& url_line) const {
    return "Config file: " + ProgramPath(File()) + "\n\n  API Key:   " + key_line +
           "\n  Base URL:  " + url_line + "\n";
  }

  TempDir home_;
};

TEST_F(ConfigureTest, ShowWithoutFileShowsDefaultsAndCreatesNothing) {
  ProcResult r = Run({"configure", "--show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Display("(not set)", std::string(build::kDefaultBaseURL) + " (default)"));
  EXPECT_FALSE(FileExists(Dir()));
}

TEST_F(ConfigureTest, StoreKeepsTheOtherFieldAndWritesExactBytes) {
  ProcResult r = Run({"configure", "--api-key", kKey20});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Configuration saved.\n");
  EXPECT_EQ(ReadFileOrDie(File()), "{\n  \"api_key\": \"sk_live_abcdefgh1234\"\n}");
  if (!TestingWindowsProgram()) {
    EXPECT_EQ(FileMode(File()), 0600);
  }

  // A base URL alone keeps the key; it is stored as typed, slash included.
  r = Run({"configure", "--base-url", "https://api.example.test/v2/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Configuration saved.\n");
  EXPECT_EQ(ReadFileOrDie(File()),
            "{\n  \"api_key\": \"sk_live_abcdefgh1234\",\n  \"base_url\": "
            "\"https://api.example.test/v2/\"\n}");

  // A key alone keeps the base URL; an empty option changes nothing.
  r = Run({"configure", "--api-key", kOtherKey, "--base-url="});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileOrDie(File()),
            "{\n  \"api_key\": \"sk_other_key_98765\",\n  \"base_url\": "
            "\"https://api.example.test/v2/\"\n}");
  if (!TestingWindowsProgram()) {
    EXPECT_EQ(FileMode(File()), 0600);
  }

  // --show masks the key and shows the base URL as stored.
  r = Run({"configure", "--show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Display("**************8765", "https://api.example.test/v2/"));
}

TEST_F(ConfigureTest, ShowMasksKeysOfEveryLength) {
  struct Case {
    std::string key;
    std::string shown;
  } cases[] = {
      {"a", "****"},    {"ab", "****"},     {"abc", "****"},
      {"abcd", "****"}, {"abcde", "*bcde"}, {kKey20, "****************1234"},
  };
  ASSERT_EQ(Run({"configure", "--base-url", "x"}).status, 0);  // creates the folder
  for (const Case& c : cases) {
    WriteFileOrDie(File(), "{\"api_key\":\"" + c.key + "\"}");
    ProcResult r = Run({"configure", "--show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, Display(c.shown, std::string(build::kDefaultBaseURL) + " (default)")) << c.key;
  }
}

TEST_F(ConfigureTest, ClearRemovesTheFileWhateverItHolds) {
  // No file: nothing to do, still a success.
  ProcResult r = Run({"configure", "--clear"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Configuration cleared.\n");

  ASSERT_EQ(Run({"configure", "--api-key", kKey20}).status, 0);
  WriteFileOrDie(Dir() + "/update-check.json", "{}");
  for (const std::string& content :
       {std::string("{\"api_key\":"), std::string("[]"),
        std::string("{\"api_key\":\"" + std::string(kKey20) + "\"}")}) {
    WriteFileOrDie(File(), content);
    // --clear wins over --show and over values to store.
    r = Run({"configure", "--show", "--api-key", kOtherKey, "--clear"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Configuration cleared.\n");
    EXPECT_FALSE(FileExists(File())) << content;
  }
  // The folder and the update-check cache beside the file stay.
  EXPECT_TRUE(FileExists(Dir() + "/update-check.json"));
}

TEST_F(ConfigureTest, ShowIgnoresValuesToStore) {
  ASSERT_EQ(Run({"configure", "--api-key", kKey20}).status, 0);
  const std::string before = ReadFileOrDie(File());
  ProcResult r =
      Run({"configure", "--api-key", kOtherKey, "--base-url", "https://x.test", "--show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            Display("****************1234", std::string(build::kDefaultBaseURL) + " (default)"));
  EXPECT_EQ(ReadFileOrDie(File()), before);
}

TEST_F(ConfigureTest, NothingToStoreShowsHelpAndTouchesNothing) {
  const std::string help = Run({"configure", "--help"}).out;
  ASSERT_NE(help.find("Usage:\n  quillforge configure [flags]"), std::string::npos) << help;
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"configure"},
                                             {"configure", "--api-key=", "--base-url="},
                                             {"configure", "--show=false"}}) {
    ProcResult r = Run(args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, help) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
    EXPECT_FALSE(FileExists(Dir())) << ::testing::PrintToString(args);
  }
}

TEST_F(ConfigureTest, BrokenFileStopsShowAndStoreAndIsLeftAsItWas) {
  ASSERT_EQ(Run({"configure", "--api-key", kKey20}).status, 0);
  struct Case {
    std::string content;
    std::string message;
  } cases[] = {
      {"", "parsing config: unexpected end of JSON input"},
      {"{\"api_key\":", "parsing config: unexpected end of JSON input"},
      {"{\"api_key\":42}", "parsing config: cannot read number into string field api_key"},
      {std::string(10001, '['), "parsing config: invalid character '[' exceeded max depth"},
      {"{\"a\":[" + std::string(9998, '[') + "{",
       "parsing config: invalid character '{' exceeded max depth"},
  };
  for (const Case& c : cases) {
    WriteFileOrDie(File(), c.content);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"configure", "--show"}, {"configure", "--api-key", kOtherKey}}) {
      ProcResult r = Run(args);
      EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + c.message + "\n") << ::testing::PrintToString(args);
      EXPECT_EQ(ReadFileOrDie(File()), c.content);
    }
  }
}

TEST_F(ConfigureTest, SaveFailureIsReportedWithoutTheSavedMessage) {
  // A plain file where the folder should be.
  WriteFileOrDie(Dir(), "not a folder");
  ProcResult r = Run({"configure", "--api-key", kKey20});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: creating config directory: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("Configuration saved."), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileOrDie(Dir()), "not a folder");
}

TEST_F(ConfigureTest, ShowNeverLoadsLibcurl) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "the dynamic loader's trace is a Linux feature";
  ASSERT_EQ(Run({"configure", "--api-key", kKey20}).status, 0);
  ProcResult r = Run({"configure", "--show"}, {{"LD_DEBUG", "files"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("libc.so"), std::string::npos) << "no loader trace:\n" << r.err;
  EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qf::test
