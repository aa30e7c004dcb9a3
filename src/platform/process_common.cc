#include "platform/process.h"

namespace qf::platform {

bool IsExplorerName(const std::string& parent_name) {
  return parent_name == "explorer.exe";
}

}  // namespace qf::platform
