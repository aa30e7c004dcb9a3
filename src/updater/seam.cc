// The released program's endpoint, release key and install step. Kept out of the core
// library so that the test-only build can link its own.
#include "updater/seam.h"

#include "build_settings.h"
#include "platform/fs.h"

namespace qf::updater {

std::string UpdateBaseURL() {
  return build::kUpdateBaseURL;
}

std::string UpdatePublicKey() {
  return build::kUpdatePublicKey;
}

Status InstallNewBinary(const std::string& from, const std::string& to) {
  return platform::Rename(from, to);
}

}  // namespace qf::updater
