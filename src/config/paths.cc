#include "config/paths.h"

#include "build_settings.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace qf::config {

std::string Dir() {
  std::string appdata = platform::GetEnv("APPDATA");
  if (!appdata.empty()) return platform::JoinPath({appdata, build::kAppName});
  return platform::JoinPath({platform::HomeDir(), "AppData", "Roaming", build::kAppName});
}

std::string Path() {
  return platform::JoinPath({Dir(), "config.json"});
}

}  // namespace qf::config
