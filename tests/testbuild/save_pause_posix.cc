// The test-only build's pause inside a save (Linux). Linked into
// quillforge-testupdate only, never into the released program:
//
// - QUILLFORGE_TEST_SAVE_PAUSE names a FIFO. Once the temporary file of an
//   atomic save is complete, just before it replaces the old file, the
//   program writes the temporary file's path and a line feed to the FIFO
//   (waiting for the test to open it) and then waits for good, so the test
//   can look at the half-done save and send a signal at exactly that point.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/env.h"
#include "platform/fs.h"

namespace {

void PauseBeforeReplace(const std::string& temp_path) {
  const std::string fifo = qf::platform::GetEnv("QUILLFORGE_TEST_SAVE_PAUSE");
  if (fifo.empty()) return;
  int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string line = temp_path + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
  for (;;) ::pause();
}

[[maybe_unused]] const bool installed =
    (qf::platform::SetBeforeReplaceHook(PauseBeforeReplace), true);

}  // namespace
