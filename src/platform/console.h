// Standard output and standard error. Standard output is buffered (results
// can be tens of megabytes); standard error is written at once, after any
// buffered output has been flushed, so the two keep their order on a
// terminal. Write failures are ignored, as the program's output rules say,
// except by the one caller that asks for them (FlushOutChecked).
#pragma once

#include <string_view>

#include "base/result.h"

namespace qf::platform {

// Prepares the streams (binary mode, console code page on Windows; SIGPIPE
// ignored on POSIX so a closed pipe makes writes fail instead of killing us).
void InitConsole();

void WriteOut(std::string_view text);
void WriteErr(std::string_view text);
void FlushOut();
// Flushes standard output and reports the first write to it that failed since
// the program started, with the system's reason ("no space left on device").
// For output the user keeps as a file: the completion scripts.
Status FlushOutChecked();

bool StdoutIsTerminal();
bool StderrIsTerminal();

}  // namespace qf::platform
