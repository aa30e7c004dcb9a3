// The process: its arguments, its parent, leaving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qf::platform {

// The command-line arguments without the program name, as UTF-8. On Windows
// they are taken from the UTF-16 command line; argc/argv are used elsewhere.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// Overwrites, in place, every value given to the long option `option`
// ("--api-key"), as "--api-key VALUE" or "--api-key=VALUE", with '*' bytes
// of the same length. Every word is looked at, "--" and what follows
// included: hiding a word that was not the option's value costs nothing, as
// the program works on its own copy of the arguments. Pure, for tests.
void BlankOptionValues(int argc, char** argv, std::string_view option);

// Hides the values of `option` from the process's visible command line (the
// system's process list: ps, /proc/PID/cmdline) once the arguments have
// been copied: BlankOptionValues on argv on POSIX systems, where that
// memory is the visible command line; nothing on Windows, whose visible
// command line is not argv.
void HideOptionValues(int argc, char** argv, std::string_view option);

// The executable file name of the parent process ("explorer.exe"), as the
// system's process list gives it. Fails when the parent cannot be found; on
// platforms without the double-click problem it fails with kUnsupported.
Result<std::string> ParentProcessName();

// True when the program was started by double-clicking it in Explorer: the
// parent's executable name is exactly "explorer.exe" (case matters).
bool IsExplorerName(const std::string& parent_name);

// How a program run by RunToCheck ended.
struct CheckedRun {
  enum class End {
    kExited,     // `code` is its exit status
    kSignalled,  // killed by signal `code` (POSIX systems)
    kTimedOut,   // still running at the time-out, then killed
  };
  End end = End::kExited;
  uint32_t code = 0;
  std::string out;       // the first `max_out` bytes of its standard output
  bool out_cut = false;  // it wrote more than that

  // Adds a piece of its output, keeping the first `max_out` bytes in all.
  void Keep(std::string_view piece, size_t max_out) {
    const size_t room = out.size() < max_out ? max_out - out.size() : 0;
    out.append(piece.substr(0, room));
    if (piece.size() > room) out_cut = true;
  }
};

// Runs the program at `path` with `args`, its standard input closed, its
// standard error discarded, and this process's environment with `env_name`
// set to `env_value`; collects up to `max_out` bytes of its standard output
// (more is read and dropped) and waits for it to end, at most `timeout_ms`
// milliseconds, after which it is killed. Fails when it cannot be started
// (a file the system refuses to run, say).
Result<CheckedRun> RunToCheck(const std::string& path, const std::vector<std::string>& args,
                              std::string_view env_name, std::string_view env_value,
                              int64_t timeout_ms, size_t max_out);

}  // namespace qf::platform
