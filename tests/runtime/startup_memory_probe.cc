// The program's operator new (src/platform/startup_memory.cc), in a process
// of its own linked the way the program is: a short run's allocations leave
// the C library's heap unmade, later ones reach it, and every block is whole
// and aligned. Nothing here uses stdio, which would make the heap itself.
// Exits 0 when all holds, or prints what failed and exits 1.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void Fail(std::string_view what) {
  (void)!write(STDERR_FILENO, what.data(), what.size());
  (void)!write(STDERR_FILENO, "\n", 1);
  ++failures;
}

// Whether the process has a heap: its maps name one once brk has grown it.
bool HeapExists() {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail("cannot read /proc/self/maps");
    return true;
  }
  char buf[4096];
  std::string maps;  // from the static memory too, while it lasts
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) maps.append(buf, static_cast<size_t>(n));
  close(fd);
  return maps.find("[heap]") != std::string::npos;
}

// Blocks of `size` bytes, each filled with its own byte, checked after all
// were made: no two overlap, and each is aligned for any type.
void CheckBlocks(size_t size, int count) {
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  for (int i = 0; i < count; ++i) {
    blocks.emplace_back(new unsigned char[size]);
    std::memset(blocks.back().get(), i & 0xff, size);
    if (reinterpret_cast<std::uintptr_t>(blocks.back().get()) % alignof(std::max_align_t) != 0) {
      Fail("a block is not aligned: " + std::to_string(size) + " bytes");
    }
  }
  for (int i = 0; i < count; ++i) {
    for (size_t j = 0; j < size; ++j) {
      if (blocks[i][j] != (i & 0xff)) {
        Fail("a block was overwritten: " + std::to_string(size) + " bytes");
        return;
      }
    }
  }
}

}  // namespace

int main() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator serves instead, and makes no heap.
  const bool check_heap = false;
#else
  const bool check_heap = true;
#endif
  // What a short command allocates: a few kilobytes, some of it freed
  // again.
  {
    std::vector<std::string> words;
    for (int i = 0; i < 50; ++i) words.push_back(std::string(40, 'a' + i % 26));
    CheckBlocks(1, 10);
    CheckBlocks(100, 10);
  }
  if (check_heap && HeapExists()) Fail("the heap was made for a few kilobytes");

  // Threads allocating at once, until the static memory is used up.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([] { CheckBlocks(24, 1000); });
  for (std::thread& thread : threads) thread.join();

  // Then blocks of every size still come whole, from the heap.
  for (size_t size : {0, 1, 15, 16, 17, 4096, 70000, 1 << 20}) CheckBlocks(size, 40);
  if (check_heap && !HeapExists()) Fail("no heap after more than 64 KiB");

  return failures == 0 ? 0 : 1;
}
