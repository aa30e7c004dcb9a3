#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console.h"

namespace qf::platform {

namespace {

constexpr size_t kOutBufferSize = 1 << 16;
char g_out_buf[kOutBufferSize];
size_t g_out_len = 0;
bool g_out_broken = false;
int g_out_errno = 0;  // why standard output broke

void WriteFd(int fd, const char* data, size_t len, bool* broken) {
  while (len > 0 && !(broken && *broken)) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (broken) {
        *broken = true;
        g_out_errno = errno;
      }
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

Status FlushOutChecked() {
  FlushOut();
  if (!g_out_broken) return Ok();
  // Lower case, like the program's other messages: "no space left on device".
  std::string text = std::strerror(g_out_errno);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return Error(std::move(text), ErrorKind::kGeneric, g_out_errno);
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
