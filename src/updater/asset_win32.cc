#include "updater/asset.h"

namespace qf::updater {

const PlatformAsset& ThisPlatformAsset() {
  static const PlatformAsset kAsset{"cli-windows-x64.exe", "MZ", "Windows", IsCompletePeX64,
                                    SwapKind::kRenameAway};
  return kAsset;
}

}  // namespace qf::updater
