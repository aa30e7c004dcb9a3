#include "cmd/app.h"

#include "cli/completion.h"
#include "cli/run.h"
#include "cmd/root.h"

namespace qf::cmd {

int Main(const std::vector<std::string>& args) {
  std::unique_ptr<cli::Command> root = NewRootCommand();
  cli::ExecuteOptions options;
  options.builtins.push_back(cli::InstallCompletionCommands);
  return cli::Execute(*root, args, options);
}

}  // namespace qf::cmd
