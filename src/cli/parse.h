// Finding the command a command line names, and parsing its options.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "cli/command.h"

namespace qf::cli {

// The words of `args` that name commands as `cmd` sees them: option words are
// skipped, and a word --name without "=" (or a two-character word -x) also
// skips the following word unless it names a boolean option of `cmd`. The
// help option is not known at this point. The search stops at "--".
std::vector<std::string> CommandWords(const Command& cmd, const std::vector<std::string>& args);

struct Located {
  Command* command = nullptr;
  std::vector<std::string> rest;  // every word except the command names
};

// Walks down from `root` while the first command word names a subcommand of
// the command reached so far; names must match exactly.
Located Locate(Command& root, const std::vector<std::string>& args);

// Parses `words` into ctx's option values and positional arguments. Returns
// the first syntax or conversion error.
Status ParseOptions(Context& ctx, const std::vector<std::string>& words);

}  // namespace qf::cli
