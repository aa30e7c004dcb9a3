// The program as a function: runs one command line, returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace qf::cmd {

int Main(const std::vector<std::string>& args);

}  // namespace qf::cmd
