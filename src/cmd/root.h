// The root command, its global options and the helpers every command uses.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/command.h"

namespace qf::cmd {

// The whole command tree, in registration order.
std::unique_ptr<cli::Command> NewRootCommand();

// The output mode of the command being run: "raw" when --raw is true, else
// "json" when --json is true, else the value of --output ("table" by
// default), whatever it is.
std::string ResolveOutputMode(const cli::Context& ctx);

// Argument rule of the commands that take one identifier.
Status ExactlyOneArg(const cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace qf::cmd
