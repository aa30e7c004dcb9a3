// Windows console output. Bytes going to a pipe or a file are written
// unchanged (UTF-8, LF line ends); text going to a console window is
// converted to UTF-16 and written with WriteConsoleW so that non-ASCII
// characters show correctly whatever the console code page is.
// windows.h first: the other system headers depend on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform/console.h"
#include "platform/console_internal.h"
#include "platform/utf16_win32.h"

namespace qf::platform {

namespace {

// A UTF-8 sequence split across two writes to a console is held back here.
std::string g_pending[2];

bool IsConsole(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

DWORD WriteConsoleText(HANDLE h, std::string& pending, const char* data, size_t len) {
  pending.append(data, len);
  const size_t end = internal::CompleteUtf8Prefix(pending);
  std::wstring w = Utf8ToWide(std::string_view(pending.data(), end));
  pending.erase(0, end);
  const wchar_t* p = w.data();
  size_t left = w.size();
  while (left > 0) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(left > 8192 ? 8192 : left);
    // Never split a surrogate pair between two writes.
    if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] <= 0xDBFF) --chunk;
    if (!WriteConsoleW(h, p, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    p += written;
    left -= written;
  }
  return ERROR_SUCCESS;
}

}  // namespace

namespace internal {

int WriteStream(Stream stream, const char* data, size_t len) {
  HANDLE h = GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return ERROR_INVALID_HANDLE;
  if (IsConsole(h)) {
    return static_cast<int>(
        WriteConsoleText(h, g_pending[stream == Stream::kOut ? 0 : 1], data, len));
  }
  while (len > 0) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(len > (1u << 30) ? (1u << 30) : len);
    if (!WriteFile(h, data, chunk, &written, nullptr)) return static_cast<int>(GetLastError());
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    len -= written;
  }
  return 0;
}

Error StreamError(int code) {
  return Error(SystemMessage(static_cast<DWORD>(code)), ErrorKind::kGeneric, code);
}

}  // namespace internal

void InitConsole() {
  internal::SetTerminals(StdoutIsTerminal(), StderrIsTerminal());
}

bool StdoutIsTerminal() {
  return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}
bool StderrIsTerminal() {
  return IsConsole(GetStdHandle(STD_ERROR_HANDLE));
}

}  // namespace qf::platform
