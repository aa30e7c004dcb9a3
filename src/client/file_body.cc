// The body source of a file upload, in a file of its own: what reads the
// file has no need of the rest of the client.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "client/client.h"

namespace qf::client {

platform::HttpBodySource FileBodySource(platform::InputFile& file, uint64_t size) {
  // Bytes read since the last rewind, shared by the source's copies.
  auto offset = std::make_shared<uint64_t>(0);
  auto changed = [&file, size] {
    return Error("read " + file.path() + ": the file changed size while it was sent (" +
                 std::to_string(size) + " bytes when it was opened)");
  };
  platform::HttpBodySource source;
  source.size = size;
  source.rewind = [&file, offset] {
    *offset = 0;
    return file.Rewind();
  };
  source.read = [&file, offset, size, changed](char* data, size_t n) -> Result<size_t> {
    n = static_cast<size_t>(std::min<uint64_t>(n, size - *offset));
    if (n == 0) return size_t{0};
    Result<size_t> got = file.Read(data, n);
    if (!got) return got;
    if (*got == 0) return changed();
    *offset += *got;
    if (*offset == size) {
      // The last byte promised: one more would mean the file grew.
      char probe = 0;
      Result<size_t> more = file.Read(&probe, 1);
      if (!more) return std::move(more).error();
      if (*more > 0) return changed();
    }
    return got;
  };
  return source;
}

}  // namespace qf::client
