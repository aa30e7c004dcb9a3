// What this platform's published executable is called and how it starts.
// asset_posix.cc (Linux) and asset_win32.cc (Windows) give the values.
#pragma once

#include <string_view>

namespace qf::updater {

struct PlatformAsset {
  std::string_view name;      // file name under the distribution endpoint
  std::string_view magic;     // the first bytes of every executable here
  std::string_view platform;  // for messages: "Linux", "Windows"
};

const PlatformAsset& ThisPlatformAsset();

}  // namespace qf::updater
