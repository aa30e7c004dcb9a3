#include "cmd/app.h"

#include "build_settings.h"
#include "platform/console.h"

namespace qf::cmd {

// Placeholder until the command tree exists.
int Main(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "version") {
    platform::WriteOut(std::string(build::kVersion) + "\n");
    return 0;
  }
  platform::WriteErr("Error: not implemented yet\n");
  return 1;
}

}  // namespace qf::cmd
