// The released program's size and time limits: the constants, with no way to change
// them at run time. Kept out of the core library so that the test-only build
// can link its own (tests/testbuild/limits_from_env.cc).
#include "base/limits.h"

namespace qf {

SizeLimits SizeLimitsInForce() {
  return kSizeLimits;
}

TimeLimits TimeLimitsInForce() {
  return kTimeLimits;
}

}  // namespace qf
