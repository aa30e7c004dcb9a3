// The configure command: storing, showing and clearing the config file, the
// exact bytes and mode of the file it writes, and that the key never shows
// in clear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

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
      {"", "(not set)"},
      {"a", "****"},
      {"ab", "****"},
      {"abc", "****"},
      {"abcd", "****"},
      {"abcde", "*bcde"},
      {kKey20, "****************1234"},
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

// With neither APPDATA nor a home folder there is no configuration folder:
// nothing is read from or written to the current folder, where planted files
// once redirected the key.
TEST_F(ConfigureTest, NoFolderKnownReadsAndWritesNothingInTheCurrentFolder) {
  TestServer decoy;
  decoy.On("/v1/posts", Reply::Json(200, R"({"data":[]})"));
  TempDir cwd;
  const std::string planted = R"({"api_key":"planted-key","base_url":")" + decoy.url() + R"("})";
  for (const char* folder : {"/AppData/Roaming/quillforge", "/.config/quillforge", "/quillforge"}) {
    WriteFileOrDie(cwd.path() + folder + "/config.json", planted);
  }
  const std::string need = TestingWindowsProgram() ? "APPDATA" : "HOME";
  auto run = [&](std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = cwd.path();
    o.env = {{"NO_UPDATE_CHECK", "true"}};
    return RunProgram(o);
  };

  ProcResult r = run({"posts", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: API key not set. Provide --api-key, set QUILLFORGE_API_KEY, or run "
            "`quillforge configure --api-key <key>`\n");
  EXPECT_EQ(decoy.request_count(), 0u);

  r = run({"configure", "--show"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Config file: (no configuration folder: set " + need +
                       ")\n\n  API Key:   (not set)\n  Base URL:  " + build::kDefaultBaseURL +
                       " (default)\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{"configure", "--api-key", kKey20},
                                                                {"configure", "--clear"}}) {
    r = run(args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: no configuration folder: set " + need + "\n");
  }
  for (const char* folder : {"/AppData/Roaming/quillforge", "/.config/quillforge", "/quillforge"}) {
    EXPECT_EQ(ReadFileOrDie(cwd.path() + folder + "/config.json"), planted) << folder;
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(cwd.path() + folder)) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 1u) << folder;
  }
}

// A config.json kept elsewhere through a symbolic link (as dotfile managers
// do) is saved through to the file it points to; the link stays.
TEST_F(ConfigureTest, SymbolicLinkIsSavedThroughAndStays) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "POSIX symbolic links";
  const std::string dotfiles = home_.File("dotfiles");
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(Dir());
  struct Case {
    std::string what;
    std::string link_text;  // what config.json points to
    std::string target;     // the file finally written
    bool exists;            // the target is there before the save
  } cases[] = {
      {"relative", "../dotfiles/qf.json", dotfiles + "/qf.json", true},
      {"absolute", dotfiles + "/qf.json", dotfiles + "/qf.json", true},
      {"dangling", "../dotfiles/new.json", dotfiles + "/new.json", false},
      {"chain", "../dotfiles/hop", dotfiles + "/qf.json", true},
  };
  std::filesystem::create_symlink("qf.json", dotfiles + "/hop");
  for (const Case& c : cases) {
    std::filesystem::remove(File());
    std::filesystem::remove(dotfiles + "/new.json");
    if (c.exists) {
      WriteFileOrDie(c.target, R"({"base_url":"https://kept.example"})");
      ::chmod(c.target.c_str(), 0644);
    }
    std::filesystem::create_symlink(c.link_text, File());
    ProcResult r = Run({"configure", "--api-key", kKey20});
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    ASSERT_TRUE(std::filesystem::is_symlink(File())) << c.what;
    EXPECT_EQ(std::filesystem::read_symlink(File()).string(), c.link_text) << c.what;
    EXPECT_EQ(ReadFileOrDie(c.target),
              c.exists ? "{\n  \"api_key\": \"sk_live_abcdefgh1234\",\n  \"base_url\": "
                         "\"https://kept.example\"\n}"
                       : "{\n  \"api_key\": \"sk_live_abcdefgh1234\"\n}")
        << c.what;
    EXPECT_EQ(FileMode(c.target), 0600) << c.what;
    EXPECT_TRUE(std::filesystem::is_symlink(dotfiles + "/hop")) << c.what;
    for (const std::string& folder : {Dir(), dotfiles}) {
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << c.what << ": " << e.path();
      }
    }
  }
  // --clear removes the link, not the file it points to.
  ProcResult r = Run({"configure", "--clear"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::is_symlink(File()));
  EXPECT_TRUE(FileExists(dotfiles + "/qf.json"));
}

// A config.json that is not a regular file is an error at once; a FIFO made
// every command wait for a writer that never came.
TEST_F(ConfigureTest, NotARegularFileIsAnErrorAtOnce) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "FIFOs and device files are POSIX files";
  std::filesystem::create_directories(Dir());
  for (const char* kind : {"fifo", "device"}) {
    std::filesystem::remove(File());
    // The FIFO is watched: it must never be opened, not even without
    // waiting (a device is opened by others all the time).
    int watch = -1;
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
      watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, File().c_str(), IN_OPEN), 0);
    } else {
      std::filesystem::create_symlink("/dev/null", File());
    }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"configure", "--show"}, {"configure", "--api-key", kKey20}}) {
      RunOptions o;
      o.args = args;
      o.env = {{"HOME", home_.path()}, {"APPDATA", home_.path()}};
      o.timeout_seconds = 20;
      ProcResult r = RunProgram(o);
      EXPECT_EQ(r.status, 1) << kind << " " << ::testing::PrintToString(args);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: reading config: read " + File() + ": not a regular file\n") << kind;
    }
    if (watch >= 0) {
      char events[4096];
      EXPECT_LT(::read(watch, events, sizeof events), 1) << "the FIFO was opened";
      ::close(watch);
    }
    struct stat st;
    ASSERT_EQ(::lstat(File().c_str(), &st), 0);
    EXPECT_TRUE(std::string(kind) == "fifo" ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << kind;
  }
}

