// Memory for large buffers that are filled once and then read: fresh pages
// straight from the operating system, asked for in 2 MiB pages on Linux, so
// that filling tens of megabytes takes a few dozen page faults rather than
// thousands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace qf::platform {

// At least `size` bytes of zeroed, writable memory; nullptr when the system
// has none to give. With `guessed_size` the block's size is a guess that may
// be well above what gets used: its last 2 MB stay in small pages, so that
// the large page where the filling stops does not hold megabytes nobody
// writes.
char* AllocateLarge(size_t size, bool guessed_size = false);

// Returns memory from AllocateLarge with the size it was asked for.
void FreeLarge(char* block, size_t size);

// Asks for the 2 MiB pages that lie wholly inside [data, data + size) of
// memory the heap handed out (a large text's reserved room) to be given as
// large pages when they are first written: madvise(MADV_HUGEPAGE) on Linux.
// Windows gives large pages only to accounts holding the "Lock pages in
// memory" privilege, and only for memory allocated with them at once and
// never paged out (VirtualAlloc with MEM_LARGE_PAGES): nothing is asked for
// there. A hint: nothing changes but the number of page faults.
void AdviseLargePages(const char* data, size_t size);

// An allocator for arrays that can grow large and are sized on a guess (the
// nodes and member lists of a parsed body): blocks of a megabyte or more come
// from AllocateLarge, so that filling them takes one page fault per 2 MB but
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
    char* p = AllocateLarge(n * sizeof(T), true);
    if (p == nullptr) throw std::bad_alloc();
    return reinterpret_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kLargeFrom) {
      ::operator delete(p);
    } else {
      FreeLarge(reinterpret_cast<char*>(p), n * sizeof(T));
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

// Text held in large blocks that never move once written: a long list is
// never copied to grow, and each block's memory comes fresh from the system
// in big pages (AllocateLarge).
class BlockText {
 public:
  BlockText() = default;
  BlockText(BlockText&& other) noexcept;
  BlockText& operator=(BlockText&& other) noexcept;
  BlockText(const BlockText&) = delete;
  BlockText& operator=(const BlockText&) = delete;
  ~BlockText();

  void Append(std::string_view text);
  size_t size() const { return size_; }
  // The text in order, one view per block.
  std::vector<std::string_view> Pieces() const;
  // The whole text in one piece: when it spans several blocks they are
  // copied into one new block, each given back as soon as it is copied.
  std::string_view Flatten();

 private:
  struct Block {
    char* data;
    size_t capacity;
    size_t used;
  };
  void Release();
  std::vector<Block> blocks_;
  size_t size_ = 0;
};

}  // namespace qf::platform
