#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/ascii.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace qf::platform {

namespace {

ErrorKind KindOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::kPermission;
    default:
      return ErrorKind::kGeneric;
  }
}

// "op path: no such file or directory", in the lower-case style of our
// messages.
Error OsError(std::string_view op, std::string_view path, int err) {
  return internal::FileError(op, path, ascii::LowerInitial(std::strerror(err)), KindOf(err), err);
}

Status WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Checks, before anything is opened, that `path` is a regular file when it
// exists (a FIFO would make open() wait for a writer, a device could react
// to being opened), and opens it without waiting; fstat() then checks what
// was opened, so a file swapped in between is caught too.
Result<int> OpenRegular(const std::string& path, std::string_view op, int flags, int mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return OsError(op, path, EISDIR);
    if (!S_ISREG(st.st_mode)) return internal::NotRegular(op, path);
  }
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return OsError("open", path, errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    return dir ? OsError(op, path, EISDIR) : internal::NotRegular(op, path);
  }
  // Regular files never block; the flag goes so nothing later sees it.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

char PathSeparator() {
  return '/';
}

Result<std::string> ReadFile(const std::string& path, uint64_t max_bytes) {
  Result<int> opened = OpenRegular(path, "read", O_RDONLY, 0);
  if (!opened) return std::move(opened).error();
  const int fd = *opened;
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    // Refused by its size before anything is read or set aside for it.
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
      ::close(fd);
      return internal::LargerThan(path, max_bytes);
    }
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    // One byte past the limit at most: enough to know the file is over it.
    const uint64_t left = max_bytes - out.size();
    const uint64_t room = left < sizeof buf ? left + 1 : sizeof buf;
    ssize_t n = ::read(fd, buf, static_cast<size_t>(room));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return OsError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) {
      ::close(fd);
      return internal::LargerThan(path, max_bytes);
    }
  }
  ::close(fd);
  return out;
}

Status WriteFile(const std::string& path, std::string_view data, int mode) {
  // Truncated only once it is known to be a regular file.
  Result<int> opened = OpenRegular(path, "write", O_WRONLY | O_CREAT, mode);
  if (!opened) return std::move(opened).error();
  const int fd = *opened;
  Status st = Ok();
  if (::ftruncate(fd, 0) != 0) st = OsError("truncate", path, errno);
  if (st) st = WriteAll(fd, data, path);
  if (::close(fd) != 0 && st) return OsError("close", path, errno);
  return st;
}

namespace {

// The temporary file of the atomic write in progress, for the signal
// handler: the path is written first, then `temp_armed` is set; the handler
// only reads them. The program has one thread, so one slot is enough.
char temp_path[PATH_MAX + 1];
volatile sig_atomic_t temp_armed = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction saved_actions[std::size(kCleanupSignals)];
bool handler_installed[std::size(kCleanupSignals)];

// Removes the temporary file and lets the signal do what it did before:
// only async-signal-safe calls (unlink, sigaction, raise).
extern "C" void RemoveTempAndReraise(int sig) {
  if (temp_armed) ::unlink(temp_path);
  for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
    if (kCleanupSignals[i] == sig) ::sigaction(sig, &saved_actions[i], nullptr);
  }
  // Blocked while the handler runs: delivered, with the old action, as soon
  // as it returns.
  ::raise(sig);
}

// Arms the clean-up for `tmp` for as long as it lives. Signals the process
// ignores (a shell's background job ignores SIGINT, nohup SIGHUP) stay
// ignored.
class TempFileGuard {
 public:
  explicit TempFileGuard(const std::string& tmp) {
    if (tmp.size() >= sizeof temp_path) return;
    std::memcpy(temp_path, tmp.c_str(), tmp.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    temp_armed = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      struct sigaction current;
      handler_installed[i] = false;
      if (::sigaction(kCleanupSignals[i], nullptr, &current) != 0) continue;
      if (current.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = RemoveTempAndReraise;
      sigemptyset(&action.sa_mask);
      for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
      if (::sigaction(kCleanupSignals[i], &action, &saved_actions[i]) == 0) {
        handler_installed[i] = true;
      }
    }
  }
  ~TempFileGuard() {
    temp_armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      if (handler_installed[i]) ::sigaction(kCleanupSignals[i], &saved_actions[i], nullptr);
      handler_installed[i] = false;
    }
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
};

}  // namespace