// Temporary files that earlier saves left behind (a save killed outright)
// may hold a key: --clear removes them with the file, and nothing else.
TEST_F(ConfigureTest, ClearRemovesLeftoversOfEarlierSaves) {
  ASSERT_EQ(Run({"configure", "--api-key", kKey20}).status, 0);
  const std::vector<std::string> leftovers = {"config.json.tmp-4242-17",
                                              "config.json.tmp-1-999999"};
  const std::vector<std::string> kept = {"config.json.tmp-notes", "config.json.bak",
                                         "update-check.json", "update-check.json.tmp-1-2"};
  for (const std::string& n : leftovers) WriteFileOrDie(Dir() + "/" + n, "{\"api_key\":\"x\"}");
  for (const std::string& n : kept) WriteFileOrDie(Dir() + "/" + n, "mine");
  // A folder named like a leftover is no leftover: it stays, and stops
  // nothing, the key's file least of all.
  const std::string folder = Dir() + "/config.json.tmp-1-2";
  WriteFileOrDie(folder + "/notes", "mine");
  ProcResult r = Run({"configure", "--clear"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Configuration cleared.\n");
  EXPECT_FALSE(FileExists(File()));
  for (const std::string& n : leftovers) EXPECT_FALSE(FileExists(Dir() + "/" + n)) << n;
  for (const std::string& n : kept) EXPECT_EQ(ReadFileOrDie(Dir() + "/" + n), "mine") << n;
  EXPECT_EQ(ReadFileOrDie(folder + "/notes"), "mine");
}

// The config file holds a key and a URL: one over 1 MiB is refused by its
// size, before a byte of it is read, by every command that reads it; one of
// exactly 1 MiB is still read.
TEST_F(ConfigureTest, FileOverOneMebibyteIsRefusedUnread) {
  const std::string key = "{\"api_key\":\"" + std::string(kKey20) + "\"}";
  const size_t kMiB = size_t{1} << 20;
  std::filesystem::create_directories(Dir());
  // Blanks after the record: valid JSON of the size wanted.
  WriteFileOrDie(File(), key + std::string(kMiB - key.size(), ' '));
  ProcResult r = Run({"configure", "--show"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            Display("****************1234", std::string(build::kDefaultBaseURL) + " (default)"));

  const std::string big = key + std::string(kMiB - key.size() + 1, ' ');
  WriteFileOrDie(File(), big);
  int watch = -1;
  if (!TestingWindowsProgram()) {
    watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, File().c_str(), IN_ACCESS), 0);
  }
  TestServer server;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"configure", "--show"},
                                             {"configure", "--base-url", "https://x.example"},
                                             {"posts", "list", "--base-url", server.url()}}) {
    r = Run(args, {{"NO_UPDATE_CHECK", "true"}});
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "Error: reading config: file larger than 1 MiB\n")
        << ::testing::PrintToString(args);
  }
  EXPECT_EQ(server.request_count(), 0u);
  if (watch >= 0) {
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 1) << "the file was read";
    ::close(watch);
  }
  EXPECT_TRUE(ReadFileOrDie(File()) == big);
}

