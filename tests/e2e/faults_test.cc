// Injected faults: the program run as a process against servers that break
// in every way a network or a service can, and against a configuration
// folder that cannot take a write. Each fault must end in its own error
// line and exit status 1, with nothing printed on standard output, no file
// damaged, and the API key nowhere in what the program printed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

constexpr char kKey[] = "qf-fault-key-93b7c1";

class FaultTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() {
    return {{"HOME", home_.path()}, {"APPDATA", appdata_}};
  }

  // `args` against the service at `url`, with the key on the command line;
  // checks that the key shows up nowhere in what the program printed.
  ProcResult Api(const std::string& url, std::vector<std::string> args, int timeout_seconds = 90) {
    RunOptions o;
    o.args = std::move(args);
    o.args.insert(o.args.end(), {"--base-url", url, "--api-key", kKey});
    o.env = Env();
    o.timeout_seconds = timeout_seconds;
    ProcResult r = RunProgram(o);
    EXPECT_EQ(r.out.find(kKey), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kKey), std::string::npos) << r.err;
    return r;
  }

  TempDir home_;
  std::string appdata_ = home_.path();
};

// Status 1, nothing on standard output, and one "Error: " line on standard
// error that starts with `prefix`.
void ExpectOneError(const ProcResult& r, const std::string& prefix, const std::string& what) {
  EXPECT_EQ(r.status, 1) << what;
  EXPECT_EQ(r.out, "") << what;
  EXPECT_TRUE(r.err.starts_with(prefix)) << what << ": " << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << what;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
}

TEST_F(FaultTest, BrokenTransfersAreReadingErrors) {
  const std::string body(4000, 'x');
  Reply cut = Reply::Json(200, R"({"data":[")" + body + R"("]})");
  cut.cut_after = 1000;
  Reply bad_gzip = Reply::Bytes(200, "\x1f\x8b this is not a gzip stream at all, nor deflate");
  bad_gzip.Header("Content-Encoding", "gzip").content_type = "application/json";
  struct Case {
    std::string what;
    Reply reply;
  } cases[] = {
      {"connection closed mid-body", cut},
      {"corrupt gzip", bad_gzip},
  };
  for (const Case& c : cases) {
    // WinHTTP decodes the content encoding itself and, under Wine, hands
    // over an undecodable gzip body as if it were the answer.
    if (TestingWindowsProgram() && c.what == "corrupt gzip") continue;
    TestServer server;
    server.On("/v1/posts", c.reply);
    ProcResult r = Api(server.url(), {"posts", "list"});
    ExpectOneError(r, "Error: reading response: ", c.what);
    EXPECT_EQ(server.request_count(), 1u) << c.what;
  }
}

TEST_F(FaultTest, BrokenChunkedEncodingIsAnError) {
  if (TestingWindowsProgram()) {
    GTEST_SKIP() << "WinHTTP undoes the chunked framing itself and, under Wine, ends a body cut "
                    "inside a chunk as if it were complete; the program cannot tell";
  }
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string what;
    std::string chunks;
  } cases[] = {
      {"chunk size not hexadecimal", "zz\r\n{\"data\":[]}\r\n0\r\n\r\n"},
      {"chunk size absurdly large", "fffffffffffffffffffff\r\n{}\r\n0\r\n\r\n"},
      {"closed mid-chunk", "40\r\n{\"data\":[1,2,3"},
      {"closed before the last chunk", "b\r\n{\"data\":[]}\r\n"},
      {"chunk longer than its size", "2\r\n{\"data\":[]}\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    RawServer server({.bytes = head + c.chunks});
    ProcResult r = Api(server.url(), {"posts", "list"});
    ExpectOneError(r, "Error: reading response: ", c.what);
    EXPECT_EQ(server.requests(), 1) << c.what;
  }
}

