#include "config/paths.h"

#include "build_settings.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace qf::config {

namespace {

// The variable's value when it is an absolute path, else "".
std::string AbsoluteFromEnv(const char* name) {
  std::string v = platform::GetEnv(name);
  return platform::IsAbsolutePath(v, platform::PathSeparator()) ? v : std::string();
}

}  // namespace

Result<std::string> Dir() {
  if (std::string appdata = AbsoluteFromEnv("APPDATA"); !appdata.empty()) {
    return platform::JoinPath({appdata, build::kAppName});
  }
  const std::string home = platform::HomeDir();
  const bool home_ok = platform::IsAbsolutePath(home, platform::PathSeparator());
  switch (platform::UserSettingsLayout()) {
    case platform::SettingsLayout::kRoamingProfile:
      if (home_ok) return platform::JoinPath({home, "AppData", "Roaming", build::kAppName});
      return Error("no configuration folder: set APPDATA");
    case platform::SettingsLayout::kXdg:
      if (std::string xdg = AbsoluteFromEnv("XDG_CONFIG_HOME"); !xdg.empty()) {
        return platform::JoinPath({xdg, build::kAppName});
      }
      if (home_ok) return platform::JoinPath({home, ".config", build::kAppName});
      return Error("no configuration folder: set HOME");
  }
  return Error("no configuration folder");
}

Result<std::string> Path() {
  Result<std::string> dir = Dir();
  if (!dir) return dir;
  return platform::JoinPath({*dir, "config.json"});
}

std::string PathForDisplay() {
  Result<std::string> path = Path();
  return path ? *path : "(" + path.error().message() + ")";
}

}  // namespace qf::config