Result<std::string> LinkTarget(const std::string& path) {
  std::string current = path;
  // As many hops as the system follows itself.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink(current.c_str(), buf, PATH_MAX);
    if (n < 0) return OsError("readlink", current, errno);
    std::string target(buf, static_cast<size_t>(n));
    current =
        target.starts_with('/') ? CleanPath(target, '/') : JoinPath({DirName(current), target});
  }
  return OsError("readlink", path, ELOOP);
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return OsError("opendir", path, errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return OsError("readdir", path, err);
  return names;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, int mode) {
  // Through a symbolic link to the file it names, so the link stays.
  Result<std::string> target = LinkTarget(path);
  if (!target) return std::move(target).error();
  // A name of our own beside the target, so the rename stays on one file system.
  std::random_device rd;
  const std::string tmp = AtomicWriteTempName(*target, static_cast<unsigned long>(::getpid()),
                                              static_cast<unsigned long>(rd() % 1000000));
  TempFileGuard guard(tmp);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return OsError("open", tmp, errno);
  Status st = WriteAll(fd, data, tmp);
  if (st && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) st = OsError("chmod", tmp, errno);
  if (st && ::fsync(fd) != 0) st = OsError("sync", tmp, errno);
  if (::close(fd) != 0 && st) st = OsError("close", tmp, errno);
  if (st) {
    if (BeforeReplaceHook hook = GetBeforeReplaceHook()) hook(tmp);
  }
  if (st && ::rename(tmp.c_str(), target->c_str()) != 0) st = OsError("rename", *target, errno);
  if (!st) ::unlink(tmp.c_str());
  return st;
}

Status MakeDirs(const std::string& path, int mode) {
  if (path.empty()) return Ok();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return OsError("mkdir", path, ENOTDIR);
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    Status s = MakeDirs(parent, mode);
    if (!s) return s;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return OsError("mkdir", path, errno);
  }
  return Ok();
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return OsError("remove", path, errno);
  return Ok();
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return OsError("rename " + from, to, errno);
  }
  return Ok();
}

Result<std::string> MoveAside(const std::string& path) {
  std::random_device rd;
  const std::string aside =
      AtomicWriteTempName(path, static_cast<unsigned long>(::getpid()), rd() % 1000000);
  if (::rename(path.c_str(), aside.c_str()) != 0) return OsError("rename " + path, aside, errno);
  return aside;
}

Status LinkOrCopy(const std::string& from, const std::string& to) {
  // A name of our own beside `to`, renamed over it once complete.
  std::random_device rd;
  const std::string tmp =
      AtomicWriteTempName(to, static_cast<unsigned long>(::getpid()), rd() % 1000000);
  if (::link(from.c_str(), tmp.c_str()) != 0) {
    // No hard links here (or across here): copy, bits included.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return OsError("open", from, errno);
    struct stat st;
    if (::fstat(in, &st) != 0) {
      int err = errno;
      ::close(in);
      return OsError("stat", from, err);
    }
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (out < 0) {
      int err = errno;
      ::close(in);
      return OsError("open", tmp, err);
    }
    Status s = Ok();
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) s = OsError("read", from, errno);
      if (n <= 0) break;
      s = WriteAll(out, std::string_view(buf, static_cast<size_t>(n)), tmp);
      if (!s) break;
    }
    ::close(in);
    if (s && ::fchmod(out, st.st_mode & 07777) != 0) s = OsError("chmod", tmp, errno);
    if (::close(out) != 0 && s) s = OsError("close", tmp, errno);
    if (!s) {
      ::unlink(tmp.c_str());
      return s;
    }
  }
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return OsError("rename " + tmp, to, err);
  }
  // When `to` was already a name of the same file (the backup an
  // interrupted update left, or a link planted there), rename() succeeds
  // and does nothing: the temporary name stays, and goes here.
  ::unlink(tmp.c_str());
  return Ok();
}

