// Byte comparisons for short texts, inline.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace qf {

// Whether a and b hold the same bytes; compares eight bytes at a time.
inline bool SameBytes(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  uint64_t u, v;
  if (n >= 8) {
    for (; n > 8; n -= 8, x += 8, y += 8) {
      std::memcpy(&u, x, 8);
      std::memcpy(&v, y, 8);
      if (u != v) return false;
    }
    // The last eight bytes, overlapping what was compared.
    std::memcpy(&u, x + n - 8, 8);
    std::memcpy(&v, y + n - 8, 8);
    return u == v;
  }
  if (n >= 4) {
    uint32_t p, q, r, s;
    std::memcpy(&p, x, 4);
    std::memcpy(&q, y, 4);
    std::memcpy(&r, x + n - 4, 4);
    std::memcpy(&s, y + n - 4, 4);
    return p == q && r == s;
  }
  if (n == 0) return true;
  return x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1];
}

}  // namespace qf
