// What console_common.cc (the output buffer, portable) needs from each
// system's console file (the writes themselves).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace qf::platform::internal {

enum class Stream { kOut, kErr };

// Writes the bytes to the stream; 0 when all of them were written, else the
// system's code for the write that failed.
int WriteStream(Stream stream, const char* data, size_t len);

// The system's reason for a failed write, in the program's message style.
Error StreamError(int code);

// The length of the longest prefix of `text` that does not end inside a
// UTF-8 sequence: a console write converts whole characters, so a trailing
// lead byte and its continuation bytes wait for the rest. Bytes that cannot
// start or continue a sequence count as complete.
size_t CompleteUtf8Prefix(std::string_view text);

// Which of the two streams are terminals, whose text WriteOut and WriteErr
// escape; InitConsole tells.
void SetTerminals(bool out, bool err);

}  // namespace qf::platform::internal
