/*
 * Runs the program with `version` and compares exit status and both output streams exactly.
 */
#include <gtest/gtest.h>

#include "support/process.h"

namespace qf::test {
namespace {

TEST(Version, PrintsVersionOnStdout) {
  ProcResult r = RunProgram({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1.0.0\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace qf::test
