// Conversion of option values from text. The error messages name the
// conversion, repeat the text and say whether its syntax is invalid or the
// number is out of range: ParseInt: parsing "abc": invalid syntax.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace qf::cli {

// 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
Result<bool> ParseBool(std::string_view text);

// A signed 64-bit integer with an optional sign, an optional base prefix
// (0x hexadecimal, 0o or a leading 0 octal, 0b binary, letters in either
// case) and underscores between digits: "0x10" is 16, "010" is 8, "1_000" is
// 1000.
Result<int64_t> ParseInt64(std::string_view text);

// A signed 64-bit decimal integer: an optional sign and digits, nothing else.
Result<int64_t> ParseDecimal(std::string_view text);

}  // namespace qf::cli
