// Hints to the operating system about how the program uses its memory.
#pragma once

#include <cstddef>

namespace qf::platform {

// Asks for [data, data + size), a large block about to be filled once from
// start to end, to be backed by large pages where the system offers them
// (one page fault per 2 MB instead of per 4 KB). Only a hint: nothing
// changes for the program when it is not taken.
void AdviseLargePages(void* data, size_t size);

}  // namespace qf::platform
