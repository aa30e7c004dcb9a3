// windows.h first: the other system headers depend on it.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include "platform/process.h"
#include "platform/utf16_win32.h"

namespace qf::platform {

std::vector<std::string> CommandLineArgs(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return args;
  for (int i = 1; i < n; ++i) args.push_back(WideToUtf8(wargv[i]));
  LocalFree(wargv);
  return args;
}

void HideOptionValues(int, char**, std::string_view) {}

Result<std::string> ParentProcessName() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return Error("process snapshot failed");
  DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  bool found_self = false;
  PROCESSENTRY32W pe;
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    if (pe.th32ProcessID == self) {
      parent = pe.th32ParentProcessID;
      found_self = true;
      break;
    }
  }
  if (!found_self) {
    CloseHandle(snap);
    return Error("current process not found", ErrorKind::kNotFound);
  }
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    if (pe.th32ProcessID == parent) {
      CloseHandle(snap);
      return WideToUtf8(pe.szExeFile);
    }
  }
  CloseHandle(snap);
  return Error("parent process not found", ErrorKind::kNotFound);
}

}  // namespace qf::platform
