// Entry point: hands the arguments to the command tree and exits with the
// status it returns.
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/app.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  qf::platform::InitConsole();
  std::vector<std::string> args = qf::platform::CommandLineArgs(argc, argv);
  // The key, once copied, leaves the command line others can read.
  qf::platform::HideOptionValues(argc, argv, "--api-key");
  int status = qf::cmd::Main(args);
  qf::platform::FlushOut();
  return status;
}
