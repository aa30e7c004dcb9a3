/*
 * Runs the release signature check on each libFuzzer input, passed whole.
 */
#include "checks.h"
#include "target.h"

QF_FUZZ_TARGET(qf::fuzz::CheckReleaseSignature)
