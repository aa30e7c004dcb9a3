// The root command: the whole command tree.
#pragma once

#include <memory>

#include "cli/command.h"

namespace qf::cmd {

// The whole command tree, in registration order.
std::unique_ptr<cli::Command> NewRootCommand();

}  // namespace qf::cmd