// The headers arrive, then the body stops after a few bytes and never
// continues: the exchange's time limit ends it. The test-only build's limit
// is lowered to a second and a half; the program's own 30 seconds are
// checked in the unit tests.
TEST_F(FaultTest, StalledAnswerIsGivenUpAtTheTimeLimit) {
  RawServer server(
      {.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
                "{\"data\":[",
       .hold_open = true});
  RunOptions o;
  o.command = TestBuildCommand();
  o.args = {"posts", "list", "--base-url", server.url(), "--api-key", kKey};
  o.env = Env();
  o.env["NO_UPDATE_CHECK"] = "true";
  o.env["QUILLFORGE_TEST_REQUEST_TIMEOUT_MS"] = "1500";
  ProcResult r = RunProgram(o);
  ExpectOneError(r, "Error: reading response: ", "stalled body");
  EXPECT_EQ(r.err.find(kKey), std::string::npos);
  // It waited for the body rather than failing at once.
  EXPECT_GE(r.seconds, 1.4);
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(FaultTest, HugeErrorBodyIsPassedThroughWhole) {
  std::string body(10 * 1024 * 1024, 'e');
  for (size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>('a' + (i / 4096) % 26);
  TestServer server;
  server.On("/v1/posts", Reply::Text(500, body));
  ProcResult r = Api(server.url(), {"posts", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string head = "Error: HTTP 500\n";
  const std::string tail = "\nError: request failed with status 500\n";
  ASSERT_EQ(r.err.size(), head.size() + body.size() + tail.size());
  EXPECT_EQ(r.err.compare(0, head.size(), head), 0);
  EXPECT_TRUE(r.err.compare(head.size(), body.size(), body) == 0) << "the body was changed";
  EXPECT_TRUE(r.err.ends_with(tail));
}

TEST_F(FaultTest, EndlessRetriesAndRedirectsStop) {
  Reply limited = Reply::Json(429, R"({"error":"slow down"})");
  limited.Header("Retry-After", "0");
  struct Case {
    std::string what;
    Reply reply;
    std::string err;  // whole standard error; "URL" stands for the server's
    size_t requests;
  } cases[] = {
      // The first request and ten redirects.
      {"redirect loop", Reply::Redirect(302, "/v1/posts"),
       "Error: request failed: GET \"URL/v1/posts\": stopped after 10 redirects\n", 11},
      {"429 storm", limited,
       "Rate limited. Retrying in 0s...\nRate limited. Retrying in 0s...\n"
       "Rate limited. Retrying in 0s...\nError: HTTP 429\n{\"error\":\"slow down\"}\n"
       "Error: request failed with status 429\n",
       4},
  };
  for (const Case& c : cases) {
    TestServer server;
    server.On("/v1/posts", c.reply);
    ProcResult r = Api(server.url(), {"posts", "list"});
    std::string err = c.err;
    if (size_t at = err.find("URL"); at != std::string::npos) err.replace(at, 3, server.url());
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, err) << c.what;
    EXPECT_EQ(server.request_count(), c.requests) << c.what;
  }
}

// A service that ignores the offset: --all stops after ten identical pages
// instead of walking (and collecting) for ever.
TEST_F(FaultTest, AllStopsWhenTheServiceRepeatsItsPage) {
  std::string page = R"({"data":[)";
  for (int i = 0; i < 100; ++i)
    page += (i ? "," : "") + std::string(R"({"id":"p)") + std::to_string(i) + "\"}";
  page += "]}";
  TestServer server;
  server.On("/v1/posts", Reply::Json(200, page));
  ProcResult r = Api(server.url(), {"posts", "list", "--all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with(
      "Error: paging stopped: the service returned the same page 10 times in a row (offset 900)\n"))
      << r.err;
  EXPECT_EQ(server.request_count(), 10u);
}

// The update check never stands in a command's way: a cache that cannot be
// read or written and a distribution endpoint that stalls, breaks off or
// talks nonsense leave the command's own work and output as they are.
TEST_F(FaultTest, BrokenUpdateCheckLeavesTheCommandAlone) {
  TestServer api;
  api.On("/v1/posts", Reply::Json(200, R"({"data":[{"id":"p1","text":"hi"}]})"));
  auto run = [&](const TestServer& updates, std::map<std::string, std::string> extra = {}) {
    RunOptions o;
    o.command = TestBuildCommand();
    o.args = {"posts", "list", "--base-url", api.url(), "--api-key", kKey};
    o.env = Env();
    o.env["QUILLFORGE_TEST_UPDATE_BASE_URL"] = updates.url();
    for (auto& [k, v] : extra) o.env[k] = v;
    o.timeout_seconds = 30;
    ProcResult r = RunProgram(o);
    EXPECT_EQ(r.out.find(kKey), std::string::npos);
    EXPECT_EQ(r.err.find(kKey), std::string::npos);
    return r;
  };
  const std::string cache = appdata_ + "/quillforge/update-check.json";
  std::filesystem::create_directories(appdata_ + "/quillforge");
  TestServer none;
  const ProcResult want = run(none, {{"NO_UPDATE_CHECK", "true"}});
  ASSERT_EQ(want.status, 0) << want.err;
  ASSERT_NE(want.out, "");

  Reply stall = Reply::Json(200, R"({"version":"9.9.9"})");
  stall.delay_ms = 2500;
  Reply cut = Reply::Json(200, R"({"version":"9.9.9","notes":")" + std::string(2000, 'n') + "\"}");
  cut.cut_after = 20;
  enum CacheKind { kGarbage, kFolder, kFifo };
  struct Case {
    std::string what;
    CacheKind cache;
    Reply reply;
  } cases[] = {
      {"garbage cache, stalled endpoint", kGarbage, stall},
      {"garbage cache, answer cut off", kGarbage, cut},
      {"garbage cache, not JSON", kGarbage, Reply::Text(200, "\x01\xff{{")},
      {"cache is a folder, answer to save", kFolder, Reply::Json(200, R"({"version":"1.0.0"})")},
      // Reading or writing a FIFO would wait for a peer for ever.
      {"cache is a FIFO, answer to save", kFifo, Reply::Json(200, R"({"version":"1.0.0"})")},
  };
  const std::string garbage("\x00\xff\xfe{\"last_check\":", 16);
  for (const Case& c : cases) {
    if (c.cache == kFifo && TestingWindowsProgram()) continue;  // a POSIX file type
    std::filesystem::remove_all(cache);
    if (c.cache == kFolder) {
      std::filesystem::create_directories(cache);
    } else if (c.cache == kFifo) {
      ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
    } else {
      WriteFileOrDie(cache, garbage);
    }
    TestServer updates;
    updates.On("/latest-version", c.reply);
    ProcResult r = run(updates);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, want.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(updates.request_count(), 1u) << c.what;
    if (c.cache == kFolder) {
      EXPECT_TRUE(std::filesystem::is_directory(cache)) << c.what;
    } else if (c.cache == kFifo) {
      EXPECT_EQ(std::filesystem::status(cache).type(), std::filesystem::file_type::fifo) << c.what;
    } else {
      EXPECT_EQ(ReadFileOrDie(cache), garbage) << c.what;
    }
  }
}

class ConfigFaultTest : public FaultTest {
 protected:
  void SetUp() override {
    appdata_ = home_.File("appdata");
    std::filesystem::create_directories(appdata_);
  }
  std::string Dir() const { return appdata_ + "/quillforge"; }
  std::string File() const { return Dir() + "/config.json"; }
  ProcResult Configure(const std::string& key) {
    RunOptions o;
    o.args = {"configure", "--api-key", key};
    o.env = Env();
    ProcResult r = RunProgram(o);
    EXPECT_EQ(r.out.find(key), std::string::npos);
    EXPECT_EQ(r.err.find(key), std::string::npos);
    EXPECT_EQ(r.err.find("Configuration saved."), std::string::npos) << r.err;
    return r;
  }
  // Names in the configuration folder, but for the saves' lock file, which
  // stays once made.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Dir(), ec)) {
      if (e.path().filename() != "config.json.lock") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ConfigFaultTest, SomethingInTheWayChangesNothing) {
  // A plain file where the folder should be.
  WriteFileOrDie(Dir(), "a file");
  ProcResult r = Configure("new-key-0001");
  ExpectOneError(r, "Error: creating config directory: ", "file in the way");
  EXPECT_EQ(ReadFileOrDie(Dir()), "a file");

  // A folder where the file should be: reading it fails before any write.
  std::filesystem::remove(Dir());
  std::filesystem::create_directories(File());
  WriteFileOrDie(File() + "/keep", "kept");
  r = Configure("new-key-0002");
  ExpectOneError(r, "Error: reading config: ", "folder in the way");
  EXPECT_EQ(ReadFileOrDie(File() + "/keep"), "kept");
  EXPECT_EQ(Listing(), std::vector<std::string>{"config.json"});
}

// A full disk: the save fails, the old file survives byte for byte and no
// temporary file is left beside it.
TEST_F(ConfigFaultTest, FullDiskKeepsTheOldFile) {
  const std::string mount_point = appdata_;
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  std::filesystem::create_directories(Dir());
  const std::string old = "{\n  \"api_key\": \"old-key-1234\",\n  \"base_url\": \"https://x\"\n}";
  WriteFileOrDie(File(), old);
  // Fill what is left of the 16 KiB.
  {
    FILE* f = std::fopen((appdata_ + "/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string block(1024, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  // More than the 16 KiB, and within the 32767 characters of a Windows
  // command line.
  ProcResult r = Configure(std::string(TestingWindowsProgram() ? 30000 : 50000, 'k'));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_EQ(ReadFileOrDie(File()), old);
  EXPECT_EQ(Listing(), std::vector<std::string>{"config.json"});
}

// A save that cannot write its data (here the file-size limit of the process,
// which holds for root too) fails with the write's error, leaves the old file
// byte for byte and no temporary file.
TEST_F(ConfigFaultTest, WriteFailureKeepsTheOldFile) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "a POSIX resource limit";
  std::filesystem::create_directories(Dir());
  const std::string old = "{\n  \"api_key\": \"old-key-1234\"\n}";
  WriteFileOrDie(File(), old);
  const std::string key(50000, 'k');
  RunOptions o;
  // At most 8 blocks per file, and SIGXFSZ ignored so that the write fails
  // with EFBIG instead of killing the program.
  o.command = {"sh", "-c", "trap '' XFSZ; ulimit -f 8 && exec \"$@\"", "sh"};
  for (const std::string& w : ProgramCommand()) o.command.push_back(w);
  o.args = {"configure", "--api-key", key};
  o.env = Env();
  ProcResult r = RunCommand(o.command, o);
  ExpectOneError(r, "Error: write " + File() + ".tmp-", "file size limit");
  EXPECT_NE(r.err.find(": file too large\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(key), std::string::npos);
  EXPECT_EQ(ReadFileOrDie(File()), old);
  EXPECT_EQ(Listing(), std::vector<std::string>{"config.json"});
}

// A save stopped by a signal while its temporary file (which holds the new
// key) exists removes that file before the program ends, and the old file
// stays. The test-only build holds the save at that point and reports the
// temporary file's path on a FIFO; the signal comes then.
TEST_F(ConfigFaultTest, InterruptedSaveLeavesNoTemporaryFile) {
  if (TestingWindowsProgram())
    GTEST_SKIP() << "POSIX signals; the pause is in the Linux test build";
  const std::string dotfiles = home_.File("dotfiles");
  std::filesystem::create_directories(dotfiles);
  const std::string old = "{\n  \"api_key\": \"old-key-1234\"\n}";
  const std::string key = "new-key-5678-interrupted";
  struct Case {
    int signal;
    bool through_link;  // config.json links to a file in another folder
  } cases[] = {{SIGINT, false}, {SIGTERM, true}, {SIGHUP, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    std::filesystem::remove_all(Dir());
    std::filesystem::create_directories(Dir());
    const std::string target = c.through_link ? dotfiles + "/qf.json" : File();
    WriteFileOrDie(target, old);
    if (c.through_link) std::filesystem::create_symlink(target, File());
    const std::string fifo = home_.File("pause");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int fifo_fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_fd, 0);

    RunOptions o;
    o.command = ProgramCommandFor(QUILLFORGE_TEST_UPDATE_PROGRAM);
    o.args = {"configure", "--api-key", key};
    o.env = Env();
    o.env["QUILLFORGE_TEST_SAVE_PAUSE"] = fifo;
    o.timeout_seconds = 120;
    std::string temp_path, cmdline;
    o.on_start = [&](int pid) {
      // The line comes once the temporary file is complete.
      std::string line;
      pollfd p{fifo_fd, POLLIN, 0};
      while (line.find('\n') == std::string::npos && ::poll(&p, 1, 60'000) > 0) {
        char buf[4096];
        ssize_t n = ::read(fifo_fd, buf, sizeof buf);
        if (n > 0) line.append(buf, static_cast<size_t>(n));
        if (n == 0 && !line.empty()) break;
      }
      temp_path = line.substr(0, line.find('\n'));
      if (!temp_path.empty() && FileExists(temp_path)) {
        EXPECT_NE(ReadFileOrDie(temp_path).find(key), std::string::npos);
      }
      cmdline = ReadFileOrDie("/proc/" + std::to_string(pid) + "/cmdline");
      ::kill(pid, temp_path.empty() ? SIGKILL : c.signal);
    };
    ProcResult r = RunProgram(o);
    ::close(fifo_fd);
    ASSERT_FALSE(temp_path.empty()) << "the save never reached its pause: " << r.err;
    EXPECT_EQ(temp_path.rfind(target + ".tmp-", 0), 0u) << temp_path;
    EXPECT_EQ(r.signal, c.signal) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("Configuration saved."), std::string::npos);
    EXPECT_FALSE(FileExists(temp_path));
    EXPECT_EQ(ReadFileOrDie(target), old);
    EXPECT_EQ(Listing(), std::vector<std::string>{"config.json"});
    if (c.through_link) {
      EXPECT_TRUE(std::filesystem::is_symlink(File()));
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dotfiles)) {
        names.push_back(e.path().filename().string());
      }
      EXPECT_EQ(names, std::vector<std::string>{"qf.json"});
    }
    // The key on the command line was hidden while the save waited.
    EXPECT_EQ(cmdline.find(key), std::string::npos) << cmdline;
  }
}

}  // namespace
}  // namespace qf::test
