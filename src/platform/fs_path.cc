// Path joining and cleaning, and the pieces of the atomic write that are the
// same on every platform.
#include <string>
#include <vector>

#include "base/limits.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace qf::platform {

namespace internal {

Error FileError(std::string_view op, std::string_view path, std::string_view text, ErrorKind kind,
                int code) {
  std::string msg(op);
  msg += ' ';
  msg.append(path);
  msg += ": ";
  msg.append(text);
  return Error(std::move(msg), kind, code);
}

Error NotRegular(std::string_view op, std::string_view path) {
  return FileError(op, path, "not a regular file");
}

Error EndsBeforeRange(std::string_view path) {
  return FileError("read", path, "the file ends before the range read");
}

Error LargerThan(std::string_view path, uint64_t max_bytes) {
  return FileError("read", path, "larger than " + SizeText(max_bytes), ErrorKind::kTooLarge);
}

Error LockTimedOut(std::string_view path, int64_t timeout_ms) {
  const int64_t ms = timeout_ms < 0 ? 0 : timeout_ms;
  std::string after =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return FileError("lock", path, "still held by another process after " + after,
                   ErrorKind::kTimeout);
}

int64_t LockRetryPauseMs(int tries) {
  return tries < 6 ? int64_t{1} << tries : 50;
}

}  // namespace internal

std::string CleanPath(std::string_view path, char sep) {
  if (path.empty()) return ".";
  auto is_sep = [sep](char c) { return c == sep || (sep == '\\' && c == '/'); };
  // Keep a volume name ("C:") and a leading separator.
  size_t i = 0;
  if (sep == '\\' && path.size() >= 2 && path[1] == ':') i = 2;
  const size_t volume_len = i;
  bool rooted = i < path.size() && is_sep(path[i]);
  std::vector<std::string_view> parts;
  while (i < path.size()) {
    while (i < path.size() && is_sep(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !is_sep(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out(path.substr(0, volume_len));
  if (rooted) out += sep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  const char sep = PathSeparator();
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += sep;
    joined.append(p);
  }
  if (joined.empty()) return joined;
  return CleanPath(joined, sep);
}

std::string DirName(std::string_view path) {
  const char sep = PathSeparator();
  size_t pos = path.find_last_of(sep == '\\' ? "\\/" : "/");
  if (pos == std::string_view::npos) return ".";
  if (pos == 0) return std::string(1, sep);
  return CleanPath(path.substr(0, pos), sep);
}

std::string BaseName(std::string_view path) {
  const char sep = PathSeparator();
  size_t pos = path.find_last_of(sep == '\\' ? "\\/" : "/");
  if (pos == std::string_view::npos) return std::string(path);
  return std::string(path.substr(pos + 1));
}

bool IsAbsolutePath(std::string_view path, char sep) {
  if (sep != '\\') return !path.empty() && path[0] == '/';
  auto is_sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) return true;  // \\server\share
  const char d = path.size() >= 3 ? path[0] : '\0';
  return ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) && path[1] == ':' && is_sep(path[2]);
}

std::string AtomicWriteTempName(std::string_view target, unsigned long pid, unsigned long nonce) {
  std::string out(target);
  out += ".tmp-";
  out += std::to_string(pid);
  out += '-';
  out += std::to_string(nonce);
  return out;
}

bool IsAtomicWriteLeftover(std::string_view name, std::string_view target_name) {
  const std::string prefix = std::string(target_name) + ".tmp-";
  if (target_name.empty() || !name.starts_with(prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return false;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
  }
  return true;
}

namespace {

Status RemoveLeftoversBeside(const std::string& target) {
  const std::string dir = DirName(target);
  const std::string name = BaseName(target);
  Result<std::vector<std::string>> names = ListDir(dir);
  if (!names) {
    if (names.error().kind() == ErrorKind::kNotFound) return Ok();
    return std::move(names).error();
  }
  for (const std::string& n : *names) {
    if (!IsAtomicWriteLeftover(n, name)) continue;
    // Only files are leftovers: a folder named like one is no file of ours.
    const std::string leftover = JoinPath({dir, n});
    if (IsDirectory(leftover)) continue;
    Status s = RemoveFile(leftover);
    if (!s && s.error().kind() != ErrorKind::kNotFound) return s;
  }
  return Ok();
}

BeforeReplaceHook before_replace_hook = nullptr;

}  // namespace

Status RemoveAtomicWriteLeftovers(const std::string& path) {
  if (Status s = RemoveLeftoversBeside(path); !s) return s;
  Result<std::string> target = LinkTarget(path);
  if (!target || *target == path) return Ok();
  return RemoveLeftoversBeside(*target);
}

void SetBeforeReplaceHook(BeforeReplaceHook hook) {
  before_replace_hook = hook;
}

BeforeReplaceHook GetBeforeReplaceHook() {
  return before_replace_hook;
}

}  // namespace qf::platform
