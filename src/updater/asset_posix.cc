#include "updater/asset.h"

namespace qf::updater {

// Linux builds are published for x86-64 only. "\177ELF" is the ELF magic.
const PlatformAsset& ThisPlatformAsset() {
  static constexpr PlatformAsset kAsset{"cli-linux-x64", "\177ELF", "Linux"};
  return kAsset;
}

}  // namespace qf::updater
