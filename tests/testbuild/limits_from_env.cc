// The test-only build's size and time limits. Linked into
// quillforge-testupdate only, never into the released program. Each
// variable, when set to a whole number, lowers one limit so that a test
// reaches it quickly:
//
// - QUILLFORGE_TEST_RESPONSE_LIMIT: one answer of the service, in bytes;
// - QUILLFORGE_TEST_DOWNLOAD_LIMIT: the update's download, in bytes;
// - QUILLFORGE_TEST_WALK_LIMIT: the items of an --all walk, in bytes;
// - QUILLFORGE_TEST_REQUEST_TIMEOUT_MS: one exchange with the service, in
//   milliseconds;
// - QUILLFORGE_TEST_PAUSE_LIMIT: one pause before a retry, in seconds (the
//   notice still names the pause the program chose);
// - QUILLFORGE_TEST_TRIAL_RUN_LIMIT: the run of an updated program's
//   `version` before it is kept, in seconds.
// - QUILLFORGE_TEST_DOWNLOAD_TIMEOUT_MS: the update's download with its
//   checksums and their signature, in milliseconds.
// - QUILLFORGE_TEST_UPLOAD_STALL_MS: the time an upload may go without a
//   byte sent or received, in milliseconds.
//
// The version check's limits stay the program's own.
#include <cstdint>
#include <optional>
#include <string>

#include "base/limits.h"
#include "platform/env.h"

namespace qf {

namespace {

uint64_t FromEnv(const char* name, uint64_t fallback) {
  std::optional<std::string> text = platform::LookupEnv(name);
  if (!text || text->empty() || text->size() > 18) return fallback;
  uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

SizeLimits SizeLimitsInForce() {
  SizeLimits limits = kSizeLimits;
  limits.api_response = FromEnv("QUILLFORGE_TEST_RESPONSE_LIMIT", limits.api_response);
  limits.download = FromEnv("QUILLFORGE_TEST_DOWNLOAD_LIMIT", limits.download);
  limits.walk_items = FromEnv("QUILLFORGE_TEST_WALK_LIMIT", limits.walk_items);
  return limits;
}

TimeLimits TimeLimitsInForce() {
  TimeLimits limits = kTimeLimits;
  limits.request_ms = static_cast<int64_t>(
      FromEnv("QUILLFORGE_TEST_REQUEST_TIMEOUT_MS", static_cast<uint64_t>(limits.request_ms)));
  limits.pause_seconds = static_cast<int64_t>(
      FromEnv("QUILLFORGE_TEST_PAUSE_LIMIT", static_cast<uint64_t>(limits.pause_seconds)));
  limits.trial_run_seconds = static_cast<int64_t>(
      FromEnv("QUILLFORGE_TEST_TRIAL_RUN_LIMIT", static_cast<uint64_t>(limits.trial_run_seconds)));
  limits.download_ms = static_cast<int64_t>(
      FromEnv("QUILLFORGE_TEST_DOWNLOAD_TIMEOUT_MS", static_cast<uint64_t>(limits.download_ms)));
  limits.upload_stall_ms = static_cast<int64_t>(
      FromEnv("QUILLFORGE_TEST_UPLOAD_STALL_MS", static_cast<uint64_t>(limits.upload_stall_ms)));
  return limits;
}

}  // namespace qf
