/*
 * Writes both streams straight to descriptors 1 and 2 and asks isatty which of them are terminals.
 * InitConsole hands the answers to the shared output code, which escapes nothing until it has
 * them.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "platform/console.h"
#include "platform/console_internal.h"

namespace qf::platform {

namespace internal {

int WriteStream(Stream stream, const char* data, size_t len) {
  const int fd = stream == Stream::kOut ? 1 : 2;
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      // The signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take only part of the bytes.
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

Error StreamError(int code) {
  // Lower case, like the program's other messages: "no space left on device".
  return Error(ascii::LowerInitial(std::strerror(code)), ErrorKind::kGeneric, code);
}

}  // namespace internal

void InitConsole() {
  ::signal(SIGPIPE, SIG_IGN);
  internal::SetTerminals(StdoutIsTerminal(), StderrIsTerminal());
}

bool StdoutIsTerminal() {
  return ::isatty(1) == 1;
}
bool StderrIsTerminal() {
  return ::isatty(2) == 1;
}

}  // namespace qf::platform
