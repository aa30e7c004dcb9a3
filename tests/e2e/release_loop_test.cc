// The whole update loop on one machine: quillforge-sandbox serves a release
// folder (--dist) as the distribution endpoint, and the test-only build of
// the program, pointed at it, announces the folder's version and installs
// its executable, checked against the folder's SHA256SUMS and its signature
// by a throwaway release key. Runs for the Linux program and, under Wine, the Windows one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/release_key.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::test {
namespace {

std::string FromEnvOr(const char* name, const char* fallback) {
  const char* p = std::getenv(name);
  return p && *p ? p : fallback;
}

TEST(SandboxDist, AnnouncesAndInstallsTheReleaseFolder) {
  ASSERT_TRUE(SandboxProcess::Built());
  const std::string release =
      ReadFileOrDie(FromEnvOr("QUILLFORGE_TEST_NEW_RELEASE", QUILLFORGE_TEST_NEW_RELEASE));
  TempDir dist;
  WriteFileOrDie(dist.File("latest-version"), R"({"version":"1.2.0"})");
  const std::string asset = TestingWindowsProgram() ? "cli-windows-x64.exe" : "cli-linux-x64";
  WriteFileOrDie(dist.File(asset), release);
  // The folder's list and its signature, as the release script makes them.
  RunOptions sum;
  sum.cwd = dist.path();
  sum.args = {asset};
  ProcResult sums = RunCommand({"sha256sum"}, sum);
  ASSERT_EQ(sums.status, 0) << sums.err;
  WriteFileOrDie(dist.File("SHA256SUMS"), sums.out);
  TempDir keys;
  ReleaseKey key = MakeReleaseKey(keys.path());
  WriteFileOrDie(dist.File("SHA256SUMS.sig"), SignWith(key, sums.out));

  SandboxProcess sandbox("sk-dist", {"--dist", dist.path()});
  ASSERT_TRUE(sandbox.ok());

  // A copy of the test build, whose endpoint comes from the environment.
  TempDir dir;
  const std::string exe = dir.File(TestingWindowsProgram() ? "quillforge.exe" : "quillforge");
  WriteFileOrDie(exe, ReadFileOrDie(FromEnvOr("QUILLFORGE_TEST_UPDATE_PROGRAM",
                                              QUILLFORGE_TEST_UPDATE_PROGRAM)));
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  TempDir home;
  auto run = [&](std::vector<std::string> args) {
    RunOptions o;
    o.command = ProgramCommandFor(exe);
    o.args = std::move(args);
    o.env = {{"APPDATA", home.path()},
             {"HOME", home.path()},
             {"QUILLFORGE_API_KEY", "sk-dist"},
             {"QUILLFORGE_TEST_UPDATE_PUBLIC_KEY", ProgramPath(key.public_pem_path)},
             {"QUILLFORGE_TEST_UPDATE_BASE_URL", sandbox.url()}};
    return RunProgram(o);
  };

  // The notice before an ordinary command, which still talks to the
  // sandbox's API.
  ProcResult listed = run({"social-accounts", "list", "--base-url", sandbox.url(), "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err,
            "\nA new version is available: 1.0.0 \xE2\x86\x92 1.2.0\n"
            "Run `quillforge update` to update.\n\n");
  EXPECT_NE(listed.out.find("\"data\""), std::string::npos) << listed.out;

  ProcResult updated = run({"update"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.err,
            "Checking for updates...\nUpdating 1.0.0 \xE2\x86\x92 1.2.0...\nUpdated to 1.2.0.\n");
  EXPECT_TRUE(ReadFileOrDie(exe) == release);
  ProcResult now = run({"version"});
  EXPECT_EQ(now.status, 0) << now.err;
  EXPECT_EQ(now.out, "1.2.0\n");
}

}  // namespace
}  // namespace qf::test
