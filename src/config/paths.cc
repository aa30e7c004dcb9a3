#include "config/paths.h"

#include "build_settings.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace qf::config {

std::string Dir() {
  std::string appdata = platform::GetEnv("APPDATA");
  if (!appdata.empty()) return platform::JoinPath({appdata, build::kAppName});
  std::string home = platform::HomeDir();
  return platform::JoinPath({home, "AppData", "Roaming", build::kAppName});
}

std::string Path() {
  return platform::JoinPath({Dir(), "config.json"});
}

}  // namespace qf::config
