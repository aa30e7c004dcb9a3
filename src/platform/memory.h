// Memory for large buffers that are filled once and then read: fresh pages
// straight from the operating system, asked for in 2 MiB pages on Linux, so
// that filling tens of megabytes takes a few dozen page faults rather than
// thousands.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace qf::platform
