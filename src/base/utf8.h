// Strict UTF-8 decoding and encoding, shared by the JSON reader and writer,
// the table output and the command-line framework's quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/sse2.h"

namespace qf {

// Length (1 to 4) of the well-formed UTF-8 character at p, or 0 when the
// byte at p does not start one (overlong forms, surrogates, values above
// U+10FFFF and truncated sequences are not well-formed). Stores the code
// point in *cp when cp is not null. Requires p < end.
inline size_t DecodeUtf8(const unsigned char* p, const unsigned char* end, uint32_t* cp) {
  unsigned char c = p[0];
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  size_t avail = static_cast<size_t>(end - p);
  if (c < 0xC2 || c > 0xF4) return 0;
  if (c < 0xE0) {
    if (avail < 2 || (p[1] & 0xC0) != 0x80) return 0;
    if (cp) *cp = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    return 2;
  }
  if (c < 0xF0) {
    if (avail < 3) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80) return 0;
    if (cp) *cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return 3;
  }
  if (avail < 4) return 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
  if (cp) {
    *cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
  return 4;
}

inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether text is all ASCII; eight bytes at a time, stopping at the first
// word that is not.
inline bool IsAscii(std::string_view text) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t w;
  if (n >= 8) {
    for (; n > 8; n -= 8, p += 8) {
      std::memcpy(&w, p, 8);
      if (w & kHigh) return false;
    }
    std::memcpy(&w, p + n - 8, 8);  // the last eight, overlapping
    return (w & kHigh) == 0;
  }
  unsigned char any = 0;
  for (; n > 0; --n, ++p) any |= static_cast<unsigned char>(*p);
  return (any & 0x80) == 0;
}

// Whether text is well-formed UTF-8 throughout.
inline bool IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    size_t len = DecodeUtf8(p, end, nullptr);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

// Code points in text, each byte outside a well-formed character counting one.
inline size_t CountCodePoints(std::string_view text) {
  if (IsAscii(text)) return text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  size_t n = 0;
  while (p < end) {
    // Runs of ASCII count one a byte, eight bytes at a time.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
      n += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
    } else {
      size_t len = DecodeUtf8(p, end, nullptr);
      p += len ? len : 1;
    }
    ++n;
  }
  return n;
}

namespace internal {
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
// High bit set in each byte of w equal to c (and possibly in bytes above it).
inline uint64_t BytesEqual(uint64_t w, unsigned char c) {
  uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}
}  // namespace internal

// Number of bytes from p on that a JSON string holds as they are: ASCII from
// the space up, except the quotation mark and the backslash, and with
// `html` also except <, > and &. Scans sixteen bytes at a time with SSE2
// (when sse2 is set and the machine has it), else eight.
template <bool sse2 = QF_SSE2 != 0>
__attribute__((always_inline)) inline size_t PlainRun(const unsigned char* p,
                                                      const unsigned char* end, bool html) {
  using namespace internal;
  const unsigned char* start = p;
#if QF_SSE2
  if constexpr (sse2) {
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                  space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed comparison: bytes from 0x80 up count as negative, so one test
      // finds both the controls and the non-ASCII bytes.
      __m128i bad =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                       _mm_cmplt_epi8(x, space));
      if (html) {
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')),
                                             _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('>')),
                                                          _mm_cmpeq_epi8(x, _mm_set1_epi8('&')))));
      }
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
      if (mask != 0)
        return static_cast<size_t>(p - start) + static_cast<size_t>(__builtin_ctz(mask));
      p += 16;
    }
  }
#endif
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t bad = (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | BytesEqual(w, '"') |
                   BytesEqual(w, '\\');
    if (html) bad |= BytesEqual(w, '<') | BytesEqual(w, '>') | BytesEqual(w, '&');
    if (bad) break;
    p += 8;
  }
  for (; p < end; ++p) {
    unsigned char c = *p;
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    if (html && (c == '<' || c == '>' || c == '&')) break;
  }
  return static_cast<size_t>(p - start);
}

}  // namespace qf
