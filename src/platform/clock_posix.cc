/*
 * Reads the real-time clock and sleeps through POSIX calls; the two functions share no state.
 */
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace qf::platform {

WallTime Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  WallTime t;
  t.unix_seconds = ts.tv_sec;
  t.nanos = static_cast<int32_t>(ts.tv_nsec);
  struct tm local;
  time_t secs = ts.tv_sec;
  if (localtime_r(&secs, &local) != nullptr)
    t.utc_offset_seconds = static_cast<int32_t>(local.tm_gmtoff);
  return t;
}

void SleepSeconds(int64_t seconds) {
  if (seconds <= 0) return;
  struct timespec req;
  req.tv_sec = static_cast<time_t>(seconds);
  req.tv_nsec = 0;
  // nanosleep writes the time still left back into req, so a signal resumes the wait instead of
  // restarting it.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

}  // namespace qf::platform
