#include <gtest/gtest.h>

#include "platform/fs.h"

namespace qf::platform {
namespace {

TEST(CleanPath, RemovesDotsAndDoubledSeparators) {
  struct Case {
    const char* in;
    char sep;
    const char* want;
  } cases[] = {
      {"a//b/./c", '/', "a/b/c"},
      {"/a/b/../c/", '/', "/a/c"},
      {"../a/..", '/', ".."},
      {"", '/', "."},
      {"AppData\\Roaming\\\\quillforge", '\\', "AppData\\Roaming\\quillforge"},
      {"C:\\Users\\x\\..\\y", '\\', "C:\\Users\\y"},
      {"/..", '/', "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in, c.sep), c.want) << c.in;
}

TEST(JoinPath, SkipsEmptyParts) {
  EXPECT_EQ(JoinPath({"", "AppData", "Roaming", "quillforge"}), "AppData/Roaming/quillforge");
  EXPECT_EQ(JoinPath({"/home/u/", "x", "config.json"}), "/home/u/x/config.json");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

}  // namespace
}  // namespace qf::platform
