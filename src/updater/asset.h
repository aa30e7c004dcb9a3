// What this platform's published executable is called, how to tell a whole
// one from anything else, and how it replaces the running program.
// asset_posix.cc (Linux) and asset_win32.cc (Windows) give the values.
#pragma once

#include <cstdint>
#include <string_view>

#include "updater/executable_check.h"

namespace qf::updater {

// How the downloaded file takes the running program's place.
enum class SwapKind {
  // The backup is a second name (or a copy) of the program, then the
  // download is renamed over the program in one step: the path always
  // holds a program. POSIX systems allow renaming over a running program.
  kLinkThenReplace,
  // The program is renamed to the backup, then the download to the
  // program's name: a running .exe cannot be replaced, only renamed.
  kRenameAway,
};

struct PlatformAsset {
  std::string_view name;      // file name under the distribution endpoint
  std::string_view magic;     // the first bytes of every executable here
  std::string_view platform;  // for messages: "Linux", "Windows"
  // Whether a file of `size` bytes is a whole x86-64 program for here.
  bool (*is_complete_program)(uint64_t size, const ReadAtFn& read);
  SwapKind swap;
};

const PlatformAsset& ThisPlatformAsset();

}  // namespace qf::updater
