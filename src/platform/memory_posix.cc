#include "platform/memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qf::platform {

void AdviseLargePages(void* data, size_t size) {
#if defined(MADV_HUGEPAGE)
  // madvise takes whole pages: the part of the block from its first page
  // boundary on.
  constexpr uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  if (first - start >= size) return;
  ::madvise(reinterpret_cast<void*>(first), (size - (first - start)) & ~(kPage - 1), MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace qf::platform
