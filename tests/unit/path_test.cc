/*
 * Checks path handling, the names of temporary files from atomic writes, and file reads with a
 * size limit. Cleaning a path and testing whether it is absolute take the separator as an
 * argument, so Windows rules can be checked on any platform. Only the read test touches the disk,
 * in a temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace qf::platform {
namespace {

// A '..' cancels the part before it. A leading one has nothing to cancel and stays, so ../a/..
// gives .., while at the root it is dropped. Empty input becomes a dot.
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

// A part's trailing slash is not doubled, and parts that are all empty give an empty string, not
// the dot CleanPath returns.
TEST(JoinPath, SkipsEmptyParts) {
  EXPECT_EQ(JoinPath({"", "AppData", "Roaming", "quillforge"}), "AppData/Roaming/quillforge");
  EXPECT_EQ(JoinPath({"/home/u/", "x", "config.json"}), "/home/u/x/config.json");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

// Under Windows rules a drive needs a separator of either kind after it, or the path must name a
// share. C:x depends on the drive's current directory and \x on the current drive, so neither is
// absolute.
TEST(IsAbsolutePath, ByPlatformRules) {
  struct Case {
    const char* in;
    char sep;
    bool want;
  } cases[] = {
      {"/home/u", '/', true},    {"home/u", '/', false},
      {"", '/', false},          {"./x", '/', false},
      {"C:\\Users", '\\', true}, {"c:/Users", '\\', true},
      {"C:x", '\\', false},      {"\\\\srv\\share", '\\', true},
      {"\\x", '\\', false},      {"AppData", '\\', false},
      {"C:", '\\', false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbsolutePath(c.in, c.sep), c.want) << c.in;
}

// Only names the atomic write makes count as its leftovers: configure
// --clear deletes what matches.
TEST(AtomicWriteTempName, LeftoversAreRecognisedExactly) {
  EXPECT_EQ(AtomicWriteTempName("/d/config.json", 12, 345), "/d/config.json.tmp-12-345");
  EXPECT_TRUE(IsAtomicWriteLeftover("config.json.tmp-12-345", "config.json"));
  // Two runs of digits, no more and no fewer, must follow .tmp-, and the text before it must equal
  // the given name in full.
  for (const char* other :
       {"config.json", "config.json.tmp-", "config.json.tmp-12", "config.json.tmp-12-",
        "config.json.tmp--3", "config.json.tmp-1-2-3", "config.json.tmp-a-1",
        "xconfig.json.tmp-1-2", "update-check.json.tmp-1-2"}) {
    EXPECT_FALSE(IsAtomicWriteLeftover(other, "config.json")) << other;
  }
}

// A file is read whole up to its limit and refused past it, by a byte,
// whatever the limit (the reader's buffer is 64 KiB).
TEST(ReadFile, UpToTheLimitAndNotAByteMore) {
  test::TempDir dir;
  const std::string path = dir.path() + "/f";
  // Sizes and limits lie at 65536 and a byte to either side, where the buffer is just full.
  // UINT64_MAX guards the arithmetic: one added to it would wrap to 0.
  struct Case {
    size_t size;
    uint64_t limit;
  } cases[] = {
      {0, 0},         {1, 0},          {1, 1},           {65536, 65536},  {65537, 65536},
      {65535, 65536}, {200000, 65537}, {200000, 200000}, {3, UINT64_MAX}, {70000, UINT64_MAX}};
  for (const Case& c : cases) {
    const std::string content(c.size, 'x');
    test::WriteFileOrDie(path, content);
    Result<std::string> got = ReadFile(path, c.limit);
    if (c.size <= c.limit) {
      ASSERT_TRUE(got) << c.size << " of " << c.limit << ": " << got.error().message();
      // Compared as a bool, so a failure does not print up to 200,000 bytes.
      EXPECT_TRUE(*got == content) << c.size << " of " << c.limit;
    } else {
      ASSERT_FALSE(got) << c.size << " of " << c.limit;
      EXPECT_EQ(got.error().kind(), ErrorKind::kTooLarge) << c.size << " of " << c.limit;
    }
  }
}

}  // namespace
}  // namespace qf::platform
