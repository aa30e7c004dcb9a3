// qf-winenv: starts a Windows program under Wine with the profile folders
// the test asked for.
//
//   QF_WINENV_APPDATA='Z:\tmp\x' wine qf-winenv.exe PROGRAM [ARGS...]
//
// Wine fills APPDATA, LOCALAPPDATA and USERPROFILE from its prefix's
// registry, over whatever the Linux environment holds, so a test cannot give
// the program a folder of its own through them. This launcher removes the
// three, then sets every NAME given as QF_WINENV_NAME=value (an empty value
// sets the variable empty), and starts PROGRAM (a Linux path is taken as its
// Z: drive path) with the same arguments and standard handles. It waits for
// the program and exits with its status; when the launcher itself is killed,
// the program goes with it.
//
// The program's parent process is the launcher, under the launcher's file
// name: a copy named explorer.exe stands in for Explorer.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kPrefix[] = L"QF_WINENV_";

// Appends one argument so that CommandLineToArgvW reads it back unchanged.
void AppendArg(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

void ApplyEnvironment() {
  for (const wchar_t* name : {L"APPDATA", L"LOCALAPPDATA", L"USERPROFILE"}) {
    SetEnvironmentVariableW(name, nullptr);
  }
  // Collect first: the block must not change while it is read.
  std::vector<std::pair<std::wstring, std::wstring>> wanted;
  wchar_t* block = GetEnvironmentStringsW();
  const size_t prefix_len = wcslen(kPrefix);
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring entry(p);
    size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos || entry.compare(0, prefix_len, kPrefix) != 0) continue;
    wanted.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [carrier, value] : wanted) {
    SetEnvironmentVariableW(carrier.c_str(), nullptr);
    SetEnvironmentVariableW(carrier.substr(prefix_len).c_str(), value.c_str());
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) {
    fputs("usage: qf-winenv PROGRAM [ARGS...]\n", stderr);
    return 125;
  }
  std::wstring program = argv[1];
  if (!program.empty() && program[0] == L'/') {
    for (auto& c : program) c = c == L'/' ? L'\\' : c;
    program = L"Z:" + program;
  }
  std::wstring line;
  AppendArg(line, program);
  for (int i = 2; i < argc; ++i) AppendArg(line, argv[i]);
  LocalFree(argv);

  ApplyEnvironment();

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }

  // The program lives in a job that ends with the launcher.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> mutable_line(line.begin(), line.end());
  mutable_line.push_back(L'\0');
  // Wine now and then fails a start with an internal error when many
  // processes start at once; that one is tried again.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(100);
    started = CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | DETACHED_PROCESS, nullptr, nullptr, &si, &pi);
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (!started) {
    fprintf(stderr, "qf-winenv: cannot start %ls: error %lu\n", program.c_str(), GetLastError());
    return 126;
  }
  if (job != nullptr) AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}
