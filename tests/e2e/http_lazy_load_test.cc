// libcurl is loaded only when a request is sent: a command that sends
// nothing must not load it at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace qf::test {
namespace {

TEST(HttpLazyLoad, CommandsThatSendNothingNeverLoadLibcurl) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "the dynamic loader's trace is a Linux feature";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"version"}, {"--help"}, {"posts", "--help"}, {"posts", "list", "--help"}}) {
    // The dynamic loader lists every library it opens, dlopen included.
    ProcResult r = RunProgram(args, {{"LD_DEBUG", "files"}});
    ASSERT_EQ(r.status, 0) << ::testing::PrintToString(args) << r.err;
    EXPECT_NE(r.err.find("libc.so"), std::string::npos) << "no loader trace:\n" << r.err;
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << ::testing::PrintToString(args);
  }
}

// The check above means something only if a command that does send loads it.
TEST(HttpLazyLoad, CommandsThatSendLoadLibcurl) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "the dynamic loader's trace is a Linux feature";
  ProcResult r =
      RunProgram({"posts", "get", "1", "--api-key", "k", "--base-url", "http://127.0.0.1:1"},
                 {{"LD_DEBUG", "files"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("libcurl"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qf::test
