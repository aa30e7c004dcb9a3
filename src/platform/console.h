// Standard output and standard error. Standard output is buffered (results
// can be tens of megabytes); standard error is written at once, after any
// buffered output has been flushed, so the two keep their order on a
// terminal. Write failures are ignored, as the program's output rules say.
#pragma once

#include <string_view>

namespace qf::platform {

// Prepares the streams (binary mode, console code page on Windows; SIGPIPE
// ignored on POSIX so a closed pipe makes writes fail instead of killing us).
void InitConsole();

void WriteOut(std::string_view text);
void WriteErr(std::string_view text);
void FlushOut();

bool StdoutIsTerminal();
bool StderrIsTerminal();

}  // namespace qf::platform
