#include "support/bombs.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

namespace qf::test {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// gzip or zlib: after a full flush the compressor starts afresh, so every
// further MiB of zeros compresses to the same bytes; the trailer's checksum
// (and gzip's size) is worked out.
std::string ZlibZeros(bool gzip, uint64_t mib) {
  z_stream z{};
  // 15 + 16: a gzip wrapper, 15: a zlib one. Runs of one byte are all there
  // is to find.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_RLE), Z_OK);
  std::string zeros(kMiB, '\0');
  auto step = [&](bool with_input, int flush) {
    std::string out;
    char buf[1 << 16];
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = with_input ? static_cast<uInt>(zeros.size()) : 0;
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_in > 0 || z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return out;
  };
  const std::string first = step(true, Z_FULL_FLUSH);  // the header and the first MiB
  const std::string again = step(true, Z_FULL_FLUSH);
  EXPECT_EQ(step(true, Z_FULL_FLUSH), again);
  std::string last = step(false, Z_FINISH);  // the final block and the trailer
  deflateEnd(&z);

  std::string out = first;
  out.reserve(first.size() + (mib - 1) * again.size() + last.size());
  for (uint64_t i = 1; i < mib; ++i) out += again;
  auto put = [&](size_t at, uint32_t value, bool big_endian) {
    for (int k = 0; k < 4; ++k) {
      last[at + k] = static_cast<char>((value >> (big_endian ? 24 - 8 * k : 8 * k)) & 0xFF);
    }
  };
  const Bytef* data = reinterpret_cast<const Bytef*>(zeros.data());
  if (gzip) {
    const uLong mib_crc = crc32(0, data, kMiB);
    uLong crc = 0;
    for (uint64_t i = 0; i < mib; ++i) crc = crc32_combine(crc, mib_crc, kMiB);
    put(last.size() - 8, static_cast<uint32_t>(crc), false);
    put(last.size() - 4, static_cast<uint32_t>(mib * kMiB), false);  // modulo 2^32
  } else {
    const uLong mib_adler = adler32(1, data, kMiB);
    uLong adler = 1;
    for (uint64_t i = 0; i < mib; ++i) adler = adler32_combine(adler, mib_adler, kMiB);
    put(last.size() - 4, static_cast<uint32_t>(adler), true);
  }
  return out + last;
}

// brotli: a flush ends a meta-block, and once the encoder has settled every
// MiB of zeros gives the same one; the stream has no checksum.
std::string BrotliZeros(uint64_t mib) {
  BrotliEncoderState* s = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, 5);
  const std::string zeros(kMiB, '\0');
  auto step = [&](bool with_input, BrotliEncoderOperation op) {
    size_t in_left = with_input ? zeros.size() : 0;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(zeros.data());
    std::string out;
    do {
      uint8_t buf[1 << 16];
      size_t out_left = sizeof buf;
      uint8_t* next = buf;
      EXPECT_TRUE(BrotliEncoderCompressStream(s, op, &in_left, &in, &out_left, &next, nullptr));
      out.append(reinterpret_cast<char*>(buf), sizeof buf - out_left);
    } while (in_left > 0 || BrotliEncoderHasMoreOutput(s) ||
             (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(s)));
    return out;
  };
  std::string out = step(true, BROTLI_OPERATION_FLUSH);
  out += step(true, BROTLI_OPERATION_FLUSH);
  const std::string again = step(true, BROTLI_OPERATION_FLUSH);
  EXPECT_EQ(step(true, BROTLI_OPERATION_FLUSH), again);
  const std::string last = step(false, BROTLI_OPERATION_FINISH);
  BrotliEncoderDestroyInstance(s);
  for (uint64_t i = 2; i < mib; ++i) out += again;
  return out + last;
}

// zstd, written by hand: a frame of RLE blocks, each 128 KiB of one byte in
// four bytes.
std::string ZstdZeros(uint64_t mib) {
  // Magic number; a descriptor without content size, checksum or
  // dictionary; a window of 2^17 bytes (exponent 7, mantissa 0).
  std::string out("\x28\xB5\x2F\xFD\x00\x38", 6);
  constexpr uint32_t kBlock = 128 * 1024;
  const uint64_t blocks = mib * (kMiB / kBlock);
  out.reserve(out.size() + blocks * 4);
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint32_t head = (kBlock << 3) | (1u << 1) | (i + 1 == blocks ? 1u : 0u);  // RLE
    out += static_cast<char>(head & 0xFF);
    out += static_cast<char>((head >> 8) & 0xFF);
    out += static_cast<char>((head >> 16) & 0xFF);
    out += '\0';  // the byte repeated
  }
  return out;
}

}  // namespace

std::string ZerosBomb(std::string_view encoding, uint64_t mib) {
  if (encoding == "gzip") return ZlibZeros(true, mib);
  if (encoding == "deflate") return ZlibZeros(false, mib);
  if (encoding == "br") return BrotliZeros(mib);
  if (encoding == "zstd") return ZstdZeros(mib);
  ADD_FAILURE() << "no bomb for " << encoding;
  return std::string();
}

std::string SlowBomb(std::string_view encoding) {
  return ZerosBomb(encoding, encoding == "zstd" ? 1024 * 1024 : 64 * 1024);
}

}  // namespace qf::test
