#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace qf::test {

namespace {

std::vector<std::string> SplitWords(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Settings of the sanitizer runtimes. They are no part of the program's
// environment, but a sanitizer build of the program must run with the same
// settings as the tests (the asan and tsan test presets set them).
constexpr const char* kSanitizerOptions[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                                             "TSAN_OPTIONS"};

// A sanitizer report in the child's standard error. Tests mostly look at
// the exit status and a few lines, so a report would otherwise pass unseen
// when the program's own status happens to match.
bool HasSanitizerReport(const std::string& err) {
  for (size_t at = err.find("SUMMARY: "); at != std::string::npos;
       at = err.find("SUMMARY: ", at + 1)) {
    size_t eol = err.find('\n', at);
    if (err.substr(at, eol - at).find("Sanitizer") != std::string::npos) return true;
  }
  return err.find("ERROR: AddressSanitizer") != std::string::npos ||
         err.find("ERROR: LeakSanitizer") != std::string::npos;
}

// A pseudo-terminal in raw mode (so the bytes arrive as written, no line
// feed turned into CR LF) as a pipe's two ends: fds[0] the side the test
// reads, fds[1] the side the child writes. Once the child has closed its
// end, reading fails (EIO), which ends the reading as a pipe's end does.
bool OpenTerminal(int fds[2]) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  int slave = -1;
  if (grantpt(master) == 0 && unlockpt(master) == 0) {
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  termios t{};
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    if (slave >= 0) close(slave);
    close(master);
    return false;
  }
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  fds[0] = master;
  fds[1] = slave;
  return true;
}

}  // namespace

std::vector<std::string> ProgramCommand() {
  const char* p = std::getenv("QUILLFORGE_TEST_PROGRAM");
  return ProgramCommandFor(p && *p ? p : QUILLFORGE_PROGRAM);
}

std::vector<std::string> ProgramCommandFor(const std::string& program) {
  std::vector<std::string> cmd;
  if (const char* l = std::getenv("QUILLFORGE_TEST_LAUNCHER"); l && *l) cmd = SplitWords(l);
  if (const char* e = std::getenv("QUILLFORGE_TEST_WINENV"); e && *e) cmd.push_back(e);
  cmd.push_back(program);
  return cmd;
}

std::vector<std::string> TestBuildCommand() {
  const char* p = std::getenv("QUILLFORGE_TEST_UPDATE_PROGRAM");
  return ProgramCommandFor(p && *p ? p : QUILLFORGE_TEST_UPDATE_PROGRAM);
}

bool TestingWindowsProgram() {
  const char* p = std::getenv("QUILLFORGE_TEST_PROGRAM");
  if (!p) return false;
  std::string s(p);
  return s.size() >= 4 && s.compare(s.size() - 4, 4, ".exe") == 0;
}

ProcResult RunProgram(std::vector<std::string> args, std::map<std::string, std::string> env) {
  RunOptions o;
  o.args = std::move(args);
  o.env = std::move(env);
  return RunProgram(o);
}

std::string ProgramPath(const std::string& path) {
  if (!TestingWindowsProgram() || path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

ProcResult RunProgram(const RunOptions& options) {
  const std::vector<std::string>& command =
      options.command.empty() ? ProgramCommand() : options.command;
  const char* winenv = std::getenv("QUILLFORGE_TEST_WINENV");
  if (!TestingWindowsProgram() || !winenv || !*winenv) return RunCommand(command, options);
  // qf-winenv.exe sets NAME from QF_WINENV_NAME on the Windows side.
  RunOptions o = options;
  std::map<std::string, std::string> profile;
  if (auto home = o.env.find("HOME"); home != o.env.end()) profile["USERPROFILE"] = home->second;
  for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}) {
    if (auto it = o.env.find(name); it != o.env.end()) {
      profile[name] = it->second;
      o.env.erase(it);
    }
  }
  for (const auto& [name, value] : profile) o.env["QF_WINENV_" + name] = ProgramPath(value);
  ProcResult r = RunCommand(command, o);
  // Wine, starting many programs at once, now and then ends one with status
  // 1 before it runs. The program itself never fails without a word on
  // standard error, so such a run is started once more.
  if (r.status == 1 && r.out.empty() && r.err.empty()) r = RunCommand(command, o);
  return r;
}

ProcResult RunCommand(const std::vector<std::string>& command, const RunOptions& options) {
  ProcResult r;
  std::vector<std::string> argv_s = command;
  for (const auto& a : options.args) argv_s.push_back(a);

  std::map<std::string, std::string> envmap;
  if (const char* path = std::getenv("PATH")) envmap["PATH"] = path;
  for (const char* name : kSanitizerOptions) {
    if (const char* v = std::getenv(name)) envmap[name] = v;
  }
  if (const char* pass = std::getenv("QUILLFORGE_TEST_PASSENV")) {
    for (const auto& name : SplitWords(pass)) {
      if (const char* v = std::getenv(name.c_str())) envmap[name] = v;
    }
  }
  for (const auto& [k, v] : options.env) envmap[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : envmap) env_s.push_back(k + "=" + v);

  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 ||
      !(options.stdout_terminal ? OpenTerminal(out_pipe) : pipe2(out_pipe, O_CLOEXEC) == 0) ||
      !(options.stderr_terminal ? OpenTerminal(err_pipe) : pipe2(err_pipe, O_CLOEXEC) == 0)) {
    r.err = "pipe failed";
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());

  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawnp so a launcher such as "wine" is looked up on PATH.
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    r.err = std::string("spawn failed: ") + std::strerror(rc);
    return r;
  }

  if (options.on_start) options.on_start(pid);

  // Feed standard input and drain both outputs without blocking on either.
  signal(SIGPIPE, SIG_IGN);
  size_t in_off = 0;
  int in_fd = in_pipe[1];
  if (options.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  bool killed = false;
  char buf[65536];
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!killed && elapsed > options.timeout_seconds) {
      kill(pid, SIGKILL);
      killed = true;
    }
    int n = poll(fds.data(), fds.size(), 200);
    if (n <= 0) continue;
    for (auto& f : fds) {
      if (f.revents == 0) continue;
      if (f.fd == in_fd) {
        ssize_t w =
            write(in_fd, options.stdin_data.data() + in_off, options.stdin_data.size() - in_off);
        if (w > 0) in_off += static_cast<size_t>(w);
        if (w < 0 || in_off >= options.stdin_data.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = read(f.fd, buf, sizeof buf);
      if (got <= 0) {
        if (f.fd == out_pipe[0]) out_open = false;
        if (f.fd == err_pipe[0]) err_open = false;
        continue;
      }
      (f.fd == out_pipe[0] ? r.out : r.err).append(buf, static_cast<size_t>(got));
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  r.max_rss_kb = usage.ru_maxrss;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  if (HasSanitizerReport(r.err)) ADD_FAILURE() << "sanitizer report from the program:\n" << r.err;
  return r;
}

}  // namespace qf::test
