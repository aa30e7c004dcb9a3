/*
 * Turns the system's tick count into Unix time and sleeps in chunks; the two functions share no
 * state.
 */
#include <windows.h>

#include "platform/clock.h"

namespace qf::platform {

WallTime Now() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  // 100-ns ticks since 1601-01-01.
  const int64_t kEpochDiff = 116444736000000000LL;
  int64_t ticks = static_cast<int64_t>(u.QuadPart) - kEpochDiff;
  WallTime t;
  // Ten million ticks make a second: 15,000,000 ticks past the epoch give 1 second and 500,000,000
  // nanos.
  t.unix_seconds = ticks / 10000000;
  t.nanos = static_cast<int32_t>((ticks % 10000000) * 100);
  FILETIME local;
  if (FileTimeToLocalFileTime(&ft, &local)) {
    ULARGE_INTEGER l;
    l.LowPart = local.dwLowDateTime;
    l.HighPart = local.dwHighDateTime;
    t.utc_offset_seconds = static_cast<int32_t>(
        (static_cast<int64_t>(l.QuadPart) - static_cast<int64_t>(u.QuadPart)) / 10000000);
  }
  return t;
}

void SleepSeconds(int64_t seconds) {
  while (seconds > 0) {
    // Sleep takes a 32-bit count of milliseconds; a day, 86,400,000, fits, where a long wait in
    // one call could overflow it.
    int64_t chunk = seconds > 86400 ? 86400 : seconds;
    Sleep(static_cast<DWORD>(chunk * 1000));
    seconds -= chunk;
  }
}

}  // namespace qf::platform
