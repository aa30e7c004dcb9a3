// Help screens.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace qf::cli {

// The word shown after an option that takes a value ("string", "ints",
// ...); empty for a flag.
const char* TypeWord(OptionKind kind);

// "Usage:" and everything after it. `with_help_option` adds the -h / --help
// line to the Flags section.
std::string UsageText(const Command& cmd, bool with_help_option);

// The whole help screen: the description, then the usage text.
std::string HelpScreen(const Command& cmd);

// Writes the help screen to standard output.
void PrintHelp(const Command& cmd);

}  // namespace qf::cli
