#include "cmd/app.h"

#include "cli/run.h"
#include "cmd/root.h"

namespace qf::cmd {

int Main(const std::vector<std::string>& args) {
  std::unique_ptr<cli::Command> root = NewRootCommand();
  return cli::Execute(*root, args);
}

}  // namespace qf::cmd
