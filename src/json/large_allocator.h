// The allocator of the arrays a parse fills (the reader's nodes and member
// lists, the table's notes of where each cell's member is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/memory.h"

namespace qf::json {

// An allocator for arrays that can grow large and are sized on a guess (the
// nodes and member lists of a parsed body): blocks of a megabyte or more come
// from platform::AllocateLarge, so that filling them takes one page fault per 2 MB but
// in their last 2 MB; smaller ones from the heap.
template <class T>
struct LargeAllocator {
  using value_type = T;
  static constexpr size_t kLargeFrom = size_t{1} << 20;

  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) {}  // NOLINT: converts like std::allocator

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (n * sizeof(T) < kLargeFrom) return static_cast<T*>(::operator new(n * sizeof(T)));
    char* p = platform::AllocateLarge(n * sizeof(T), true);
    if (p == nullptr) throw std::bad_alloc();
    return reinterpret_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kLargeFrom) {
      ::operator delete(p);
    } else {
      platform::FreeLarge(reinterpret_cast<char*>(p), n * sizeof(T));
    }
  }
  // Elements made without a value (resize) are left uninitialised rather
  // than zeroed: their user writes them at once, so the stores are not done
  // twice. Constructions with a value go as usual.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

}  // namespace qf::json
