// The started-from-Explorer rule: only the parent name "explorer.exe",
// exactly as written, counts as a double-click start.
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

namespace qf::platform {
namespace {

TEST(IsExplorerName, ExactNameOnly) {
  EXPECT_TRUE(IsExplorerName("explorer.exe"));
  for (const std::string name :
       {"Explorer.exe", "EXPLORER.EXE", "explorer.EXE", "explorer.exe.bak", "explorer",
        " explorer.exe", "explorer.exe ", "C:\\Windows\\explorer.exe", "cmd.exe", ""}) {
    EXPECT_FALSE(IsExplorerName(name)) << name;
  }
}

}  // namespace
}  // namespace qf::platform
