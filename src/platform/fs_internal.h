// The file errors every system's fs file reports in the same words.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace qf::platform::internal {

// "op path: text".
Error FileError(std::string_view op, std::string_view path, std::string_view text,
                ErrorKind kind = ErrorKind::kGeneric, int code = 0);

// "op path: not a regular file": a folder, device, pipe or socket where a
// file is read or written.
Error NotRegular(std::string_view op, std::string_view path);

// "read path: the file ends before the range read".
Error EndsBeforeRange(std::string_view path);

// "read path: larger than N", of kind kTooLarge.
Error LargerThan(std::string_view path, uint64_t max_bytes);

// "lock path: still held by another process after N s", of kind kTimeout.
Error LockTimedOut(std::string_view path, int64_t timeout_ms);

// The pause between two tries of a lock that is held: short at first, for
// a holder that is just finishing, then longer, up to 50 ms.
int64_t LockRetryPauseMs(int tries);

}  // namespace qf::platform::internal
