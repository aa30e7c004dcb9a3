// The checks a downloaded program passes before it replaces the running
// one: crafted headers that are whole or broken in one place each, and the
// programs this build makes, whole and cut short.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/limits.h"
#include "platform/fs.h"
#include "updater/executable_check.h"

namespace qf::updater {
namespace {

// Writes `value` little-endian in `width` bytes at `offset`.
void Put(std::string& f, size_t offset, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) f[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A 512-byte ELF64 x86-64 executable: the header, a PT_PHDR and a PT_LOAD
// program header (the load segment, readable and executable, maps bytes
// 0..0x180 at 0x400000; the entry point is 0x400100), and a table of two
// section headers at 0x180 that ends the file.
std::string Elf() {
  std::string f(0x200, '\0');
  f.replace(0, 4, "\177ELF");
  f[4] = 2;                 // 64-bit
  f[5] = 1;                 // little-endian
  f[6] = 1;                 // version
  Put(f, 16, 2, 2);         // ET_EXEC
  Put(f, 18, 2, 62);        // EM_X86_64
  Put(f, 20, 4, 1);         // e_version
  Put(f, 24, 8, 0x400100);  // e_entry
  Put(f, 32, 8, 64);        // e_phoff
  Put(f, 40, 8, 0x180);     // e_shoff
  Put(f, 52, 2, 64);        // e_ehsize
  Put(f, 54, 2, 56);        // e_phentsize
  Put(f, 56, 2, 2);         // e_phnum
  Put(f, 58, 2, 64);        // e_shentsize
  Put(f, 60, 2, 2);         // e_shnum
  Put(f, 64, 4, 6);         // PT_PHDR
  Put(f, 64 + 8, 8, 64);    // p_offset
  Put(f, 64 + 32, 8, 112);
  Put(f, 120, 4, 1);              // PT_LOAD
  Put(f, 120 + 4, 4, 5);          // PF_R | PF_X
  Put(f, 120 + 8, 8, 0);          // p_offset
  Put(f, 120 + 16, 8, 0x400000);  // p_vaddr
  Put(f, 120 + 32, 8, 0x180);     // p_filesz
  Put(f, 120 + 40, 8, 0x180);     // p_memsz
  return f;
}

// The ELF as a position-independent program: ET_DYN, its PT_PHDR turned
// into a PT_INTERP naming the interpreter at 0x100.
std::string Pie() {
  std::string f = Elf();
  Put(f, 16, 2, 3);  // ET_DYN
  Put(f, 64, 4, 3);  // PT_INTERP
  Put(f, 64 + 8, 8, 0x100);
  const std::string interp("/lib64/ld-linux-x86-64.so.2\0", 28);
  Put(f, 64 + 32, 8, interp.size());
  f.replace(0x100, interp.size(), interp);
  return f;
}

std::string PieWith(size_t offset, size_t width, uint64_t value) {
  std::string f = Pie();
  Put(f, offset, width, value);
  return f;
}

// The ELF with one change.
std::string ElfWith(size_t offset, size_t width, uint64_t value) {
  std::string f = Elf();
  Put(f, offset, width, value);
  return f;
}

// A 1 KiB PE32+ AMD64 executable image: the MZ stub pointing at the PE
// header at 0x80, the optional header (240 bytes, SizeOfHeaders 0x200), and
// two sections whose raw data fill 0x200..0x400.
constexpr size_t kPe = 0x80, kOpt = kPe + 24, kSections = kOpt + 240;
std::string Pe() {
  std::string f(0x400, '\0');
  f.replace(0, 2, "MZ");
  Put(f, 0x3c, 4, kPe);
  f.replace(kPe, 4, std::string("PE\0\0", 4));
  Put(f, kPe + 4, 2, 0x8664);    // AMD64
  Put(f, kPe + 6, 2, 2);         // NumberOfSections
  Put(f, kPe + 20, 2, 240);      // SizeOfOptionalHeader
  Put(f, kPe + 22, 2, 0x22);     // executable image, large-address aware
  Put(f, kOpt, 2, 0x20b);        // PE32+
  Put(f, kOpt + 16, 4, 0x1010);  // AddressOfEntryPoint, in .text
  Put(f, kOpt + 68, 2, 3);       // the console subsystem
  Put(f, kOpt + 60, 4, 0x200);   // SizeOfHeaders
  Put(f, kOpt + 108, 4, 16);     // NumberOfRvaAndSizes
  f.replace(kSections, 5, ".text");
  Put(f, kSections + 16, 4, 0x100);       // SizeOfRawData
  Put(f, kSections + 8, 4, 0x100);        // VirtualSize
  Put(f, kSections + 12, 4, 0x1000);      // VirtualAddress
  Put(f, kSections + 20, 4, 0x200);       // PointerToRawData
  Put(f, kSections + 36, 4, 0x60000020);  // code, executable, readable
  f.replace(kSections + 40, 5, ".data");
  Put(f, kSections + 40 + 16, 4, 0x100);
  Put(f, kSections + 40 + 20, 4, 0x300);
  Put(f, kSections + 40 + 8, 4, 0x100);
  Put(f, kSections + 40 + 12, 4, 0x2000);
  Put(f, kSections + 40 + 36, 4, 0xc0000040);  // data, readable, writable
  return f;
}

std::string PeWith(size_t offset, size_t width, uint64_t value) {
  std::string f = Pe();
  Put(f, offset, width, value);
  return f;
}

struct Case {
  const char* what;
  std::string file;
  bool complete;
};

TEST(ExecutableCheck, ElfHeadersTable) {
  std::string extended = ElfWith(60, 2, 0);  // e_shnum 0: the count is section 0's sh_size
  Put(extended, 0x180 + 32, 8, 2);
  std::string extended_past_end = extended;
  Put(extended_past_end, 0x180 + 32, 8, 3);
  // 2^58 headers of 64 bytes: a table of 2^64 bytes, 0 once multiplied out.
  std::string extended_wrapping = extended;
  Put(extended_wrapping, 0x180 + 32, 8, uint64_t{1} << 58);
  const Case cases[] = {
      {"whole", Elf(), true},
      {"position-independent (ET_DYN) with an interpreter", Pie(), true},
      {"entry point at the segment's last byte", ElfWith(24, 8, 0x40017f), true},
      {"with bytes after the section table", Elf() + std::string(100, 'x'), true},
      {"no section table (stripped)",
       [] {
         std::string f = ElfWith(40, 8, 0);
         Put(f, 60, 2, 0);
         return f;
       }(),
       true},
      {"section count in section 0", extended, true},
      {"cut by one byte", Elf().substr(0, 0x1ff), false},
      {"cut in the middle", Elf().substr(0, 0x100), false},
      {"cut inside the header", Elf().substr(0, 63), false},
      {"33 bytes after the magic", "\177ELF" + std::string(29, '\x02'), false},
      {"empty", "", false},
      {"32-bit class", ElfWith(4, 1, 1), false},
      {"big-endian", ElfWith(5, 1, 2), false},
      {"unknown ELF version", ElfWith(6, 1, 0), false},
      {"AArch64", ElfWith(18, 2, 183), false},
      {"i386", ElfWith(18, 2, 3), false},
      {"relocatable object", ElfWith(16, 2, 1), false},
      {"core dump", ElfWith(16, 2, 4), false},
      {"not the magic", ElfWith(1, 1, 'e'), false},
      {"segment past the end", ElfWith(120 + 32, 8, 0x201), false},
      {"segment starting past the end", ElfWith(120 + 8, 8, 0x300), false},
      {"segment offset wrapping around", ElfWith(120 + 8, 8, ~uint64_t{0}), false},
      {"program headers past the end", ElfWith(32, 8, 0x1f0), false},
      {"program-header count past the end", ElfWith(56, 2, 0xfffe), false},
      {"no program headers", ElfWith(56, 2, 0), false},
      {"odd program-header size", ElfWith(54, 2, 64), false},
      {"no loadable segment", ElfWith(120, 4, 4), false},
      {"section table past the end", ElfWith(40, 8, 0x1c1), false},
      {"section table far past the end", ElfWith(40, 8, ~uint64_t{0} - 8), false},
      {"section count past the end", ElfWith(60, 2, 3), false},
      {"section count in section 0 past the end", extended_past_end, false},
      {"section count in section 0 wrapping the table's size", extended_wrapping, false},
      {"sections without a table", ElfWith(40, 8, 0), false},
      {"odd section-header size", ElfWith(58, 2, 40), false},
      {"a Windows program", Pe(), false},
      // Whole files that no system could start as a program.
      {"entry point 0", ElfWith(24, 8, 0), false},
      {"entry point just past the segment", ElfWith(24, 8, 0x400180), false},
      {"entry point before the segment", ElfWith(24, 8, 0x3fffff), false},
      {"entry point in a segment that is not executable", ElfWith(120 + 4, 4, 4), false},
      {"a shared library (ET_DYN, no interpreter)", ElfWith(16, 2, 3), false},
      {"interpreter entry nulled (PT_NULL)", PieWith(64, 4, 0), false},
      {"dynamic ET_EXEC without an interpreter", ElfWith(64, 4, 2), false},
      {"interpreter path empty", PieWith(0x100, 1, 0), false},
      {"interpreter path relative", PieWith(0x100, 1, 'l'), false},
      {"interpreter path not ended by a zero byte", PieWith(64 + 32, 8, 27), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCompleteElfX64(c.file), c.complete) << c.what;
  }
}

TEST(ExecutableCheck, PeHeadersTable) {
  const Case cases[] = {
      {"whole", Pe(), true},
      {"with bytes after the last section", Pe() + "overlay", true},
      {"uninitialised section without raw data",
       [] {
         std::string f = PeWith(kSections + 40 + 16, 4, 0);
         Put(f, kSections + 40 + 20, 4, 0xfffffff0);
         return f.substr(0, 0x300);
       }(),
       true},
      {"cut by one byte", Pe().substr(0, 0x3ff), false},
      {"cut inside the headers", Pe().substr(0, 0x100), false},
      {"cut inside the MZ stub", Pe().substr(0, 0x20), false},
      {"MZ and nothing else", "MZ", false},
      {"empty", "", false},
      {"not MZ", PeWith(0, 2, 'Z' | 'M' << 8), false},
      {"PE header past the end", PeWith(0x3c, 4, 0x3f0), false},
      {"PE header offset far past the end", PeWith(0x3c, 4, 0xffffffff), false},
      {"no PE signature", PeWith(kPe, 1, 'N'), false},
      {"i386", PeWith(kPe + 4, 2, 0x14c), false},
      {"ARM64", PeWith(kPe + 4, 2, 0xaa64), false},
      {"PE32 (32-bit) optional header", PeWith(kOpt, 2, 0x10b), false},
      {"a DLL", PeWith(kPe + 22, 2, 0x2022), false},
      {"not an executable image", PeWith(kPe + 22, 2, 0x20), false},
      {"optional header too short", PeWith(kPe + 20, 2, 100), false},
      {"optional header past the end", PeWith(kPe + 20, 2, 0xffff), false},
      {"no sections", PeWith(kPe + 6, 2, 0), false},
      {"section table past the end", PeWith(kPe + 6, 2, 0xffff), false},
      {"headers larger than the file", PeWith(kOpt + 60, 4, 0x401), false},
      {"section data past the end", PeWith(kSections + 40 + 16, 4, 0x101), false},
      {"section data starting past the end", PeWith(kSections + 40 + 20, 4, 0x400), false},
      {"section data wrapping around", PeWith(kSections + 20, 4, 0xffffff00), false},
      {"a Linux program", Elf(), false},
      {"window subsystem", PeWith(kOpt + 68, 2, 2), true},
      {"entry point at .text's last byte", PeWith(kOpt + 16, 4, 0x10ff), true},
      // Whole images that Windows would not start as a program.
      {"entry point 0", PeWith(kOpt + 16, 4, 0), false},
      {"entry point past every section", PeWith(kOpt + 16, 4, 0x3000), false},
      {"entry point just past .text", PeWith(kOpt + 16, 4, 0x1100), false},
      {"entry point in a section that is not executable", PeWith(kOpt + 16, 4, 0x2010), false},
      {"native subsystem (a driver)", PeWith(kOpt + 68, 2, 1), false},
      {"EFI application", PeWith(kOpt + 68, 2, 10), false},
      {"unknown subsystem", PeWith(kOpt + 68, 2, 0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCompletePeX64(c.file), c.complete) << c.what;
  }
}

// A failing read is a failed check, never a pass.
TEST(ExecutableCheck, UnreadableFileFails) {
  for (const std::string& f : {Elf(), Pe()}) {
    ReadAtFn refuse = [](uint64_t, size_t, std::string&) { return false; };
    EXPECT_FALSE(IsCompleteElfX64(f.size(), refuse));
    EXPECT_FALSE(IsCompletePeX64(f.size(), refuse));
  }
}

// The programs this build makes pass; the same cut short do not.
TEST(ExecutableCheck, BuiltProgramsPassWholeAndFailCut) {
  for (const char* path : {QUILLFORGE_PROGRAM, QUILLFORGE_TEST_NEW_RELEASE}) {
    Result<std::string> f = platform::ReadFile(path, 512 * kMiB);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_TRUE(IsCompleteElfX64(*f)) << path;
    for (size_t size : {f->size() - 1, f->size() / 2, size_t{4096}, size_t{64}}) {
      EXPECT_FALSE(IsCompleteElfX64(f->substr(0, size))) << path << " cut to " << size;
    }
  }
}

}  // namespace
}  // namespace qf::updater
