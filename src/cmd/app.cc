#include "cmd/app.h"

#include "cli/completion.h"
#include "cli/run.h"
#include "cmd/root.h"

namespace qf::cmd {

namespace {

// The command tree of the last run. It lives until the process ends (or the
// next run): taking it apart piece by piece on the way out would only cost
// time.
cli::Command* g_root = nullptr;

}  // namespace

int Main(const std::vector<std::string>& args) {
  delete g_root;
  cli::Command* root = g_root = NewRootCommand().release();
  cli::ExecuteOptions options;
  options.builtins.push_back([](cli::Command& root, const std::vector<std::string>& args) {
    cli::InstallCompletionCommands(root, args);
  });
  return cli::Execute(*root, args, options);
}

}  // namespace qf::cmd
