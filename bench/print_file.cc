// print_file <mode> <file>: prints the file's content the way a command
// prints a response body, for timing the output forms on large bodies.
#include <string>

#include "output/output.h"
#include "platform/console.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  qf::platform::InitConsole();
  if (argc != 3) {
    qf::platform::WriteErr("usage: print_file <mode> <file>\n");
    return 2;
  }
  auto body = qf::platform::ReadFile(argv[2]);
  if (!body) {
    qf::platform::WriteErr(body.error().message() + "\n");
    return 1;
  }
  qf::output::Print(*body, argv[1]);
  qf::platform::FlushOut();
  return 0;
}
