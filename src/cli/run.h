// Running one command line through the command tree.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace qf::cli {

// Adds built-in commands to the root at the start of a run, after `help`;
// it sees the whole command line (a command may be added only when the line
// asks for it).
using BuiltinInstaller = std::function<void(Command& root, const std::vector<std::string>& args)>;

struct ExecuteOptions {
  std::vector<BuiltinInstaller> builtins;
};

// Processes one command line and returns the exit status (0 or 1):
//  1. started by double-clicking (Windows): console message, 5 s wait, 1;
//  2. built-in commands added to the root: help, then `builtins` in order;
//  3. the command located; an unknown word at the root is an error;
//  4. its options parsed;
//  5. -h / --help: its help screen, 0;
//  6. no action of its own: its help screen, 0;
//  7. its argument rule;
//  8. the root's pre-run hook;
//  9. its required options;
// 10. its action;
// 11. an error from step 3 on is printed as "Error: <message>", status 1.
int Execute(Command& root, const std::vector<std::string>& args,
            const ExecuteOptions& options = {});

// The `help` command; it serves the tree it is added to.
std::unique_ptr<Command> NewHelpCommand();

// The root's available subcommands, in registration order, whose name is at
// most two edits from `typed` or starts with it (both in lower case).
std::vector<std::string> Suggestions(const Command& root, std::string_view typed);

// Edit distance (insertions, deletions, substitutions) counted on bytes.
size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace qf::cli
