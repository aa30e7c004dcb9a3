#include "updater/asset.h"

namespace qf::updater {

const PlatformAsset& ThisPlatformAsset() {
  static constexpr PlatformAsset kAsset{"cli-windows-x64.exe", "MZ", "Windows"};
  return kAsset;
}

}  // namespace qf::updater
