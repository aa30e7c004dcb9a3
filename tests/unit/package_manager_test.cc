// Telling a program dpkg installed from one unpacked from the tarball: dpkg's
// record of the package's files must name the program's path exactly.
#include "updater/package_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace qf::updater {
namespace {

TEST(PackageManager, DpkgListNamesOnlyTheWholeLine) {
  const std::string list =
      "/.\n/usr\n/usr/bin\n/usr/bin/quillforge\n/usr/share/man/man1/quillforge.1.gz\n";
  struct Case {
    const char* path;
    bool named;
  } cases[] = {
      {"/usr/bin/quillforge", true},
      {"/usr/share/man/man1/quillforge.1.gz", true},
      // A path that starts, ends or is part of a listed one is not listed.
      {"/usr/bin/quillforg", false},
      {"/usr/bin/quillforge.new", false},
      {"/opt/usr/bin/quillforge", false},
      {"/usr/local/bin/quillforge", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DpkgListNames(list, c.path), c.named) << c.path;
  }
  // The last line needs no newline; an empty record names nothing.
  EXPECT_TRUE(DpkgListNames("/usr\n/usr/bin/quillforge", "/usr/bin/quillforge"));
  EXPECT_FALSE(DpkgListNames("", "/usr/bin/quillforge"));
  EXPECT_FALSE(DpkgListNames("/usr/bin/quillforge\r\n", "/usr/bin/quillforge"));
}

}  // namespace
}  // namespace qf::updater
