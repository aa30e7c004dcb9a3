// print_file <mode> <file>: prints the file's content the way a command
// prints a response body, for timing the output forms on large bodies.
//
// A command prints a body it already holds in memory, so the file is mapped
// rather than copied in, with its pages mapped all at once up front rather
// than one fault at a time: what is timed is the printing, not a read of the
// file. (`print_file raw` shows what the mapping and the writing alone take.)
#include <string>
#include <string_view>

#include "base/limits.h"
#include "output/output.h"
#include "platform/console.h"
#include "platform/fs.h"

#if defined(__unix__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  qf::platform::InitConsole();
  if (argc != 3) {
    qf::platform::WriteErr("usage: print_file <mode> <file>\n");
    return 2;
  }
#if defined(__unix__)
  int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (data != MAP_FAILED) {
      ::close(fd);
      qf::output::Print(std::string_view(static_cast<const char*>(data), size),
                        qf::output::ModeNamed(argv[1]));
      qf::platform::FlushOut();
      ::munmap(data, size);
      return 0;
    }
  }
  if (fd >= 0) ::close(fd);
#endif
  auto body = qf::platform::ReadFile(argv[2], qf::kSizeLimits.api_response);
  if (!body) {
    qf::platform::WriteErr(body.error().message() + "\n");
    return 1;
  }
  qf::output::Print(*body, qf::output::ModeNamed(argv[1]));
  qf::platform::FlushOut();
  return 0;
}
