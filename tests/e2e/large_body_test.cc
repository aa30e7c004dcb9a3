// Bodies of a few megabytes: the program reads and writes them in two on a
// machine with two processors (the reading while the body arrives, the
// reader's second part, the indented form's and the table's pieces on a
// second thread). What it prints must be what it prints on one processor.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

// Fifty thousand posts of varied shapes: escapes, control characters,
// characters beyond ASCII, <, > and &, every number form, nested values,
// missing members and a few elements that are not objects.
std::string Posts(int count = 50000) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    if (i) body += i % 3 ? "," : ",\n  ";
    if (i % 9973 == 5) {
      body += i % 2 ? "\"not a post\"" : "[1,{\"id\":\"inner\"}]";
      continue;
    }
    const std::string n = std::to_string(i);
    body += "{\"id\":\"post_" + n + "\",\"caption\":\"";
    body += i % 4 == 0   ? "caf\xc3\xa9 <b>" + n + "</b> & more"
            : i % 4 == 1 ? "line\\nbreak \\u0007"
                         : "plain " + n;
    body += "\",\"likes\":" + std::to_string(i * 37 % 100000);
    if (i % 5 == 0) body += ",\"ctr\":" + std::to_string(i % 1000) + ".5e-3";
    if (i % 7 != 3)
      body += ",\"platforms\":[\"x\",\"linkedin\"" + std::string(i % 2 ? ",\"tiktok\"" : "") + "]";
    if (i % 11 == 0) body += ",\"metrics\":{\"b\":null,\"a\":[true,false,-0,1e21]}";
    if (i == 40000)
      body += ",\"caption\":\"a caption long enough to fill the column's forty bytes and more\"";
    body += "}";
  }
  return body + "]";
}

TEST(LargeBody, EveryFormIsWhatOneProcessorPrints) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: nothing runs in two";
  const std::string list = Posts();
  ASSERT_GT(list.size(), size_t{2} << 20);
  TestServer server;
  // Sent as bytes, which the test server does not compress: compressing
  // megabytes takes it seconds.
  server.On("/v1/posts/list", Reply::Bytes(200, list));
  server.On("/v1/posts/page",
            Reply::Bytes(200, "{\"has_more\":false,\"data\":" + list + ",\"total\":49995}"));
  // Read while they arrive, these fail and are read again once whole: a
  // text that is not JSON at its very end (printed as it came), and one
  // with a string longer than what the reading waits for.
  server.On("/v1/posts/broken", Reply::Bytes(200, list + " x"));
  std::string long_string = list;
  long_string.insert(long_string.find("},{", list.size() / 3) + 2,
                     "{\"id\":\"" + std::string(700000, 'x') + "\"},");
  server.On("/v1/posts/long", Reply::Bytes(200, long_string));
  TempDir home;
  const std::map<std::string, std::string> env = {
      {"HOME", home.path()},
      {"APPDATA", home.path()},
      {"NO_UPDATE_CHECK", "true"},
      {"QUILLFORGE_API_KEY", "sk_test_large_0123456789"}};
  for (const char* path : {"list", "page", "broken", "long"}) {
    for (const char* mode : {"json", "table"}) {
      const std::vector<std::string> args = {"posts", "get",        path,        "--output",
                                             mode,    "--base-url", server.url()};
      ProcResult r = RunProgram(args, env);
      ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
      // The Linux program on one processor is the reference, for the Windows
      // program too.
      RunOptions one;
      one.args = args;
      one.env = env;
      ProcResult ref = RunCommand({"taskset", "-c", "0", QUILLFORGE_PROGRAM}, one);
      ASSERT_EQ(ref.status, 0) << ref.err.substr(0, 500);
      ASSERT_GT(ref.out.size(), list.size() / 2);
      if (std::string_view(path) == "broken") {
        ASSERT_EQ(ref.out, list + " x");
      }
      EXPECT_EQ(r.err, ref.err) << path << " " << mode;
      if (r.out != ref.out) {
        size_t at = 0;
        while (at < r.out.size() && at < ref.out.size() && r.out[at] == ref.out[at]) ++at;
        ADD_FAILURE() << path << " " << mode << ": differs from byte " << at << " of "
                      << ref.out.size() << ": " << r.out.substr(at > 100 ? at - 100 : 0, 200)
                      << "\n---\n"
                      << ref.out.substr(at > 100 ? at - 100 : 0, 200);
      }
    }
  }
}

// Under a limit on the process's memory (RLIMIT_AS, as `ulimit -v` sets),
// a body the program prints on one processor prints the same on two: a
// second thread that cannot get memory gives its work back and the first
// finishes alone, never an abort. Every limit from the least one that one
// processor gets by with, up 6 MB, in steps of 250 KiB.
TEST(LargeBody, UnderAMemoryLimitTwoThreadsPrintWhatOneDoes) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "a limit on the Linux process's memory";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's runtime reserves more address space than any limit here";
#endif
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: nothing runs in two";
  const std::string list = Posts(30000);
  ASSERT_GT(list.size(), size_t{2} << 20);
  TestServer server;
  server.On("/v1/posts/list", Reply::Bytes(200, list));
  TempDir home;
  const std::map<std::string, std::string> env = {
      {"HOME", home.path()},
      {"NO_UPDATE_CHECK", "true"},
      {"QUILLFORGE_API_KEY", "sk_test_large_0123456789"}};
  for (const char* mode : {"json", "table"}) {
    const std::vector<std::string> args = {"posts", "get",        "list",      "--output",
                                           mode,    "--base-url", server.url()};
    const ProcResult ref = RunProgram(args, env);
    ASSERT_EQ(ref.status, 0) << ref.err.substr(0, 500);
    auto run = [&](long kb, bool one_processor) {
      RunOptions o;
      o.env = env;
      o.args = {"-c", "ulimit -v " + std::to_string(kb) + " && exec \"$0\" \"$@\"",
                QUILLFORGE_PROGRAM};
      o.args.insert(o.args.end(), args.begin(), args.end());
      return RunCommand(one_processor ? std::vector<std::string>{"taskset", "-c", "0", "sh"}
                                      : std::vector<std::string>{"sh"},
                        o);
    };
    long fails = 4000, completes = 400000;
    ASSERT_EQ(run(completes, true).status, 0) << mode;
    ASSERT_NE(run(fails, true).status, 0) << mode;
    while (completes - fails > 250) {
      const long kb = (fails + completes) / 2;
      (run(kb, true).status == 0 ? completes : fails) = kb;
    }
    for (long kb = completes; kb <= completes + 6000; kb += 250) {
      const ProcResult r = run(kb, false);
      if (r.status == 0) {
        EXPECT_TRUE(r.out == ref.out) << mode << " " << kb << " KiB";
        continue;
      }
      // Only where one processor gets by must two.
      if (run(kb, true).status != 0) continue;
      ADD_FAILURE() << mode << " " << kb << " KiB: status " << r.status << ", signal " << r.signal
                    << ": " << r.err.substr(0, 300);
    }
  }
}

}  // namespace
}  // namespace qf::test
