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
  // Read through a pointer the compiler cannot see through, so that the key
  // stays one run of bytes in the program's data (and not pieces copied by
  // its code): `grep -c` with a line of the PEM file tells which key a
  // program carries.
  static const char* volatile key = build::kUpdatePublicKey;
  return key;
}

Status InstallNewBinary(const std::string& from, const std::string& to) {
  return platform::Rename(from, to);
}

}  // namespace qf::updater
