#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace qf::platform {

namespace {

constexpr size_t kOutBufferSize = 1 << 16;
char g_out_buf[kOutBufferSize];
size_t g_out_len = 0;
bool g_out_broken = false;

void WriteFd(int fd, const char* data, size_t len, bool* broken) {
  while (len > 0 && !(broken && *broken)) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (broken) *broken = true;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace

void InitConsole() {
  ::signal(SIGPIPE, SIG_IGN);
}

void FlushOut() {
  if (g_out_len > 0) WriteFd(1, g_out_buf, g_out_len, &g_out_broken);
  g_out_len = 0;
}

void WriteOut(std::string_view text) {
  if (text.size() >= kOutBufferSize) {
    FlushOut();
    WriteFd(1, text.data(), text.size(), &g_out_broken);
    return;
  }
  if (g_out_len + text.size() > kOutBufferSize) FlushOut();
  std::memcpy(g_out_buf + g_out_len, text.data(), text.size());
  g_out_len += text.size();
}

void WriteErr(std::string_view text) {
  FlushOut();
  WriteFd(2, text.data(), text.size(), nullptr);
}

bool StdoutIsTerminal() {
  return ::isatty(1) == 1;
}
bool StderrIsTerminal() {
  return ::isatty(2) == 1;
}

}  // namespace qf::platform
