#include "platform/memory.h"

namespace qf::platform {

// Large pages on Windows need a privilege users do not hold: no hint.
void AdviseLargePages(void*, size_t) {}

}  // namespace qf::platform
