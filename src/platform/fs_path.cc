// Path joining and cleaning, shared by every platform.
#include <string>
#include <vector>

#include "platform/fs.h"

namespace qf::platform {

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

}  // namespace qf::platform
