// Runs the built program as a child process, the way a user or a script
// does, and captures what it printed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qf::test {

struct ProcResult {
  int status = -1;     // exit status; -1 when killed or not started
  int signal = 0;      // the signal that ended the child, else 0
  std::string out;     // standard output, byte for byte
  std::string err;     // standard error, byte for byte
  double seconds = 0;  // wall time of the run
  // Peak resident memory of the started process, in KiB. For the Windows
  // program that is the launcher's (wine), not the program's own.
  long max_rss_kb = 0;
};

struct RunOptions {
  // The program to start (with any words before `args`); empty: the
  // program under test, ProgramCommand().
  std::vector<std::string> command;
  std::vector<std::string> args;
  // The child's whole environment besides PATH, the sanitizer runtimes'
  // settings (ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS) and what
  // QUILLFORGE_TEST_PASSENV names: nothing else of the test's own
  // environment leaks in, CI included.
  std::map<std::string, std::string> env;
  std::string stdin_data;
  std::string cwd;           // empty: the test's own
  int timeout_seconds = 90;  // the child is killed after this
  // Standard error on a pseudo-terminal (raw mode: the bytes as written)
  // instead of a pipe, so that the program sees a terminal there. POSIX
  // programs only: Wine gives the Windows program no console for it.
  bool stderr_terminal = false;
  // The same for standard output.
  bool stdout_terminal = false;
  // Called with the child's process id as soon as it runs, before its
  // output is read (it may write a few KiB meanwhile): the place to look at
  // a running child, or to signal it.
  std::function<void(int pid)> on_start;
};

// The program under test: $QUILLFORGE_TEST_PROGRAM, else the one built beside
// the tests. $QUILLFORGE_TEST_LAUNCHER (for example "wine") is put in front
// of it when set, and after that $QUILLFORGE_TEST_WINENV when set: the
// tools/wintest launcher qf-winenv.exe, through which the Windows program
// gets the APPDATA and USERPROFILE a test gives it (Wine would replace them
// with its prefix's own).
std::vector<std::string> ProgramCommand();

// The same for another build of the program, such as a copy of it: `program`
// with the launcher words in front.
std::vector<std::string> ProgramCommandFor(const std::string& program);

// The test-only build of the program (tests/testbuild): its Windows
// variant, $QUILLFORGE_TEST_UPDATE_PROGRAM, when the Windows program is
// under test; with the launcher words in front.
std::vector<std::string> TestBuildCommand();

// True when the program under test is the Windows build run through a
// launcher.
bool TestingWindowsProgram();

// A path of this machine as the program under test writes and reads it:
// unchanged for the Linux program; for the Windows program under Wine, which
// sees the Linux root as drive Z:, "Z:" and the path with backslashes
// ("/tmp/x/config.json" becomes "Z:\tmp\x\config.json").
std::string ProgramPath(const std::string& path);

// Runs the program under test. For the Windows program, the folders given in
// APPDATA, LOCALAPPDATA and USERPROFILE are passed through ProgramPath, and
// HOME stands for USERPROFILE when that is not given, so one environment
// serves both programs: {{"HOME", dir}, {"APPDATA", dir}}. Under Wine, these
// three variables are unset unless given, like anything else on Linux.
// A sanitizer report on the child's standard error fails the calling test.
ProcResult RunProgram(const RunOptions& options);

// Any command (looked up on PATH), with options.args after it, run the same
// way as the program.
ProcResult RunCommand(const std::vector<std::string>& command, const RunOptions& options);

// Shorthand: the program with these arguments and environment.
ProcResult RunProgram(std::vector<std::string> args, std::map<std::string, std::string> env = {});

}  // namespace qf::test
