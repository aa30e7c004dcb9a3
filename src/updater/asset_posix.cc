#include "updater/asset.h"

namespace qf::updater {

// Linux builds are published for x86-64 only. "\177ELF" is the ELF magic.
const PlatformAsset& ThisPlatformAsset() {
  static const PlatformAsset kAsset{"cli-linux-x64", "\177ELF", "Linux", IsCompleteElfX64,
                                    SwapKind::kLinkThenReplace};
  return kAsset;
}

}  // namespace qf::updater
