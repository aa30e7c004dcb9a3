// libcurl is loaded only when a request is sent: a command that sends
// nothing must not load it at all.
#include <gtest/gtest.h>

#include "support/process.h"

namespace qf::test {
namespace {

TEST(HttpLazyLoad, CommandsThatSendNothingNeverLoadLibcurl) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "the dynamic loader's trace is a Linux feature";
  // The dynamic loader lists every library it opens, dlopen included.
  ProcResult r = RunProgram({"version"}, {{"LD_DEBUG", "files"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("libc.so"), std::string::npos) << "no loader trace:\n" << r.err;
  EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qf::test
