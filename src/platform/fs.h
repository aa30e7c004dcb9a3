// Files and paths. Every function reports failures as an Error whose message
// names the operation and the path ("open /x/config.json: permission denied")
// and whose kind tells a missing file (ErrorKind::kNotFound) from others.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qf::platform {

// The platform's path separator: '/' or '\\'.
char PathSeparator();

// Lexical clean-up of a path with the given separator: doubled separators,
// "." parts and "name/.." pairs removed; "" becomes ".". Pure, for tests.
std::string CleanPath(std::string_view path, char sep);

// Joins the non-empty parts with the platform's separator and cleans the
// result. All parts empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> parts);

// The folder part of a path ("a/b/c" -> "a/b"; "c" -> ".").
std::string DirName(std::string_view path);

// The last part of a path ("a/b/c" -> "c").
std::string BaseName(std::string_view path);

// True for a path that does not depend on the current folder: "/x" with '/';
// "C:\x", "C:/x" or "\\server\share" with '\\'. Pure, for tests.
bool IsAbsolutePath(std::string_view path, char sep);

// Reads the whole file, of at most `max_bytes`. Only a regular file (or a
// symbolic link to one) is read: a folder fails with "is a directory", a
// FIFO, device or socket with "not a regular file", at once and without
// opening it for reading first, so nothing waits for a writer. A file whose
// size is over `max_bytes` fails with ErrorKind::kTooLarge before a byte is
// read; one that grows past it while it is read (or whose size the system
// does not know beforehand) fails the same way once `max_bytes` + 1 bytes
// have come, so no more than that is ever held.
Result<std::string> ReadFile(const std::string& path, uint64_t max_bytes);

// Creates the file (with `mode`) or truncates it, and writes `data`. Like
// ReadFile, refuses anything but a regular file at once.
Status WriteFile(const std::string& path, std::string_view data, int mode);

// Writes `data` to a temporary file beside `path` (mode `mode`), flushes it to
// disk and renames it over `path`, so readers see the old or the new content,
// never a part. The final file has exactly `mode`. When `path` is a symbolic
// link (POSIX), the file it finally points to is replaced, with the
// temporary file beside that target, and the link stays. The temporary
// file is named AtomicWriteTempName(target, ...); it is removed when the
// write fails and, on POSIX, when the process is stopped by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT while it exists.
Status WriteFileAtomic(const std::string& path, std::string_view data, int mode);

// The temporary file name WriteFileAtomic uses for `target`:
// "<target>.tmp-<pid>-<nonce>".
std::string AtomicWriteTempName(std::string_view target, unsigned long pid, unsigned long nonce);

// True when `name` (a file name without folder) is such a temporary file of
// the file named `target_name`: "<target_name>.tmp-" digits "-" digits.
bool IsAtomicWriteLeftover(std::string_view name, std::string_view target_name);

// Deletes the temporary files that interrupted WriteFileAtomic calls for
// `path` may have left beside it, and beside the file its symbolic link
// points to. A missing folder is fine.
Status RemoveAtomicWriteLeftovers(const std::string& path);

// The path the file at `path` stands for: the final target of a chain of
// symbolic links (relative targets taken against the link's folder; the
// target need not exist), else `path` itself. Windows: always `path`.
Result<std::string> LinkTarget(const std::string& path);

// The names in a folder, without "." and "..".
Result<std::vector<std::string>> ListDir(const std::string& path);

// A test build's seam: WriteFileAtomic calls the hook, when one is set, with
// the temporary file's path once that file is complete, just before the
// rename. The program never sets one.
using BeforeReplaceHook = void (*)(const std::string& temp_path);
void SetBeforeReplaceHook(BeforeReplaceHook hook);
BeforeReplaceHook GetBeforeReplaceHook();

// Creates the folder and every missing parent with `mode`; existing folders
// are fine.
Status MakeDirs(const std::string& path, int mode);

// Deletes a file.
Status RemoveFile(const std::string& path);

// True when `path` itself (a symbolic link not followed) is a folder.
bool IsDirectory(const std::string& path);

// Renames `from` to `to`, replacing `to` when it exists.
Status Rename(const std::string& from, const std::string& to);

// Renames `path` to a new name beside it, AtomicWriteTempName(path, ...),
// and returns that name: gets a file out of the way that cannot be deleted
// (on Windows, a name of a running program).
Result<std::string> MoveAside(const std::string& path);

// Gives `to` the content of `from`, leaving `from` as it is: a second name
// of the same file (a hard link) where the file system allows one, else a
// copy with the same permission bits. An existing `to` is replaced only
// once the new one is complete.
Status LinkOrCopy(const std::string& from, const std::string& to);

// Sets permission bits (POSIX); on Windows only the read-only bit follows.
Status Chmod(const std::string& path, int mode);

// True when the path names an existing file or folder.
bool Exists(const std::string& path);

// The running executable's path as the system reports it.
Result<std::string> ExecutablePath();

// The path with every symbolic link resolved.
Result<std::string> ResolveSymlinks(const std::string& path);

// An advisory lock on a file, held by one process at a time, from Lock()
// until Unlock() or the object's end (or the process's end, however it
// comes). Only processes that take the same lock wait for it; nobody is
// kept from reading or writing anything.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Opens the lock file at `path`, creating it empty and owner-only (0600)
  // when it is missing, and takes the lock, waiting up to `timeout_ms` for
  // another holder to let go. A symbolic link (or anything but a regular
  // file) at `path` is refused and never followed. A lock still held by
  // another process after `timeout_ms` fails with ErrorKind::kTimeout:
  // "lock <path>: still held by another process after N s".
  Status Lock(const std::string& path, int64_t timeout_ms);
  void Unlock();
  bool locked() const;

 private:
  intptr_t handle_ = -1;
};

// A file opened for reading, for streaming an upload from disk.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { Close(); }

  // Opens an existing file for reading (on Windows by its wide path). Only
  // a regular file (or a symbolic link to one) is opened: like ReadFile, a
  // folder fails with "read PATH: is a directory", a FIFO, device or socket
  // with "read PATH: not a regular file", at once and without waiting for a
  // writer; a missing one with "open PATH: no such file or directory"
  // (ErrorKind::kNotFound), an unreadable one with ErrorKind::kPermission.
  // Together with Size() this is the whole check a caller needs before it
  // sends anything: exists, regular, readable, and (Size() > 0) not empty.
  Status Open(const std::string& path);
  // The file's size now, as the system tells it.
  Result<uint64_t> Size();
  // Up to `n` next bytes into `data`; 0 at the end of the file.
  Result<size_t> Read(char* data, size_t n);
  // Back to the first byte.
  Status Rewind();
  void Close();
  bool is_open() const { return handle_ != -1; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  intptr_t handle_ = -1;
};

// A file opened for writing, for streaming a download to disk.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Opens for reading and writing, a new empty file. On POSIX a file already
  // at the path is removed first (a handle on it or a link it is gets none
  // of the new bytes), and the new one has exactly the permission bits
  // `mode`, whatever the umask.
  Status Open(const std::string& path, int mode);
  Status Write(std::string_view data);
  // Reads exactly `n` bytes at `offset` of what was written into `out`.
  Status ReadAt(uint64_t offset, size_t n, std::string& out);
  Status Close();
  bool is_open() const;

 private:
  std::string path_;
  intptr_t handle_ = -1;
};

}  // namespace qf::platform
