// Files through the wide (UTF-16) Windows APIs; paths are UTF-8 inside the
// program.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/utf16_win32.h"

namespace qf::platform {

namespace {

// Sorts a Windows error code into the few kinds callers tell apart. A name Windows calls invalid
// counts as not found, since no file can bear it; a sharing violation, where another open handle
// forbids the access, counts as a permission problem.
ErrorKind KindOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ErrorKind::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return ErrorKind::kPermission;
    default:
      return ErrorKind::kGeneric;
  }
}

// Callers whose cleanup makes further API calls save GetLastError first and pass it in, because a
// later call such as CloseHandle may overwrite it.
Error OsError(std::string_view op, std::string_view path, DWORD err) {
  return internal::FileError(op, path, SystemMessage(err), KindOf(err), static_cast<int>(err));
}

Status WriteAll(HANDLE h, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so a size_t is cut to pieces of at most 1 GiB: 2.5 GiB goes
    // out as 1, 1 and 0.5 GiB. Empty data never enters the loop and succeeds.
    DWORD chunk = static_cast<DWORD>(data.size() > (1u << 30) ? (1u << 30) : data.size());
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) {
      return OsError("write", path, GetLastError());
    }
    // Moves on by what was really written, not by the chunk asked for, so a short write goes on
    // from the right byte.
    data.remove_prefix(written);
  }
  return Ok();
}

// Opens an existing file on disk for reading, others sharing it; anything
// else (a device, a pipe) fails as "read PATH: not a regular file".
Result<HANDLE> OpenToRead(const std::string& path, const std::wstring& wide, DWORD flags) {
  // FILE_SHARE_DELETE is not given, so while this handle is open others can read and write the
  // file but not delete or rename it. On success the caller owns the handle and must close it.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("open", path, GetLastError());
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return internal::NotRegular("read", path);
  }
  return h;
}

}  // namespace

char PathSeparator() {
  return '\\';
}

Result<std::string> ReadFile(const std::string& path, uint64_t max_bytes) {
  Result<HANDLE> opened = OpenToRead(path, Utf8ToWide(path), FILE_ATTRIBUTE_NORMAL);
  if (!opened) return std::move(opened).error();
  HANDLE h = *opened;
  std::string out;
  LARGE_INTEGER size;
  // The size is only an early check. When it can't be told, or reads as 0, the loop below still
  // holds the limit by counting the bytes that arrive.
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
    // Refused by its size before anything is read or set aside for it.
    if (static_cast<uint64_t>(size.QuadPart) > max_bytes) {
      CloseHandle(h);
      return internal::LargerThan(path, max_bytes);
    }
    out.reserve(static_cast<size_t>(size.QuadPart));
  }
  char buf[65536];
  for (;;) {
    // One byte past the limit at most: enough to know the file is over it.
    const uint64_t left = max_bytes - out.size();
    // With max_bytes 10 and nothing read yet, left is 10 and room 11: a file of 11 bytes fills it
    // and is refused. A file of exactly 10 leaves room 1 for the next read, which gives 0 and ends
    // the loop. The size check after each append keeps out.size() within max_bytes, so the
    // subtraction can't wrap; adding 1 only when left is small avoids overflow at the largest
    // limit.
    const uint64_t room = left < sizeof buf ? left + 1 : sizeof buf;
    DWORD n = 0;
    if (!::ReadFile(h, buf, static_cast<DWORD>(room), &n, nullptr)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return OsError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > max_bytes) {
      CloseHandle(h);
      return internal::LargerThan(path, max_bytes);
    }
  }
  CloseHandle(h);
  return out;
}

Status WriteFile(const std::string& path, std::string_view data, int) {
  // Truncated only once it is known to be a file on disk.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("open", path, GetLastError());
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return internal::NotRegular("write", path);
  }
  // A freshly opened handle stands at byte 0, so setting the end there empties the file. From here
  // on the old content is gone, even if the write fails; WriteFileAtomic is the one that keeps it.
  if (!SetEndOfFile(h)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    return OsError("truncate", path, err);
  }
  Status st = WriteAll(h, data, path);
  CloseHandle(h);
  return st;
}

