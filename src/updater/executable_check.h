// Whether a downloaded file is a whole x86-64 program: pure checks of the
// file's headers, so that a download cut short, a file for another machine
// or a few bytes that merely start like a program never replace the running
// executable. Both checks are portable (they run and are fuzzed on every
// platform); asset_posix.cc and asset_win32.cc pick the one that applies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qf::updater {

// Reads exactly `n` bytes at `offset` of the file under check into `out`;
// false when they cannot all be read. The checks ask only for ranges that
// lie inside the file's size.
using ReadAtFn = std::function<bool(uint64_t offset, size_t n, std::string& out)>;

// A file of `size` bytes that is an ELF64 little-endian x86-64 executable
// (ET_EXEC or ET_DYN) with at least one loadable segment, whose
// program-header table, section-header table and every segment's bytes lie
// inside the file; whose entry point is not 0 and lies in the file bytes of
// an executable loadable segment; and which names one interpreter (an
// absolute path) when it is position-independent or links dynamically, so
// that a shared library is refused.
bool IsCompleteElfX64(uint64_t size, const ReadAtFn& read);

// A file of `size` bytes that is a PE32+ AMD64 executable image (not a DLL)
// for the console or the window subsystem, with at least one section, whose
// headers, section table and every section's raw data lie inside the file,
// and whose entry point lies in an executable section.
bool IsCompletePeX64(uint64_t size, const ReadAtFn& read);

// The same checks on bytes in memory.
bool IsCompleteElfX64(std::string_view file);
bool IsCompletePeX64(std::string_view file);

}  // namespace qf::updater
