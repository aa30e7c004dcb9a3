// Compressed answers that unpack to far more than they weigh: runs of zero
// bytes in each encoding a client may offer (gzip, deflate, br, zstd), made
// in little time by repeating the bytes that one MiB of zeros compresses to.
//
//   std::string body = qf::test::ZerosBomb("br", 8192);  // 8 GiB unpacked
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qf::test {

// `mib` MiB of zero bytes in `encoding`: "gzip", "deflate" (the zlib
// format, as HTTP's deflate is), "br" or "zstd". A whole, valid stream, its
// checksums worked out, so that a decoder only stops when the size runs out.
std::string ZerosBomb(std::string_view encoding, uint64_t mib);

// A bomb that keeps a decoder busy for a minute or more: 64 GiB of zeros
// (64 MB on the wire in gzip and deflate, 850 KB in br), 1 TiB in zstd,
// which unpacks runs of one byte fastest (32 MB on the wire).
std::string SlowBomb(std::string_view encoding);

}  // namespace qf::test