// Writes everything to a temporary file and then moves it over the target in one step. The target
// is not touched before that move, so an earlier failure leaves the old content in place.
Status WriteFileAtomic(const std::string& path, std::string_view data, int mode) {
  const std::string tmp =
      AtomicWriteTempName(path, GetCurrentProcessId(), GetTickCount() % 1000000);
  // CREATE_NEW fails if the temporary name is taken, which can happen as the tick part repeats
  // about every 17 minutes. That failure returns at once, without reaching the delete at the end,
  // so a file this call did not make is never removed.
  HANDLE h = CreateFileW(Utf8ToWide(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("open", tmp, GetLastError());
  Status st = WriteAll(h, data, tmp);
  // The data is forced to disk before the move, so that after a crash the target's name does not
  // stand for content that was never stored.
  if (st && !FlushFileBuffers(h)) st = OsError("flush", tmp, GetLastError());
  // Must come before the move: the handle was opened with no sharing, and Windows would refuse to
  // rename the file while it is open.
  CloseHandle(h);
  (void)mode;
  if (st) {
    // Runs when the temporary file is complete and closed but the target is still the old one; it
    // is skipped after a failure.
    if (BeforeReplaceHook hook = GetBeforeReplaceHook()) hook(tmp);
  }
  if (st && !MoveFileExW(Utf8ToWide(tmp).c_str(), Utf8ToWide(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    st = OsError("rename", path, GetLastError());
  }
  if (!st) DeleteFileW(Utf8ToWide(tmp).c_str());
  return st;
}

Result<std::string> LinkTarget(const std::string& path) {
  return path;
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Utf8ToWide(JoinPath({path, "*"})).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return OsError("list", path, GetLastError());
  std::vector<std::string> names;
  do {
    std::string name = WideToUtf8(fd.cFileName);
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (FindNextFileW(h, &fd));
  // The loop ends both at the last entry and on a failure, and only this code tells them apart. It
  // is read before FindClose can change it. A listing that broke off gives an error, not a partial
  // list.
  DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return OsError("list", path, err);
  return names;
}

Status MakeDirs(const std::string& path, int mode) {
  if (path.empty()) return Ok();
  DWORD attrs = GetFileAttributesW(Utf8ToWide(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Ok();
    return OsError("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  std::string parent = DirName(path);
  // Stops the recursion where there is nothing left to create: a relative path's ".", the root
  // "\", and drive forms of two or three characters such as "C:" or "C:\". For "C:\a\b" the parent
  // "C:\a" is made first, and its own parent is left alone.
  if (parent != path && parent != "." && parent != "\\" &&
      !(parent.size() <= 3 && parent.size() >= 2 && parent[1] == ':')) {
    Status s = MakeDirs(parent, mode);
    if (!s) return s;
  }
  if (!CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr)) {
    DWORD err = GetLastError();
    // Nothing was at the path when it was checked above, so this code means that someone else
    // created it in between, which is counted as done.
    if (err != ERROR_ALREADY_EXISTS) return OsError("mkdir", path, err);
  }
  return Ok();
}

Status RemoveFile(const std::string& path) {
  if (!DeleteFileW(Utf8ToWide(path).c_str())) return OsError("remove", path, GetLastError());
  return Ok();
}

// A symbolic link to a folder, or a junction, gives false: its attributes are the link's own and
// carry the reparse flag. Code that walks a tree with this does not step through links.
bool IsDirectory(const std::string& path) {
  DWORD attrs = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Without MOVEFILE_COPY_ALLOWED a move of a file to another volume fails instead of turning into a
// copy.
Status Rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Utf8ToWide(from).c_str(), Utf8ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return OsError("rename " + from, to, GetLastError());
  }
  return Ok();
}

Result<std::string> MoveAside(const std::string& path) {
  const std::string aside =
      AtomicWriteTempName(path, GetCurrentProcessId(), GetTickCount() % 1000000);
  // No MOVEFILE_REPLACE_EXISTING: the new name is never someone else's file.
  if (!MoveFileExW(Utf8ToWide(path).c_str(), Utf8ToWide(aside).c_str(), 0)) {
    return OsError("rename " + path, aside, GetLastError());
  }
  return aside;
}

// Builds the new entry under a temporary name, then renames it over the target, so a half-finished
// copy never stands at `to`. After a hard link both names share one file: writing in place through
// one changes the other.
Status LinkOrCopy(const std::string& from, const std::string& to) {
  const std::string tmp = AtomicWriteTempName(to, GetCurrentProcessId(), GetTickCount() % 1000000);
  std::wstring wtmp = Utf8ToWide(tmp);
  // CreateHardLinkW fails when its new name exists, so a leftover is cleared first. Usually there
  // is none, hence the ignored result.
  DeleteFileW(wtmp.c_str());
  if (!CreateHardLinkW(wtmp.c_str(), Utf8ToWide(from).c_str(), nullptr) &&
      !CopyFileW(Utf8ToWide(from).c_str(), wtmp.c_str(), FALSE)) {
    return OsError("copy " + from, tmp, GetLastError());
  }
  if (!MoveFileExW(wtmp.c_str(), Utf8ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD err = GetLastError();
    DeleteFileW(wtmp.c_str());
    return OsError("rename " + tmp, to, err);
  }
  return Ok();
}

Status Chmod(const std::string& path, int mode) {
  std::wstring w = Utf8ToWide(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return OsError("chmod", path, GetLastError());
  // Only the owner's write bit has a counterpart here: 0644 contains 0200 and clears the read-only
  // attribute, 0444 does not and sets it. The other bits have no effect.
  if (mode & 0200) {
    attrs &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    attrs |= FILE_ATTRIBUTE_READONLY;
  }
  if (!SetFileAttributesW(w.c_str(), attrs)) return OsError("chmod", path, GetLastError());
  return Ok();
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::string> ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return OsError("GetModuleFileName", "", GetLastError());
    // A cut-off path returns the full buffer size, so only a smaller n proves that the path is
    // whole; otherwise the buffer doubles and the call is repeated.
    if (n < buf.size()) return WideToUtf8(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> ResolveSymlinks(const std::string& path) {
  // Access 0 asks for no right to read the content, only to query the file, and
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. The path must exist.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("open", path, GetLastError());
  std::vector<wchar_t> buf(MAX_PATH);
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                      FILE_NAME_NORMALIZED);
  // On success n is the length without the closing NUL; when the buffer is too small it is the
  // size needed, and the call is made again.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                  FILE_NAME_NORMALIZED);
  }
  DWORD err = GetLastError();
  CloseHandle(h);
  if (n == 0) return OsError("resolve", path, err);
  std::wstring w(buf.data(), n);
  // Drop the "\\?\" prefix the call adds for local paths.
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    w = L"\\\\" + w.substr(8);
  } else if (w.rfind(L"\\\\?\\", 0) == 0) {
    w = w.substr(4);
  }
  return WideToUtf8(w);
}

FileLock::~FileLock() {
  Unlock();
}

bool FileLock::locked() const {
  return handle_ != -1;
}

// A lock already held is given up first, even if taking the new one then fails.
Status FileLock::Lock(const std::string& path, int64_t timeout_ms) {
  Unlock();
  // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link (or junction) at the path
  // is opened itself, not what it names, and refused below. Others may
  // open, read and even delete the file: only the byte lock counts.
  HANDLE h =
      CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(h);
    return internal::NotRegular("lock", path);
  }
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  for (int tries = 0;; ++tries) {
    OVERLAPPED at{};
    // Locks the single byte at offset 0, which Windows allows even in an empty file. Every holder
    // must use this same range to shut the others out. Failing at once, rather than waiting inside
    // the call, leaves the time-out to this loop.
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
    const DWORD err = GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
      CloseHandle(h);
      return OsError("lock", path, err);
    }
    // Checked after a failed try, so a time-out of 0 still makes one attempt. The last pause is
    // not shortened, so the wait can run slightly past timeout_ms.
    if (GetTickCount64() >= deadline) {
      CloseHandle(h);
      return internal::LockTimedOut(path, timeout_ms);
    }
    Sleep(static_cast<DWORD>(internal::LockRetryPauseMs(tries)));
  }
  // Stored only once the lock is held, so locked() is not true for a file that was merely opened.
  handle_ = reinterpret_cast<intptr_t>(h);
  return Ok();
}

void FileLock::Unlock() {
  if (handle_ == -1) return;
  // Closing the handle lets the lock go.
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

OutputFile::~OutputFile() {
  // An error from closing is lost here; a caller that needs to know of it must call Close itself.
  if (is_open()) (void)Close();
}

bool OutputFile::is_open() const {
  return handle_ != -1;
}

Status OutputFile::Open(const std::string& path, int) {
  // Read access is asked for as well because ReadAt reads back through this same handle. An
  // existing file is emptied.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("open", path, GetLastError());
  path_ = path;
  handle_ = reinterpret_cast<intptr_t>(h);
  return Ok();
}

Status OutputFile::Write(std::string_view data) {
  return WriteAll(reinterpret_cast<HANDLE>(handle_), data, path_);
}

Status OutputFile::ReadAt(uint64_t offset, size_t n, std::string& out) {
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    OVERLAPPED at{};
    // The 64-bit position is split into two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>((offset + got) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), out.data() + got, chunk, &read, &at)) {
      DWORD err = GetLastError();
      // Reaching the end is no failure of the read itself: `read` is still 0, so the check below
      // reports the short range and leaves in `out` just the bytes that came.
      if (err != ERROR_HANDLE_EOF) return OsError("read", path_, err);
    }
    if (read == 0) {
      out.resize(got);
      return internal::EndsBeforeRange(path_);
    }
    got += read;
  }
  return Ok();
}

Status OutputFile::Close() {
  if (!is_open()) return Ok();
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Cleared before closing, so even a failed close leaves the object closed and the destructor
  // does not try the handle again.
  handle_ = -1;
  if (!CloseHandle(h)) return OsError("close", path_, GetLastError());
  return Ok();
}

Status InputFile::Open(const std::string& path) {
  // Any earlier file is let go first, so after a failed Open the object is closed.
  Close();
  const std::wstring wide = Utf8ToWide(path);
  // A folder is told apart before it is opened: CreateFileW refuses it as
  // "access is denied". Nothing else is opened but a file on disk.
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return internal::FileError("read", path, "is a directory");
  }
  Result<HANDLE> opened = OpenToRead(path, wide, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!opened) return std::move(opened).error();
  path_ = path;
  handle_ = reinterpret_cast<intptr_t>(*opened);
  return Ok();
}

Result<uint64_t> InputFile::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) {
    return OsError("stat", path_, GetLastError());
  }
  return static_cast<uint64_t>(size.QuadPart);
}

// May give fewer bytes than asked, and at most 1 GiB, so a caller wanting more must loop. For a
// non-zero n, 0 means the end of the file.
Result<size_t> InputFile::Read(char* data, size_t n) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), data, want, &got, nullptr)) {
    return OsError("read", path_, GetLastError());
  }
  return static_cast<size_t>(got);
}

Status InputFile::Rewind() {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), zero, nullptr, FILE_BEGIN)) {
    return OsError("seek", path_, GetLastError());
  }
  return Ok();
}

void InputFile::Close() {
  if (handle_ == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace qf::platform
