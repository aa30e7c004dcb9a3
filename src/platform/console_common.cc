// The buffer in front of standard output, and the order of the two streams:
// standard error is written at once, after whatever output is buffered.
#include <cstring>

#include "platform/console.h"
#include "platform/console_internal.h"

namespace qf::platform {

namespace internal {

size_t CompleteUtf8Prefix(std::string_view text) {
  const size_t end = text.size();
  size_t k = end;
  while (k > 0 && end - k < 4 && (static_cast<unsigned char>(text[k - 1]) & 0xC0) == 0x80) --k;
  if (k == 0) return end;
  const auto lead = static_cast<unsigned char>(text[k - 1]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return (need > 1 && end - (k - 1) < need) ? k - 1 : end;
}

}  // namespace internal

namespace {

constexpr size_t kOutBufferSize = 1 << 16;
char g_out_buf[kOutBufferSize];
size_t g_out_len = 0;
// The system's code for the first write to standard output that failed; once
// set, nothing more is written there.
int g_out_error = 0;

void WriteToOut(const char* data, size_t len) {
  if (g_out_error != 0 || len == 0) return;
  g_out_error = internal::WriteStream(internal::Stream::kOut, data, len);
}

}  // namespace

void FlushOut() {
  WriteToOut(g_out_buf, g_out_len);
  g_out_len = 0;
}

Status FlushOutChecked() {
  FlushOut();
  if (g_out_error == 0) return Ok();
  return internal::StreamError(g_out_error);
}

void WriteOut(std::string_view text) {
  if (text.size() >= kOutBufferSize) {
    FlushOut();
    WriteToOut(text.data(), text.size());
    return;
  }
  if (g_out_len + text.size() > kOutBufferSize) FlushOut();
  std::memcpy(g_out_buf + g_out_len, text.data(), text.size());
  g_out_len += text.size();
}

void WriteErr(std::string_view text) {
  FlushOut();
  internal::WriteStream(internal::Stream::kErr, text.data(), text.size());
}

}  // namespace qf::platform
