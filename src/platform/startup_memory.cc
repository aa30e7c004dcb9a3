// Where the program's C++ allocations come from before the heap is needed.
//
// On this program's Linux systems the first write to the C library's heap
// is what a short command's run pays most for: the heap begins at a random
// address of its own, away from every other mapping, so its first page also
// takes new page tables, and that cost several times a page's
// (bench/README.md, "Start-up devices"). A short command (`version`, a help screen,
// a completion request) allocates a few kilobytes in all. So the program's
// `operator new` hands out its first 64 KiB from zero-filled static memory,
// which sits beside the program's other data and costs nothing until used,
// and only then goes to malloc: a long run pays the heap's start once, among
// far larger costs, and a short one never does.
//
// Blocks from the static memory are never given back to malloc. A block
// freed right after it was handed out (with its size, as the standard
// containers free) is taken back for the next one; any other is left where
// it is, so at most 64 KiB stay unused.
//
// Linked only where the runtime is linked statically on x86-64 Linux (see
// quillforge_link_runtime in CMakeLists.txt), and not under the
// AddressSanitizer, which has an `operator new` of its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if !defined(__GLIBCXX__) || !defined(__x86_64__) || !defined(__linux__)
#error "startup_memory.cc is written for GCC's C++ runtime on x86-64 Linux"
#endif

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator stays.
#else

namespace {

constexpr std::size_t kStaticBytes = 64 * 1024;
constexpr std::size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

alignas(kAlign) unsigned char static_memory[kStaticBytes];
// Bytes of static_memory handed out; past kStaticBytes once it is used up.
std::atomic<std::size_t> static_used{0};

constexpr std::size_t Rounded(std::size_t size) {
  return (size + kAlign - 1) & ~(kAlign - 1);
}

bool IsStatic(const void* block) {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const auto first = reinterpret_cast<std::uintptr_t>(static_memory);
  return at >= first && at < first + kStaticBytes;
}

void* FromStatic(std::size_t size) noexcept {
  if (size == 0) size = 1;
  if (size > kStaticBytes) return nullptr;
  const std::size_t want = Rounded(size);
  std::size_t used = static_used.load(std::memory_order_relaxed);
  while (used <= kStaticBytes - want) {
    // Acquire: a block another thread gave back (Release below) comes with
    // everything that thread did with it before.
    if (static_used.compare_exchange_weak(used, used + want, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
      return static_memory + used;
    }
  }
  return nullptr;
}

void* Allocate(std::size_t size) noexcept {
  if (void* block = FromStatic(size)) return block;
  return std::malloc(size == 0 ? 1 : size);
}

// operator new's loop: the new-handler may free memory, or throw.
void* AllocateOrThrow(std::size_t size) {
  for (;;) {
    if (void* block = Allocate(size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void Release(void* block) noexcept {
  if (block == nullptr || IsStatic(block)) return;
  std::free(block);
}

// A block of known size: the last one handed out from the static memory is
// taken back.
void Release(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (!IsStatic(block)) {
    std::free(block);
    return;
  }
  const std::size_t offset = static_cast<unsigned char*>(block) - static_memory;
  std::size_t end = offset + Rounded(size == 0 ? 1 : size);
  // Release: the block's last uses come before its next owner's first.
  static_used.compare_exchange_strong(end, offset, std::memory_order_release,
                                      std::memory_order_relaxed);
}

}  // namespace

void* operator new(std::size_t size) {
  return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
  return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* block) noexcept {
  Release(block);
}
void operator delete[](void* block) noexcept {
  Release(block);
}
void operator delete(void* block, std::size_t size) noexcept {
  Release(block, size);
}
void operator delete[](void* block, std::size_t size) noexcept {
  Release(block, size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  Release(block);
}

#endif  // !__SANITIZE_ADDRESS__
