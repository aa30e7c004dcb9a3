// A temporary folder that is removed with everything in it at the end of
// the test.
#pragma once

#include <string>

namespace qf::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Small file helpers for tests.
std::string ReadFileOrDie(const std::string& path);
void WriteFileOrDie(const std::string& path, const std::string& data);
// Permission bits of a file, or -1 when it does not exist.
int FileMode(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace qf::test
