#include "updater/executable_check.h"

namespace qf::updater {

namespace {

// Little-endian fields of a header read into memory; a field past the end
// of the bytes reads as zero (the callers read only what they fetched).
struct Fields {
  std::string_view bytes;

  uint64_t Get(size_t offset, size_t width) const {
    if (offset > bytes.size() || width > bytes.size() - offset) return 0;
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) {
      v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return v;
  }
  uint64_t U16(size_t offset) const { return Get(offset, 2); }
  uint64_t U32(size_t offset) const { return Get(offset, 4); }
  uint64_t U64(size_t offset) const { return Get(offset, 8); }
};

// Whether `length` bytes at `offset` lie inside a file of `size` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Reads a range that lies inside the file.
bool ReadInside(const ReadAtFn& read, uint64_t size, uint64_t offset, uint64_t length,
                std::string& out) {
  if (!Inside(offset, length, size)) return false;
  out.clear();
  return read(offset, static_cast<size_t>(length), out) && out.size() == length;
}

// ELF: header, program headers and section headers of the 64-bit form.
constexpr uint64_t kElfHeaderSize = 64;
constexpr uint64_t kElfProgramHeaderSize = 56;
constexpr uint64_t kElfSectionHeaderSize = 64;
constexpr uint64_t kElfClass64 = 2;
constexpr uint64_t kElfLittleEndian = 1;
constexpr uint64_t kElfVersionCurrent = 1;
constexpr uint64_t kElfTypeExec = 2;
constexpr uint64_t kElfTypeDyn = 3;
constexpr uint64_t kElfMachineX86_64 = 62;
constexpr uint64_t kElfSegmentLoad = 1;
constexpr uint64_t kElfSegmentDynamic = 2;
constexpr uint64_t kElfSegmentInterp = 3;
constexpr uint64_t kElfSegmentExecutable = 1;  // PF_X
// The longest interpreter path read; the system's is some 30 bytes.
constexpr uint64_t kElfInterpMax = 4096;
// e_phnum's value when the real count is in section 0's sh_info.
constexpr uint64_t kElfManyProgramHeaders = 0xffff;

// PE: the MZ stub's pointer to the PE header, the COFF header, the PE32+
// optional header up to its data directories, and the section table.
constexpr uint64_t kPeLfanewOffset = 0x3c;
constexpr uint64_t kPeCoffEnd = 24;  // "PE\0\0" and the COFF header
constexpr uint64_t kPeOptionalHeaderMin = 112;
constexpr uint64_t kPeSectionHeaderSize = 40;
constexpr uint64_t kPeMachineAmd64 = 0x8664;
constexpr uint64_t kPeMagicPe32Plus = 0x20b;
constexpr uint64_t kPeExecutableImage = 0x0002;
constexpr uint64_t kPeDll = 0x2000;
constexpr uint64_t kPeSubsystemGui = 2;
constexpr uint64_t kPeSubsystemConsole = 3;
constexpr uint64_t kPeSectionExecutable = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE

}  // namespace

bool IsCompleteElfX64(uint64_t size, const ReadAtFn& read) {
  std::string header;
  if (!ReadInside(read, size, 0, kElfHeaderSize, header)) return false;
  const Fields h{header};
  if (header.compare(0, 4, "\177ELF") != 0 || h.Get(4, 1) != kElfClass64 ||
      h.Get(5, 1) != kElfLittleEndian || h.Get(6, 1) != kElfVersionCurrent) {
    return false;
  }
  const uint64_t type = h.U16(16);
  if ((type != kElfTypeExec && type != kElfTypeDyn) || h.U16(18) != kElfMachineX86_64) {
    return false;
  }
  const uint64_t phoff = h.U64(32), shoff = h.U64(40);
  uint64_t phnum = h.U16(56), shnum = h.U16(60);

  // The section-header table; with many sections (or program headers) the
  // header's counts move into the first section header.
  if (shoff == 0) {
    if (shnum != 0 || phnum == kElfManyProgramHeaders) return false;
  } else {
    if (h.U16(58) != kElfSectionHeaderSize) return false;
    std::string first;
    if (!ReadInside(read, size, shoff, kElfSectionHeaderSize, first)) return false;
    const Fields s{first};
    if (shnum == 0) shnum = s.U64(32);
    if (phnum == kElfManyProgramHeaders) phnum = s.U32(44);
    if (shnum > size / kElfSectionHeaderSize ||
        !Inside(shoff, shnum * kElfSectionHeaderSize, size)) {
      return false;
    }
  }

  // The program-header table and every segment it describes. The entry
  // point must lie in the file bytes of an executable loadable segment; a
  // position-independent file (or one that links dynamically) must name its
  // interpreter, or it is a shared library the system would start at an
  // address that holds no program.
  if (phnum == 0 || h.U16(54) != kElfProgramHeaderSize) return false;
  if (phnum > size / kElfProgramHeaderSize) return false;
  std::string table;
  if (!ReadInside(read, size, phoff, phnum * kElfProgramHeaderSize, table)) return false;
  const uint64_t entry = h.U64(24);
  bool loadable = false, entry_in_code = false, dynamic = false;
  uint64_t interp_offset = 0, interp_size = 0;
  bool interp = false;
  for (uint64_t i = 0; i < phnum; ++i) {
    const Fields p{std::string_view(table).substr(i * kElfProgramHeaderSize)};
    const uint64_t offset = p.U64(8), vaddr = p.U64(16), filesz = p.U64(32);
    if (!Inside(offset, filesz, size)) return false;
    switch (p.U32(0)) {
      case kElfSegmentLoad:
        loadable = true;
        if ((p.U32(4) & kElfSegmentExecutable) != 0 && entry >= vaddr && entry - vaddr < filesz) {
          entry_in_code = true;
        }
        break;
      case kElfSegmentDynamic:
        dynamic = true;
        break;
      case kElfSegmentInterp:
        // The system takes the first.
        if (interp) break;
        interp = true;
        interp_offset = offset;
        interp_size = filesz;
        break;
      default:
        break;
    }
  }
  if (!loadable || entry == 0 || !entry_in_code) return false;
  if (!interp) return type == kElfTypeExec && !dynamic;
  // An absolute path ending at its first zero byte.
  if (interp_size < 2 || interp_size > kElfInterpMax) return false;
  std::string path;
  if (!ReadInside(read, size, interp_offset, interp_size, path)) return false;
  return path.front() == '/' && path.find('\0') == interp_size - 1;
}

bool IsCompletePeX64(uint64_t size, const ReadAtFn& read) {
  std::string stub;
  if (!ReadInside(read, size, 0, kPeLfanewOffset + 4, stub)) return false;
  if (stub.compare(0, 2, "MZ") != 0) return false;
  const uint64_t pe = Fields{stub}.U32(kPeLfanewOffset);

  std::string coff;
  if (!ReadInside(read, size, pe, kPeCoffEnd, coff)) return false;
  const Fields c{coff};
  if (coff.compare(0, 4, std::string_view("PE\0\0", 4)) != 0 || c.U16(4) != kPeMachineAmd64) {
    return false;
  }
  const uint64_t sections = c.U16(6), optional_size = c.U16(20), flags = c.U16(22);
  if ((flags & kPeExecutableImage) == 0 || (flags & kPeDll) != 0) return false;
  if (sections == 0 || optional_size < kPeOptionalHeaderMin) return false;

  std::string optional;
  if (!ReadInside(read, size, pe + kPeCoffEnd, optional_size, optional)) return false;
  const Fields o{optional};
  if (o.U16(0) != kPeMagicPe32Plus) return false;
  if (o.U32(60) > size) return false;  // SizeOfHeaders
  // A program the system starts in a console or a window, not a driver or
  // a firmware image.
  const uint64_t subsystem = o.U16(68);
  if (subsystem != kPeSubsystemConsole && subsystem != kPeSubsystemGui) return false;
  const uint64_t entry = o.U32(16);  // AddressOfEntryPoint

  std::string table;
  if (!ReadInside(read, size, pe + kPeCoffEnd + optional_size, sections * kPeSectionHeaderSize,
                  table)) {
    return false;
  }
  // The entry point must lie in an executable section.
  bool entry_in_code = false;
  for (uint64_t i = 0; i < sections; ++i) {
    const Fields s{std::string_view(table).substr(i * kPeSectionHeaderSize)};
    const uint64_t raw_size = s.U32(16), raw_offset = s.U32(20);
    if (raw_size != 0 && !Inside(raw_offset, raw_size, size)) return false;
    const uint64_t address = s.U32(12), extent = s.U32(8) != 0 ? s.U32(8) : raw_size;
    if ((s.U32(36) & kPeSectionExecutable) != 0 && entry >= address && entry - address < extent) {
      entry_in_code = true;
    }
  }
  return entry_in_code;
}

namespace {

ReadAtFn ReaderOf(std::string_view file) {
  return [file](uint64_t offset, size_t n, std::string& out) {
    if (offset > file.size() || n > file.size() - offset) return false;
    out.assign(file.substr(static_cast<size_t>(offset), n));
    return true;
  };
}

}  // namespace

bool IsCompleteElfX64(std::string_view file) {
  return IsCompleteElfX64(file.size(), ReaderOf(file));
}

bool IsCompletePeX64(std::string_view file) {
  return IsCompletePeX64(file.size(), ReaderOf(file));
}

}  // namespace qf::updater
