// windows.h first: the other system headers depend on it.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>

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

namespace {

Error SystemError(std::string_view what, DWORD err) {
  return Error(std::string(what) + ": " + SystemMessage(err), ErrorKind::kGeneric,
               static_cast<int>(err));
}

// Closes a handle when it goes out of scope.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() { Close(); }
  void Close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// Reads what is waiting in the pipe into `run`, keeping the first
// `max_out` bytes; false at the end of the stream (or on an error).
bool ReadWaiting(HANDLE pipe, CheckedRun& run, size_t max_out) {
  DWORD avail = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return false;
  while (avail > 0) {
    char buf[4096];
    DWORD n = 0;
    if (!ReadFile(pipe, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) {
      return false;
    }
    avail -= n;
    run.Keep(std::string_view(buf, n), max_out);
  }
  return true;
}

}  // namespace

Result<CheckedRun> RunToCheck(const std::string& path, const std::vector<std::string>& args,
                              std::string_view env_name, std::string_view env_value,
                              int64_t timeout_ms, size_t max_out) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  // The child inherits the environment; this process ends soon after.
  SetEnvironmentVariableW(Utf8ToWide(env_name).c_str(), Utf8ToWide(env_value).c_str());

  // A path holds no double quote; the arguments are plain words.
  std::wstring command = L"\"" + Utf8ToWide(path) + L"\"";
  for (const std::string& a : args) command += L" " + Utf8ToWide(a);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end, write_end, null_out;
  if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) {
    return SystemError("pipe", GetLastError());
  }
  SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
  null_out.h = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = write_end.h;
  si.hStdError = null_out.h == INVALID_HANDLE_VALUE ? nullptr : null_out.h;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(Utf8ToWide(path).c_str(), command.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return SystemError("run " + path, GetLastError());
  }
  Handle process{pi.hProcess}, thread{pi.hThread};
  write_end.Close();
  null_out.Close();

  CheckedRun run;
  bool open = true;
  for (;;) {
    if (open) open = ReadWaiting(read_end.h, run, max_out);
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      TerminateProcess(process.h, 1);
      WaitForSingleObject(process.h, 5000);
      run.end = CheckedRun::End::kTimedOut;
      return run;
    }
    const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20));
    if (WaitForSingleObject(process.h, slice) == WAIT_OBJECT_0) {
      // Ended: what it wrote before is in the pipe.
      if (open) ReadWaiting(read_end.h, run, max_out);
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  run.code = code;
  return run;
}

}  // namespace qf::platform
