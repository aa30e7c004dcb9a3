#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace qf::platform {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t Rounded(size_t size) {
  return (size + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

char* AllocateLarge(size_t size, bool guessed_size) {
  if (size == 0 || size > SIZE_MAX - 2 * kHugePage) return nullptr;
  const size_t want = Rounded(size);
  // Map one huge page more, then give back the ends, so that the block
  // starts on a huge-page boundary.
  const size_t mapped = want + kHugePage;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(p, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + want) munmap(reinterpret_cast<void*>(aligned + want), end - aligned - want);
#ifdef MADV_HUGEPAGE
  const size_t large = guessed_size ? want - kHugePage : want;
  if (large != 0) madvise(reinterpret_cast<void*>(aligned), large, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(aligned);
}

void AdviseLargePages(const char* data, size_t size) {
#ifdef MADV_HUGEPAGE
  const auto start = reinterpret_cast<uintptr_t>(data);
  if (size < kHugePage || start > UINTPTR_MAX - size) return;
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (start + size) & ~(kHugePage - 1);
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void FreeLarge(char* block, size_t size) {
  if (block != nullptr) munmap(block, Rounded(size));
}

}  // namespace qf::platform
