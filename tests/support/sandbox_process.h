// The local sandbox (quillforge-sandbox) run as a child process on a free
// port, for tests that talk to it through the program.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace qf::test {

class SandboxProcess {
 public:
  // Starts the sandbox accepting `api_key`, with `extra_args` after the
  // usual ones (such as {"--dist", folder}); ok() tells whether it came up.
  explicit SandboxProcess(const std::string& api_key,
                          const std::vector<std::string>& extra_args = {});
  ~SandboxProcess();  // SIGTERM, then SIGKILL when it does not stop
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  static bool Built();
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Stops it now: SIGTERM, then SIGKILL when it has not stopped within ten
  // seconds. The wait status when it stopped on SIGTERM, -1 when it had to
  // be killed, 0 when it was not running.
  int Stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qf::test