// A file that says it is empty and is not (a file of the kernel's, here)
// is read only up to the limit.
TEST_F(ConfigureTest, FileLargerThanItsSizeIsReadUpToTheLimit) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "a file of Linux's /proc";
  const char* source = "/proc/kallsyms";
  std::string whole;
  try {
    whole = ReadFileOrDie(source);
  } catch (const std::exception&) {
  }
  if (whole.size() <= (size_t{1} << 20)) GTEST_SKIP() << source << " is missing or small here";
  std::filesystem::create_directories(Dir());
  std::filesystem::create_symlink(source, File());
  ProcResult r = Run({"configure", "--show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: reading config: file larger than 1 MiB\n");
}

// Two saves at once each keep the other's value: the one that comes second
// reads the file only once the first has written it.
TEST_F(ConfigureTest, ConcurrentSavesKeepBothValues) {
  const int pairs = TestingWindowsProgram() ? 6 : 20;
  for (int i = 0; i < pairs; ++i) {
    std::filesystem::remove(File());
    const std::string key = "sk_pair_key_" + std::to_string(i);
    const std::string url = "https://pair" + std::to_string(i) + ".example";
    std::thread other([&] { EXPECT_EQ(Run({"configure", "--base-url", url}).status, 0); });
    EXPECT_EQ(Run({"configure", "--api-key", key}).status, 0);
    other.join();
    EXPECT_EQ(ReadFileOrDie(File()),
              "{\n  \"api_key\": \"" + key + "\",\n  \"base_url\": \"" + url + "\"\n}")
        << "pair " << i;
  }
}

