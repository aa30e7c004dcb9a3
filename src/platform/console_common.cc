// The buffer in front of standard output, and the order of the two streams:
// standard error is written at once, after whatever output is buffered.
// A stream that is a terminal gets no control character from the text
// written to it: see TerminalText (base/controls.h). Line feeds and tabs
// stay; a carriage return, an escape sequence, a C1 control or a
// bidirectional override is shown as its escape. A pipe or a file gets the
// bytes as they are, and pays one test of a flag per write for it.
#include <cstring>
#include <string>

#include "base/controls.h"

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

// Whether each stream is a terminal (InitConsole); until then, neither is.
bool g_out_terminal = false;
bool g_err_terminal = false;
// On a terminal, the end of what was written to standard output when it
// stopped inside a UTF-8 sequence (at most three bytes): a C1 control or a
// bidirectional override cut in two by the pieces of a long output is
// escaped once its rest comes.
std::string g_out_partial;

void WriteToOut(const char* data, size_t len) {
  if (g_out_error != 0 || len == 0) return;
  g_out_error = internal::WriteStream(internal::Stream::kOut, data, len);
}

void FlushBuffer() {
  WriteToOut(g_out_buf, g_out_len);
  g_out_len = 0;
}

void WriteOutBytes(std::string_view text) {
  if (text.size() >= kOutBufferSize) {
    FlushBuffer();
    WriteToOut(text.data(), text.size());
    return;
  }
  if (g_out_len + text.size() > kOutBufferSize) FlushBuffer();
  std::memcpy(g_out_buf + g_out_len, text.data(), text.size());
  g_out_len += text.size();
}

// WriteOut on a terminal.
void WriteOutShown(std::string_view text) {
  std::string joined;
  if (!g_out_partial.empty()) {
    joined = g_out_partial;
    joined += text;
    text = joined;
  }
  const size_t whole = internal::CompleteUtf8Prefix(text);
  std::string partial(text.substr(whole));
  WriteOutBytes(TerminalText(text.substr(0, whole), /*keep_lines=*/true));
  g_out_partial = std::move(partial);
}

}  // namespace

namespace internal {

void SetTerminals(bool out, bool err) {
  g_out_terminal = out;
  g_err_terminal = err;
}

}  // namespace internal

void FlushOut() {
  FlushBuffer();
  // The end of the output: a sequence left incomplete stays so.
  if (!g_out_partial.empty()) {
    WriteToOut(g_out_partial.data(), g_out_partial.size());
    g_out_partial.clear();
  }
}

Status FlushOutChecked() {
  FlushOut();
  if (g_out_error == 0) return Ok();
  return internal::StreamError(g_out_error);
}

void WriteOut(std::string_view text) {
  if (g_out_terminal) [[unlikely]] {
    WriteOutShown(text);
    return;
  }
  WriteOutBytes(text);
}

void WriteErr(std::string_view text) {
  if (g_err_terminal && NeedsTerminalEscapes(text, /*keep_lines=*/true)) [[unlikely]] {
    WriteErrVerbatim(TerminalText(text, /*keep_lines=*/true));
    return;
  }
  WriteErrVerbatim(text);
}

std::string ShownOnErr(std::string_view text) {
  if (!g_err_terminal) return std::string(text);
  return TerminalText(text, /*keep_lines=*/false);
}

void WriteErrVerbatim(std::string_view text) {
  // What standard output holds comes first; a character cut at its end
  // waits for its rest.
  FlushBuffer();
  internal::WriteStream(internal::Stream::kErr, text.data(), text.size());
}

}  // namespace qf::platform
