// The file errors every system's fs file reports in the same words.
#pragma once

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

}  // namespace qf::platform::internal
