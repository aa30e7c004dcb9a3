// How much the program takes from the network at most. Every response body is
// read against one of these limits on its decoded size (after gzip and the
// like are undone), checked as the body arrives, so that an answer that never
// ends or a small compressed answer that unpacks to gigabytes costs neither
// all of memory nor more than the exchange's time-out. docs/reliability.md
// lists them with what happens past each.
#pragma once

#include <cstdint>
#include <string>

namespace qf {

inline constexpr uint64_t kKiB = uint64_t{1} << 10;
inline constexpr uint64_t kMiB = uint64_t{1} << 20;
inline constexpr uint64_t kGiB = uint64_t{1} << 30;

struct SizeLimits {
  uint64_t version_answer;  // the answer to the version check
  uint64_t api_response;    // one answer of the service (each page of --all too)
  uint64_t download;        // the executable downloaded by update
  // The items an --all walk collects, all pages together: a million records
  // of 1 KB, far beyond a real account, and little enough that one hostile
  // service cannot push a laptop out of memory.
  uint64_t walk_items;
};

// The program's limits.
inline constexpr SizeLimits kSizeLimits{
    .version_answer = 64 * kKiB,
    .api_response = 512 * kMiB,
    .download = 512 * kMiB,
    .walk_items = 1 * kGiB,
};

// The limits in force. The released program links src/base/limits_seam.cc,
// which returns kSizeLimits and nothing else; only the test-only build
// (tests/testbuild) links a version that can lower them, so that its tests
// reach a limit in little time and memory.
SizeLimits SizeLimitsInForce();

// How long the program waits at most.
struct TimeLimits {
  int64_t request_ms;         // one exchange with the service, all of it
  int64_t pause_seconds;      // one pause before a retry; a longer Retry-After is held to it
  int64_t trial_run_seconds;  // the updated program's run of `version`, before it stays
  // The update's download with SHA256SUMS and its signature, all of it.
  int64_t download_ms;
  // An upload of a file (media upload) has no overall limit, so that a large
  // file on a slow line finishes; it fails once nothing has been sent or
  // received for this long.
  int64_t upload_stall_ms;
};

// The program's time limits.
inline constexpr TimeLimits kTimeLimits{
    .request_ms = 30'000,
    .pause_seconds = 24 * 60 * 60,
    .trial_run_seconds = 10,
    .download_ms = 60'000,
    .upload_stall_ms = 30'000,
};

// The time limits in force: kTimeLimits, from limits_seam.cc like SizeLimitsInForce();
// the test-only build can shorten them, so that its tests see a stalled
// answer given up, or a day's pause announced, without waiting for either.
TimeLimits TimeLimitsInForce();

// A limit as the error messages name it: "64 KiB", "512 MiB", "1 GiB" for
// whole multiples, else "N bytes".
inline std::string SizeText(uint64_t bytes) {
  if (bytes != 0 && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace qf
