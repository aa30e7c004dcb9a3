// Where the C++ runtime keeps a thrown exception, in place of its own.
//
// The runtime this program links in (GCC's, statically) sets aside about
// 73 KB of heap before main, so that an exception can still be thrown once
// the heap is exhausted. A short command (`version`, a help screen, a
// completion request) throws nothing, and that allocation, with the heap
// pages it spreads the program's own allocations over, was a measurable
// part of its run (bench/README.md, "Start-up devices"). Defining the runtime's
// four entry points for exception memory here keeps its own definitions out
// of the link: an exception's memory comes from malloc, and a few blocks of
// static memory, which cost nothing until used, keep the promise that an
// exception can be thrown when malloc fails.
//
// Linked only where the runtime is linked statically on x86-64 Linux (the
// program and its test-only build, see quillforge_link_runtime in
// CMakeLists.txt): elsewhere the runtime keeps its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#if !defined(__GLIBCXX__) || !defined(__x86_64__) || !defined(__linux__)
#error "exception_memory.cc is written for GCC's C++ runtime on x86-64 Linux"
#endif

namespace {

// The runtime's own record of a thrown object sits right in front of it; a
// record of the second kind stands for an object thrown again
// (std::rethrow_exception). Their sizes in GCC's runtime on x86-64, which has
// kept them since version 4.x (__cxa_refcounted_exception and
// __cxa_dependent_exception). Both are multiples of 16, so the object keeps
// malloc's alignment. tests/runtime/exception_memory_test.cc fails when the
// runtime's header is not the size counted on here.
constexpr std::size_t kRecordSize = 128;
constexpr std::size_t kDependentRecordSize = 112;

// For when malloc fails: enough for a std::bad_alloc or a std::system_error
// with a short message, a few at a time (threads may throw at once).
constexpr std::size_t kReserveBlockSize = 1024;
constexpr std::size_t kReserveBlocks = 8;
alignas(16) unsigned char reserve[kReserveBlocks][kReserveBlockSize];
std::atomic<bool> reserve_taken[kReserveBlocks];

void* Take(std::size_t size) noexcept {
  if (void* block = std::malloc(size)) return block;
  if (size <= kReserveBlockSize) {
    for (std::size_t i = 0; i < kReserveBlocks; ++i) {
      if (!reserve_taken[i].exchange(true, std::memory_order_acquire)) return reserve[i];
    }
  }
  // What the runtime does when its own reserve is used up too.
  std::terminate();
}

void Give(void* block) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const auto first = reinterpret_cast<std::uintptr_t>(&reserve[0][0]);
  if (at >= first && at < first + sizeof reserve) {
    reserve_taken[(at - first) / kReserveBlockSize].store(false, std::memory_order_release);
    return;
  }
  std::free(block);
}

}  // namespace

extern "C" {

void* __cxa_allocate_exception(std::size_t thrown_size) noexcept {
  if (thrown_size > SIZE_MAX - kRecordSize) std::terminate();
  auto* block = static_cast<unsigned char*>(Take(thrown_size + kRecordSize));
  std::memset(block, 0, kRecordSize);
  return block + kRecordSize;
}

void __cxa_free_exception(void* thrown) noexcept {
  Give(static_cast<unsigned char*>(thrown) - kRecordSize);
}

void* __cxa_allocate_dependent_exception() noexcept {
  void* block = Take(kDependentRecordSize);
  std::memset(block, 0, kDependentRecordSize);
  return block;
}

void __cxa_free_dependent_exception(void* block) noexcept {
  Give(block);
}

}  // extern "C"
