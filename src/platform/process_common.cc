#include <cstring>

#include "platform/process.h"

namespace qf::platform {

void BlankOptionValues(int argc, char** argv, std::string_view option) {
  if (option.empty()) return;
  auto blank = [](char* s) { std::memset(s, '*', std::strlen(s)); };
  for (int i = 1; i < argc; ++i) {
    std::string_view word(argv[i]);
    if (word == option) {
      if (i + 1 < argc) blank(argv[++i]);
    } else if (word.size() > option.size() && word.starts_with(option) &&
               word[option.size()] == '=') {
      blank(argv[i] + option.size() + 1);
    }
  }
}

bool IsExplorerName(const std::string& parent_name) {
  return parent_name == "explorer.exe";
}

}  // namespace qf::platform
