#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/ascii.h"
#include "platform/process.h"

extern char** environ;

namespace qf::platform {

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 1 ? static_cast<size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void HideOptionValues(int argc, char** argv, std::string_view option) {
  BlankOptionValues(argc, argv, option);
}

Result<std::string> ParentProcessName() {
  return Error("parent process lookup not needed on this platform", ErrorKind::kUnsupported);
}

namespace {

Error SystemError(std::string_view what, int err) {
  return Error(std::string(what) + ": " + ascii::LowerInitial(std::strerror(err)),
               ErrorKind::kGeneric, err);
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads what is waiting on `fd` into `run`, keeping the first `max_out`
// bytes; false at the end of the stream (or on an error).
bool ReadSome(int fd, CheckedRun& run, size_t max_out) {
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  run.Keep(std::string_view(buf, static_cast<size_t>(n)), max_out);
  return true;
}

}  // namespace

Result<CheckedRun> RunToCheck(const std::string& path, const std::vector<std::string>& args,
                              std::string_view env_name, std::string_view env_value,
                              int64_t timeout_ms, size_t max_out) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);

  std::vector<std::string> env_texts;
  const std::string prefix = std::string(env_name) + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(prefix)) env_texts.emplace_back(*e);
  }
  env_texts.push_back(prefix + std::string(env_value));
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_texts{path};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SystemError("pipe", errno);
  Fd read_end{fds[0]}, write_end{fds[1]};
  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions); err != 0) {
    return SystemError("spawn", err);
  }
  posix_spawn_file_actions_addclose(&actions, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Every signal at its default and none blocked, whatever this process
  // ignores (SIGPIPE) or blocks.
  posix_spawnattr_t attr;
  if (int err = posix_spawnattr_init(&attr); err != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return SystemError("spawn", err);
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int err = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return SystemError("run " + path, err);
  ::close(write_end.fd);
  write_end.fd = -1;

  CheckedRun run;
  bool open = true;
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      // Ended: what it wrote before is in the pipe, unless a process it
      // started holds the pipe open and keeps writing; the deadline stops
      // that too.
      while (open && Clock::now() < deadline) {
        struct pollfd p {
          read_end.fd, POLLIN, 0
        };
        if (::poll(&p, 1, 0) <= 0) break;
        open = ReadSome(read_end.fd, run, max_out);
      }
      break;
    }
    if (w < 0 && errno != EINTR) return SystemError("wait for " + path, errno);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      run.end = CheckedRun::End::kTimedOut;
      return run;
    }
    const int slice = static_cast<int>(std::min<int64_t>(left, 20));
    if (open) {
      struct pollfd p {
        read_end.fd, POLLIN, 0
      };
      if (::poll(&p, 1, slice) > 0) open = ReadSome(read_end.fd, run, max_out);
    } else {
      ::poll(nullptr, 0, slice);
    }
  }
  if (WIFSIGNALED(status)) {
    run.end = CheckedRun::End::kSignalled;
    run.code = static_cast<uint32_t>(WTERMSIG(status));
  } else {
    run.code = static_cast<uint32_t>(WEXITSTATUS(status));
  }
  return run;
}

}  // namespace qf::platform
