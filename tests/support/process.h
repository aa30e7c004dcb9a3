// Runs the built program as a child process, the way a user or a script
// does, and captures what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qf::test {

struct ProcResult {
  int status = -1;     // exit status; -1 when killed or not started
  std::string out;     // standard output, byte for byte
  std::string err;     // standard error, byte for byte
  double seconds = 0;  // wall time of the run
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
};

// The program under test: $QUILLFORGE_TEST_PROGRAM, else the one built beside
// the tests. $QUILLFORGE_TEST_LAUNCHER (for example "wine") is put in front
// of it when set.
std::vector<std::string> ProgramCommand();

// True when the program under test is the Windows build run through a
// launcher.
bool TestingWindowsProgram();

// A sanitizer report on the child's standard error fails the calling test.
ProcResult RunProgram(const RunOptions& options);

// Any command (looked up on PATH), with options.args after it, run the same
// way as the program.
ProcResult RunCommand(const std::vector<std::string>& command, const RunOptions& options);

// Shorthand: the program with these arguments and environment.
ProcResult RunProgram(std::vector<std::string> args, std::map<std::string, std::string> env = {});

}  // namespace qf::test
