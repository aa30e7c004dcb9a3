// The two things the test-only build of the program replaces. The released
// program links seam.cc: the distribution endpoint is the build setting and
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

// Moves the downloaded executable into place (rename, replacing `to`).
Status InstallNewBinary(const std::string& from, const std::string& to);

}  // namespace qf::updater
