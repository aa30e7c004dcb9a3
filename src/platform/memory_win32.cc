#include <windows.h>

#include "platform/memory.h"

namespace qf::platform {

char* AllocateLarge(size_t size, bool) {
  if (size == 0) return nullptr;
  return static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void AdviseLargePages(const char*, size_t) {}

void FreeLarge(char* block, size_t) {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace qf::platform
