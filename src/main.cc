// Entry point: hands the arguments to the command tree and exits with the
// status it returns.
#include <cstdlib>

#include "cmd/app.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  qf::platform::InitConsole();
  int status = qf::cmd::Main(qf::platform::CommandLineArgs(argc, argv));
  qf::platform::FlushOut();
  return status;
}
