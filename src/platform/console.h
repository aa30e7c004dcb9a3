// Standard output and standard error. Standard output is buffered (results
// can be tens of megabytes); standard error is written at once, after any
// buffered output has been flushed, so the two keep their order on a
// terminal. Write failures are ignored, as the program's output rules say,
// except by the one caller that asks for them (FlushOutChecked).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qf::platform {

// Prepares the streams (binary mode, console code page on Windows; SIGPIPE
// ignored on POSIX so a closed pipe makes writes fail instead of killing us).
void InitConsole();

// On a terminal, the text's control characters (but line feeds and tabs)
// and bidirectional formatting characters are written as escapes; to a pipe
// or a file, the bytes as they are.
void WriteOut(std::string_view text);
void WriteErr(std::string_view text);
// The program's own control characters for a terminal (the progress line's
// carriage returns), written as they are on every stream.
void WriteErrVerbatim(std::string_view text);
void FlushOut();
// Flushes standard output and reports the first write to it that failed since
// the program started, with the system's reason ("no space left on device").
// For output the user keeps as a file: the completion scripts.
Status FlushOutChecked();

bool StdoutIsTerminal();
bool StderrIsTerminal();

// A text from outside (a URL, a service's answer, a configured value) as a
// message on standard error quotes it: on a terminal on one line, its line
// feeds, tabs and other control characters and its bidirectional formatting
// characters written as escapes (TerminalText without keep_lines); to a
// pipe or a file as it is.
std::string ShownOnErr(std::string_view text);

}  // namespace qf::platform
