// The test-only build's endpoint and install step. Linked into
// quillforge-testupdate only, never into the released program:
//
// - QUILLFORGE_TEST_UPDATE_BASE_URL, when set, is the distribution endpoint
//   (a local test server); unset, the build setting stands.
// - QUILLFORGE_TEST_UPDATE_PUBLIC_KEY, when set, is the release key: a PEM
//   text, or the path of a file holding one (empty: no key); unset, the build
//   setting stands.
// - QUILLFORGE_TEST_FAIL_INSTALL=1 makes moving the downloaded file into
//   place fail, so the tests can watch the backup being moved back.
// - QUILLFORGE_TEST_STOP_AT_INSTALL=1 ends the process at once (status 9)
//   where the downloaded file would be moved into place, as if it were
//   killed there, so the tests can see what the path holds at that moment.
#include <cstdlib>
#include <optional>

#include "build_settings.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "updater/seam.h"

namespace qf::updater {

std::string UpdateBaseURL() {
  if (auto url = platform::LookupEnv("QUILLFORGE_TEST_UPDATE_BASE_URL")) return *url;
  return build::kUpdateBaseURL;
}

std::string UpdatePublicKey() {
  std::optional<std::string> key = platform::LookupEnv("QUILLFORGE_TEST_UPDATE_PUBLIC_KEY");
  if (!key) return build::kUpdatePublicKey;
  if (key->empty() || key->find("-----BEGIN") != std::string::npos) return *key;
  // A path: a file that cannot be read gives its path, which is no key and
  // fails the update as a broken one would.
  Result<std::string> text = platform::ReadFile(*key, 64 * 1024);
  return text ? *text : *key;
}

Status InstallNewBinary(const std::string& from, const std::string& to) {
  if (platform::GetEnv("QUILLFORGE_TEST_STOP_AT_INSTALL") == "1") std::_Exit(9);
  if (platform::GetEnv("QUILLFORGE_TEST_FAIL_INSTALL") == "1") {
    return Error("rename " + from + " " + to + ": failure injected by the test build");
  }
  return platform::Rename(from, to);
}

}  // namespace qf::updater