Status Chmod(const std::string& path, int mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return OsError("chmod", path, errno);
  return Ok();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> ExecutablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return OsError("readlink", "/proc/self/exe", errno);
  return std::string(buf, static_cast<size_t>(n));
}

Result<std::string> ResolveSymlinks(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return OsError("realpath", path, errno);
  std::string out(r);
  std::free(r);
  return out;
}

FileLock::~FileLock() {
  Unlock();
}

bool FileLock::locked() const {
  return handle_ >= 0;
}

Status FileLock::Lock(const std::string& path, int64_t timeout_ms) {
  Unlock();
  // O_NOFOLLOW: a symbolic link planted at the path fails here (ELOOP)
  // instead of creating or locking whatever it names; O_NONBLOCK: a FIFO
  // there does not wait for a writer, and is refused below.
  int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return OsError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return internal::NotRegular("lock", path);
  }
  // Owner-only, also when an older file was made with wider bits.
  if ((st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int tries = 0;; ++tries) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return OsError("lock", path, err);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return internal::LockTimedOut(path, timeout_ms);
    }
    const int64_t pause_ms = internal::LockRetryPauseMs(tries);
    const timespec pause{0, static_cast<long>(pause_ms * 1'000'000)};
    ::nanosleep(&pause, nullptr);
  }
  handle_ = fd;
  return Ok();
}

void FileLock::Unlock() {
  if (handle_ < 0) return;
  // Closing the only descriptor lets the lock go.
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

OutputFile::~OutputFile() {
  if (is_open()) (void)Close();
}

bool OutputFile::is_open() const {
  return handle_ >= 0;
}

Status OutputFile::Open(const std::string& path, int mode) {
  // Whatever is at the path (an earlier run's file, a link) is replaced by
  // a new file rather than truncated and reused: a handle someone opened on
  // an old file while its bits let them, or a link's target, never gets a
  // byte of what is written here.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OsError("remove", path, errno);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return OsError("open", path, errno);
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    ::close(fd);
    return OsError("chmod", path, err);
  }
  path_ = path;
  handle_ = fd;
  return Ok();
}

Status OutputFile::Write(std::string_view data) {
  return WriteAll(static_cast<int>(handle_), data, path_);
}

Status OutputFile::ReadAt(uint64_t offset, size_t n, std::string& out) {
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(static_cast<int>(handle_), out.data() + got, n - got,
                        static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return OsError("read", path_, errno);
    if (r == 0) {
      out.resize(got);
      return internal::EndsBeforeRange(path_);
    }
    got += static_cast<size_t>(r);
  }
  return Ok();
}

Status OutputFile::Close() {
  if (!is_open()) return Ok();
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0) return OsError("close", path_, errno);
  return Ok();
}

Status InputFile::Open(const std::string& path) {
  Close();
  Result<int> opened = OpenRegular(path, "read", O_RDONLY, 0);
  if (!opened) return std::move(opened).error();
  path_ = path;
  handle_ = *opened;
  return Ok();
}

Result<uint64_t> InputFile::Size() {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return OsError("stat", path_, errno);
  return static_cast<uint64_t>(st.st_size);
}

Result<size_t> InputFile::Read(char* data, size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), data, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return OsError("read", path_, errno);
  }
}

Status InputFile::Rewind() {
  if (::lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0) return OsError("seek", path_, errno);
  return Ok();
}

void InputFile::Close() {
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace qf::platform
