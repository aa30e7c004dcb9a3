// Windows console output. Bytes going to a pipe or a file are written
// unchanged (UTF-8, LF line ends); text going to a console window is
// converted to UTF-16 and written with WriteConsoleW so that non-ASCII
// characters show correctly whatever the console code page is.
// windows.h first: the other system headers depend on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/utf16_win32.h"

namespace qf::platform {

namespace {

constexpr size_t kOutBufferSize = 1 << 16;
char g_out_buf[kOutBufferSize];
size_t g_out_len = 0;
// A UTF-8 sequence split across two writes to a console is held back here.
std::string g_pending[2];
// The first failed write to standard output: its GetLastError() code.
DWORD g_out_error = ERROR_SUCCESS;

// Notes a failed write to standard output.
void Failed(DWORD which, DWORD err) {
  if (which == STD_OUTPUT_HANDLE && g_out_error == ERROR_SUCCESS) {
    g_out_error = err;
  }
}

bool IsConsole(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

void WriteHandle(DWORD which, const char* data, size_t len) {
  HANDLE h = GetStdHandle(which);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    Failed(which, ERROR_INVALID_HANDLE);
    return;
  }
  if (IsConsole(h)) {
    std::string& pending = g_pending[which == STD_OUTPUT_HANDLE ? 0 : 1];
    pending.append(data, len);
    // Keep an incomplete trailing UTF-8 sequence for the next write.
    size_t end = pending.size();
    size_t k = end;
    while (k > 0 && end - k < 4 && (static_cast<unsigned char>(pending[k - 1]) & 0xC0) == 0x80) --k;
    if (k > 0) {
      unsigned char lead = static_cast<unsigned char>(pending[k - 1]);
      size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (need > 1 && end - (k - 1) < need) end = k - 1;
    }
    std::wstring w = Utf8ToWide(std::string_view(pending.data(), end));
    const wchar_t* p = w.data();
    size_t left = w.size();
    while (left > 0) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(left > 8192 ? 8192 : left);
      // Never split a surrogate pair between two writes.
      if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] <= 0xDBFF) --chunk;
      if (!WriteConsoleW(h, p, chunk, &written, nullptr)) {
        Failed(which, GetLastError());
        break;
      }
      if (written == 0) {
        Failed(which, ERROR_WRITE_FAULT);
        break;
      }
      p += written;
      left -= written;
    }
    pending.erase(0, end);
    return;
  }
  while (len > 0) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(len > (1u << 30) ? (1u << 30) : len);
    if (!WriteFile(h, data, chunk, &written, nullptr)) {
      Failed(which, GetLastError());
      return;
    }
    if (written == 0) {
      Failed(which, ERROR_WRITE_FAULT);
      return;
    }
    data += written;
    len -= written;
  }
}

}  // namespace

void InitConsole() {}

void FlushOut() {
  if (g_out_len > 0) WriteHandle(STD_OUTPUT_HANDLE, g_out_buf, g_out_len);
  g_out_len = 0;
}

Status FlushOutChecked() {
  FlushOut();
  if (g_out_error == ERROR_SUCCESS) return Ok();
  return Error(SystemMessage(g_out_error), ErrorKind::kGeneric, static_cast<int>(g_out_error));
}

void WriteOut(std::string_view text) {
  if (text.size() >= kOutBufferSize) {
    FlushOut();
    WriteHandle(STD_OUTPUT_HANDLE, text.data(), text.size());
    return;
  }
  if (g_out_len + text.size() > kOutBufferSize) FlushOut();
  std::memcpy(g_out_buf + g_out_len, text.data(), text.size());
  g_out_len += text.size();
}

void WriteErr(std::string_view text) {
  FlushOut();
  WriteHandle(STD_ERROR_HANDLE, text.data(), text.size());
}

bool StdoutIsTerminal() {
  return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}
bool StderrIsTerminal() {
  return IsConsole(GetStdHandle(STD_ERROR_HANDLE));
}

}  // namespace qf::platform
