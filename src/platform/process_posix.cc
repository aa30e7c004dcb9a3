#include "platform/process.h"

namespace qf::platform {

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 1 ? static_cast<size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void HideOptionValues(int argc, char** argv, std::string_view option) {
  BlankOptionValues(argc, argv, option);
}

Result<std::string> ParentProcessName() {
  return Error("parent process lookup not needed on this platform", ErrorKind::kUnsupported);
}

}  // namespace qf::platform
