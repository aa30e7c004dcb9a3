// The things the test-only build of the program replaces. The released
// program links seam.cc: the distribution endpoint and the release key are
// the build settings and
// nothing at run time can change it. The test build (tests/testbuild) links
// its own definitions instead.
#pragma once

#include <string>

#include "base/result.h"

namespace qf::updater {

// The distribution endpoint: the version check asks UpdateBaseURL() +
// "/latest-version", downloads come from UpdateBaseURL() + "/" + asset. A
// value starting with "__" marks a build whose endpoint was never filled in.
std::string UpdateBaseURL();

// The PEM public key that signs releases (SHA256SUMS.sig); empty in a build
// that carries none, whose update checks no signature.
std::string UpdatePublicKey();

// Moves the downloaded executable into place (rename, replacing `to`).
Status InstallNewBinary(const std::string& from, const std::string& to);

}  // namespace qf::updater