// While another process holds the save lock, reading commands run as usual,
// and a save or a clear waits for it, then gives up naming the lock file;
// the file keeps what it held.
TEST_F(ConfigureTest, SaveWaitsForTheLockAndReadersDoNot) {
  ASSERT_EQ(Run({"configure", "--api-key", kKey20}).status, 0);
  const std::string before = ReadFileOrDie(File());
  const std::string lock = File() + ".lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The Linux program's lock (flock), and the first byte as Wine's server
  // locks it for the Windows program's LockFileEx (a record lock).
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = 0;
  byte.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &byte), 0);

  ProcResult r = Run({"configure", "--show"});
  EXPECT_EQ(r.status, 0) << r.err;
  TestServer server;
  server.SetHandler([](const RecordedRequest&) { return Reply::Json(200, R"({"data":[]})"); });
  r = Run({"posts", "list", "--raw", "--base-url", server.url()}, {{"NO_UPDATE_CHECK", "true"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.last_request().Header("Authorization"), std::string("Bearer ") + kKey20);

  // A save, and a clear (which a save's rename would undo), wait for it.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"configure", "--base-url", "https://waited.example"},
        std::vector<std::string>{"configure", "--clear"}}) {
    r = Run(words);
    EXPECT_EQ(r.status, 1) << words.back();
    EXPECT_EQ(r.err, "Error: locking config: lock " + ProgramPath(lock) +
                         ": still held by another process after 5 s\n");
    EXPECT_EQ(ReadFileOrDie(File()), before);
  }

  ::close(fd);
  r = Run({"configure", "--base-url", "https://waited.example"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadFileOrDie(File()).find("https://waited.example"), std::string::npos);
}

// The lock file is the owner's alone, and a link planted in its place is
// never followed: the save fails and what the link names stays as it was.
TEST_F(ConfigureTest, LockFileIsOwnerOnlyAndNeverFollowed) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "permission bits and POSIX links";
  ASSERT_EQ(Run({"configure", "--api-key", kKey20}).status, 0);
  const std::string lock = File() + ".lock";
  EXPECT_EQ(FileMode(lock), 0600);
  const std::string before = ReadFileOrDie(File());
  const std::string elsewhere = home_.path() + "/elsewhere";
  for (bool target_exists : {false, true}) {
    std::filesystem::remove(lock);
    std::filesystem::remove(elsewhere);
    if (target_exists) {
      WriteFileOrDie(elsewhere, "theirs");
      ASSERT_EQ(::chmod(elsewhere.c_str(), 0644), 0);
    }
    std::filesystem::create_symlink(elsewhere, lock);
    ProcResult r = Run({"configure", "--api-key", kOtherKey});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: locking config: open " + lock + ": ")) << r.err;
    EXPECT_EQ(ReadFileOrDie(File()), before);
    EXPECT_TRUE(std::filesystem::is_symlink(lock));
    if (target_exists) {
      EXPECT_EQ(ReadFileOrDie(elsewhere), "theirs");
      EXPECT_EQ(FileMode(elsewhere), 0644);
    } else {
      EXPECT_FALSE(FileExists(elsewhere));
    }
  }
}

// The key given with --api-key leaves the command line other users can read
// (/proc/PID/cmdline, ps) while the program runs; the program still uses it.
TEST_F(ConfigureTest, KeyOptionIsHiddenFromTheProcessList) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "the process list of /proc";
  for (const std::vector<std::string>& key_words :
       {std::vector<std::string>{"--api-key", kKey20},
        std::vector<std::string>{std::string("--api-key=") + kKey20}}) {
    std::promise<int> pid;
    std::shared_future<int> pid_known = pid.get_future().share();
    std::string cmdline;
    TestServer server;
    // The program waits for this answer: its command line is read meanwhile.
    server.SetHandler([&](const RecordedRequest&) {
      cmdline = ReadFileOrDie("/proc/" + std::to_string(pid_known.get()) + "/cmdline");
      return Reply::Json(200, R"({"data":[]})");
    });
    RunOptions o;
    o.args = {"posts", "list", "--raw", "--base-url", server.url()};
    o.args.insert(o.args.end(), key_words.begin(), key_words.end());
    o.env = {{"HOME", home_.path()}, {"APPDATA", home_.path()}, {"NO_UPDATE_CHECK", "true"}};
    o.on_start = [&](int p) { pid.set_value(p); };
    ProcResult r = RunProgram(o);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.last_request().Header("Authorization"), std::string("Bearer ") + kKey20);
    EXPECT_NE(cmdline.find(server.url()), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("--api-key"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(kKey20), std::string::npos) << cmdline;
  }
}

}  // namespace
}  // namespace qf::test
