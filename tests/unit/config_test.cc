/*
 * Checks where the configuration file lives, how it is read, written and removed, and how the API
 * key and base URL are chosen among flag, environment, file and default. The tests change
 * process-wide state, namely environment variables and in one case the current folder, so they
 * cannot share a process with other threads that read it. The fixture gives each test an empty
 * folder through APPDATA and puts the environment back afterwards. Tests then plant files by hand
 * or through Save, and look at both the returned values and what is left on disk.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "config/config.h"
#include "config/paths.h"
#include "platform/clock.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

namespace qf::config {
namespace {

using test::FileExists;
using test::FileMode;
using test::ReadFileOrDie;
using test::TempDir;
using test::WriteFileOrDie;

// Every file under `root` with its size, one per line, in name order.
std::string ListTree(const std::string& root) {
  // Directory iteration has no defined order, so the lines are sorted to let two listings be
  // compared as plain strings. Folders are listed too, without a size, so a newly created empty
  // folder also shows up as a difference.
  std::vector<std::string> lines;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string line = std::filesystem::relative(e.path(), root).string();
    if (e.is_regular_file()) line += " " + std::to_string(e.file_size());
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Points APPDATA at a temporary folder and clears the variables the config
// code reads; restores them afterwards.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      const char* v = getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. An
      // empty optional records "not set", which TearDown has to tell apart from "set to an empty
      // string".
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    setenv("APPDATA", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    // saved_ was filled in the order of kVars, so the same index pairs a name with its old value.
    // A variable added to kVars is saved, cleared and restored with no other change.
    for (size_t i = 0; i < std::size(kVars); ++i) {
      if (saved_[i]) {
        setenv(kVars[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVars[i]);
      }
    }
  }
  // Spelled out here instead of calling Path(), so that a wrong answer from Path() cannot make the
  // tests agree with it.
  std::string ConfigFile() const { return tmp_.path() + "/quillforge/config.json"; }

  static constexpr const char* kVars[] = {"APPDATA", "HOME", "XDG_CONFIG_HOME",
                                          "QUILLFORGE_API_KEY"};
  TempDir tmp_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(ConfigTest, DirFollowsAppDataThenXdgThenHome) {
  EXPECT_EQ(*Path(), tmp_.path() + "/quillforge/config.json");
  struct Case {
    const char* appdata;
    const char* xdg;
    const char* home;
    const char* want;  // nullptr: no folder
  } cases[] = {
      {"/a", "/x", "/h", "/a/quillforge"},
      {"", "/x/cfg/", "/h", "/x/cfg/quillforge"},
      {"", "", "/home/u", "/home/u/.config/quillforge"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/quillforge"},
      // Relative values count as unset: the folder never depends on the
      // current one.
      {"rel", "cfg", "/home/u", "/home/u/.config/quillforge"},
      {"", "", "", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
      {"AppData", "./x", "home", nullptr},
  };
  for (const Case& c : cases) {
    // nullptr removes the variable and "" sets it to nothing. The table holds rows of both kinds
    // because the two must lead to the same folder.
    auto set = [](const char* name, const char* v) {
      if (v) {
        setenv(name, v, 1);
      } else {
        unsetenv(name);
      }
    };
    set("APPDATA", c.appdata);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    Result<std::string> dir = Dir();
    const std::string what = std::string("home=") + (c.home ? c.home : "(unset)");
    if (c.want) {
      ASSERT_TRUE(dir) << what << ": " << dir.error().message();
      EXPECT_EQ(*dir, c.want) << what;
      EXPECT_EQ(*Path(), std::string(c.want) + "/config.json") << what;
    } else {
      ASSERT_FALSE(dir) << what << ": " << *dir;
      EXPECT_EQ(dir.error().message(), "no configuration folder: set HOME") << what;
      EXPECT_EQ(PathForDisplay(), "(no configuration folder: set HOME)") << what;
    }
  }
}

// With no folder known, nothing is read from or written to the current
// folder, where a planted ./AppData/Roaming/quillforge/config.json or
// ./.config/quillforge/config.json once redirected the key.
TEST_F(ConfigTest, NoFolderMeansNoFileAndNothingInTheCurrentFolder) {
  // Declared before `back`, so it is destroyed after it: the process has left this folder by the
  // time the TempDir goes away.
  TempDir cwd;
  for (const char* planted :
       {"/AppData/Roaming/quillforge/", "/.config/quillforge/", "/quillforge/"}) {
    WriteFileOrDie(cwd.path() + planted + "config.json", R"({"api_key":"planted"})");
    WriteFileOrDie(cwd.path() + planted + "update-check.json",
                   R"({"last_check":"2999-01-01T00:00:00Z","latest_version":"9.9.9"})");
  }
  // Taken before any call under test and compared at the end, which reveals a file that was added,
  // removed or resized. A rewrite of equal length would not show, hence the separate check of the
  // planted file's content.
  const std::string listing = ListTree(cwd.path());
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  // A destructor does the return because a failing ASSERT leaves the test early, and later tests
  // would otherwise run in the wrong folder.
  struct Back {
    const char* to;
    ~Back() { (void)!chdir(to); }
  } back{old_cwd};
  // SetUp already cleared XDG_CONFIG_HOME, so removing APPDATA and emptying HOME leaves no
  // candidate for the folder.
  unsetenv("APPDATA");
  setenv("HOME", "", 1);

  // Reading without a folder counts as an empty configuration, while Save and Clear below must
  // report an error, as they could not do what was asked.
  Result<Config> c = Load();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->APIKey, "");
  Result<std::string> key = ResolveAPIKey("");
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().message().starts_with("API key not set.")) << key.error().message();
  for (Status s : {Config{"k", "u"}.Save(), Clear()}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "no configuration folder: set HOME");
  }
  ASSERT_FALSE(updater::cacheFilePath());
  EXPECT_FALSE(updater::loadCache());
  updater::saveCache({platform::Now(), "1.2.3"});
  EXPECT_EQ(ListTree(cwd.path()), listing);
  EXPECT_EQ(ReadFileOrDie(cwd.path() + "/.config/quillforge/config.json"),
            R"({"api_key":"planted"})");
}

TEST_F(ConfigTest, MissingFileIsEmptyAndCreatesNothing) {
  Result<Config> c = Load();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->APIKey, "");
  EXPECT_EQ(c->BaseURL, "");
  EXPECT_FALSE(FileExists(tmp_.path() + "/quillforge"));
}

TEST_F(ConfigTest, LoadTable) {
  struct Case {
    const char* content;
    const char* key;  // expected key, or nullptr for an error
    const char* error;
  } cases[] = {
      {"", nullptr, "parsing config: unexpected end of JSON input"},
      {"[]", nullptr, "parsing config: cannot read array into config record"},
      {"null", "", nullptr},
      {"{}", "", nullptr},
      {R"({"api_key":null,"base_url":"https://x"})", "", nullptr},
      {R"({"API_KEY":"k1"})", "k1", nullptr},
      {R"({"other":1,"api_key":"k\u0026"})", "k&", nullptr},
      {R"({"api_key":5})", nullptr, "parsing config: cannot read number into string field api_key"},
      {R"({"api_key":"a",})", nullptr,
       "parsing config: invalid character '}' looking for beginning of object key string"},
  };
  // Each row overwrites the same file. An empty file is a parse error although a missing one is
  // not, a null value leaves the field empty, and names match regardless of case, so API_KEY fills
  // the key.
  for (const auto& c : cases) {
    WriteFileOrDie(ConfigFile(), c.content);
    Result<Config> got = Load();
    if (c.key) {
      ASSERT_TRUE(got) << c.content << ": " << got.error().message();
      EXPECT_EQ(got->APIKey, c.key) << c.content;
    } else {
      ASSERT_FALSE(got) << c.content;
      EXPECT_EQ(got.error().message(), c.error) << c.content;
    }
  }
}

TEST_F(ConfigTest, UnreadableFileIsReadingError) {
  // A folder where the file should be.
  WriteFileOrDie(ConfigFile() + "/x", "");
  // Writing config.json/x made config.json itself a folder. That must surface as an error and not
  // pass for a missing file, which would load as empty.
  Result<Config> got = Load();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message().rfind("reading config: ", 0), 0u) << got.error().message();
}

TEST_F(ConfigTest, SaveWritesExactBytesOwnerOnly) {
  struct Case {
    Config c;
    const char* want;
  } cases[] = {
      {{"", ""}, "{}"},
      {{"", "https://b/"}, "{\n  \"base_url\": \"https://b/\"\n}"},
      {{"k<&>", "u"}, "{\n  \"api_key\": \"k\\u003c\\u0026\\u003e\",\n  \"base_url\": \"u\"\n}"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.c.Save());
    EXPECT_EQ(ReadFileOrDie(ConfigFile()), c.want);
    EXPECT_EQ(FileMode(ConfigFile()), 0600);
    Result<Config> back = Load();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->APIKey, c.c.APIKey);
    EXPECT_EQ(back->BaseURL, c.c.BaseURL);
  }
  EXPECT_EQ(FileMode(tmp_.path() + "/quillforge"), 0755);
}

TEST_F(ConfigTest, SaveTightensLooseModeAndLeavesNoTemporaryFile) {
  WriteFileOrDie(ConfigFile(), "{}");
  // Save has to set the mode itself: keeping that of the file it replaces would leave the key
  // readable by others at 0644.
  chmod(ConfigFile().c_str(), 0644);
  ASSERT_TRUE((Config{"key", ""}.Save()));
  EXPECT_EQ(FileMode(ConfigFile()), 0600);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(tmp_.path() + "/quillforge")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The lock file stays behind after Save by design of this check; any other leftover name makes
  // the comparison fail.
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.json.lock"}));
}

TEST_F(ConfigTest, ClearRemovesOnlyTheConfigFile) {
  EXPECT_TRUE(Clear());  // nothing there yet
  // Content that does not parse shows that Clear works on a file Load would reject.
  WriteFileOrDie(ConfigFile(), "{broken");
  WriteFileOrDie(tmp_.path() + "/quillforge/update-check.json", "{}");
  ASSERT_TRUE(Clear());
  EXPECT_FALSE(FileExists(ConfigFile()));
  EXPECT_TRUE(FileExists(tmp_.path() + "/quillforge/update-check.json"));
}

TEST_F(ConfigTest, APIKeyPrecedence) {
  Result<std::string> none = ResolveAPIKey("");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "API key not set. Provide --api-key, set QUILLFORGE_API_KEY, or run `quillforge "
            "configure --api-key <key>`");

  ASSERT_TRUE((Config{"file-key", ""}.Save()));
  EXPECT_EQ(*ResolveAPIKey(""), "file-key");
  setenv("QUILLFORGE_API_KEY", "env-key", 1);
  EXPECT_EQ(*ResolveAPIKey(""), "env-key");
  EXPECT_EQ(*ResolveAPIKey("flag-key"), "flag-key");
  // The environment still holds env-key here, so two spaces count as a given flag and win. Only an
  // empty flag falls through to the next source.
  EXPECT_EQ(*ResolveAPIKey("  "), "  ");  // not trimmed
}

TEST_F(ConfigTest, BrokenFileStopsKeyLookupButNotBaseURL) {
  WriteFileOrDie(ConfigFile(), "");
  Result<std::string> key = ResolveAPIKey("");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), "parsing config: unexpected end of JSON input");
  // The same broken file that fails the key lookup is passed over here, and the built-in default
  // is used.
  EXPECT_EQ(ResolveBaseURL(""), "https://api.quillforge.io");
  setenv("QUILLFORGE_API_KEY", "env-key", 1);
  EXPECT_EQ(*ResolveAPIKey(""), "env-key");  // the file is not read then
}

TEST_F(ConfigTest, BaseURLPrecedenceAndSlashes) {
  EXPECT_EQ(ResolveBaseURL(""), "https://api.quillforge.io");
  // The slash is stored as given and trimmed when the URL is resolved.
  ASSERT_TRUE((Config{"", "https://stored.example/api/"}.Save()));
  EXPECT_EQ(ResolveBaseURL(""), "https://stored.example/api");
  EXPECT_EQ(ResolveBaseURL("https://flag.example///"), "https://flag.example");
  // The stored URL is still in place, so the empty result shows that the source is picked before
  // trimming: "///" is not empty, wins as the flag, and is then cut down to nothing.
  EXPECT_EQ(ResolveBaseURL("///"), "");  // all slashes: empty, no fall-through
}

}  // namespace
}  // namespace qf::config
