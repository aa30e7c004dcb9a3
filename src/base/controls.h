// Control characters in text that came from outside (table cells, a
// service's error answer): U+0000 to U+001F, U+007F and U+0080 to U+009F.
// Written to a terminal they move the cursor, clear the screen, retitle the
// window or forge lines, so the table form and the terminal show them as the
// JSON writer's escapes instead: "\n", "\t", "\r", "\b", "\f" and "\u00"
// with two lower-case hexadecimal digits for the rest ("\u001b", "\u007f",
// "\u009b"). Nothing else is changed: backslashes and quotation marks stay as
// they are, and bytes outside well-formed UTF-8 are left alone (U+0080 to
// U+009F are the two-byte characters C2 80 to C2 9F).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/sse2.h"
#include "base/utf8.h"

namespace qf {

// Whether text is all printable ASCII (0x20 to 0x7E): then it holds no
// control character and counts one code point a byte. Sixteen bytes at a
// time where SSE2 is available, else eight; shorter text byte by byte
// without branches.
inline bool IsPrintableAscii(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  using namespace internal;
  if (n < 8) {
    unsigned bad = 0;
    for (size_t i = 0; i < n; ++i) bad |= static_cast<unsigned>(p[i] - 0x20u) >= 0x5Fu;
    return bad == 0;
  }
  const auto* end = p + n;
#if QF_SSE2
  if (n >= 16) {
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    for (;;) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed comparison: bytes from 0x80 up count as negative, so one test
      // finds both the controls and the non-ASCII bytes.
      __m128i bad = _mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, del));
      if (_mm_movemask_epi8(bad) != 0) return false;
      p += 16;
      if (end - p >= 16) continue;
      if (p == end) return true;
      p = end - 16;  // the last sixteen, overlapping
    }
  }
#endif
  auto bad = [](const unsigned char* q) {
    uint64_t w;
    std::memcpy(&w, q, 8);
    return (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | BytesEqual(w, 0x7F);
  };
  for (; end - p > 8; p += 8) {
    if (bad(p)) return false;
  }
  return bad(end - 8) == 0;  // the last eight, overlapping
}

namespace internal {

// Whether the byte at q (q < end) starts a control character.
inline bool ControlAt(const unsigned char* q, const unsigned char* end) {
  return *q < 0x20 || *q == 0x7F || (*q == 0xC2 && end - q >= 2 && q[1] >= 0x80 && q[1] <= 0x9F);
}

// High bit set in each byte of w that may start a control character (below
// 0x20, 0x7F, or 0xC2, which starts U+0080 to U+00BF); some bytes right
// above a real one may be marked too, never when there is none.
inline uint64_t ControlCandidates(uint64_t w) {
  return ((w - kOnes * 0x20) & ~w & kHighs) | BytesEqual(w, 0x7F) | BytesEqual(w, 0xC2);
}

}  // namespace internal

// Whether text holds a control character. Only bytes below 0x20, 0x7F and
// 0xC2 need a closer look, so other non-ASCII text is passed over as fast as
// ASCII.
inline bool HasControlCharacter(std::string_view text) {
  using namespace internal;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const size_t n = text.size();
  if (n < 8) {
    for (; p < end; ++p) {
      if (ControlAt(p, end)) return true;
    }
    return false;
  }
#if QF_SSE2
  if (n >= 16) {
    const __m128i low = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F),
                  c2 = _mm_set1_epi8(static_cast<char>(0xC2));
    for (;;) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, low), x),
                                 _mm_or_si128(_mm_cmpeq_epi8(x, del), _mm_cmpeq_epi8(x, c2)));
      for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0;
           mask &= mask - 1) {
        if (ControlAt(p + __builtin_ctz(mask), end)) return true;
      }
      p += 16;
      if (end - p >= 16) continue;
      if (p == end) return false;
      p = end - 16;  // the last sixteen, overlapping
    }
  }
#endif
  // Eight bytes at a time, the last eight overlapping; a word with a
  // candidate is looked at byte by byte.
  for (;;) {
    const unsigned char* q = end - p > 8 ? p : end - 8;
    uint64_t w;
    std::memcpy(&w, q, 8);
    if (ControlCandidates(w) != 0) {
      for (size_t i = 0; i < 8; ++i) {
        if (ControlAt(q + i, end)) return true;
      }
    }
    if (q == end - 8) return false;
    p += 8;
  }
}

// Whether text holds U+007F or a character from U+0080 to U+009F (C2 80 to
// C2 9F): the control characters a JSON text can hold unescaped in its
// strings (those below U+0020 it cannot, and it may hold them outside
// strings, as white space). One pass over a whole response body: sixty-four
// bytes a step where SSE2 is available, else eight.
inline bool HasRawControl(std::string_view text) {
  using namespace internal;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  // A control that is not below U+0020.
  auto at = [end](const unsigned char* q) { return *q >= 0x20 && ControlAt(q, end); };
#if QF_SSE2
  const __m128i del = _mm_set1_epi8(0x7F), c2 = _mm_set1_epi8(static_cast<char>(0xC2));
  auto hits = [&](const unsigned char* q) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    return _mm_or_si128(_mm_cmpeq_epi8(x, del), _mm_cmpeq_epi8(x, c2));
  };
  for (; end - p >= 64; p += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(hits(p), hits(p + 16)), _mm_or_si128(hits(p + 32), hits(p + 48)));
    if (_mm_movemask_epi8(any) == 0) continue;
    for (size_t i = 0; i < 64; ++i) {
      if (at(p + i)) return true;
    }
  }
#endif
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if ((BytesEqual(w, 0x7F) | BytesEqual(w, 0xC2)) == 0) continue;
    for (size_t i = 0; i < 8; ++i) {
      if (at(p + i)) return true;
    }
  }
  for (; p < end; ++p) {
    if (at(p)) return true;
  }
  return false;
}

// The two-character escape of a control character that has one both in JSON
// and in the quoting of messages (\b \f \n \r \t); empty for the others.
constexpr std::string_view ShortEscape(char32_t c) {
  switch (c) {
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

// Appends text to out with every control character written as its escape.
inline void AppendEscapedControls(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (IsPrintableAscii(text) || !HasControlCharacter(text)) {
    out.append(text);
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;  // start of the bytes not yet appended
  auto escape = [&out](unsigned char c) {
    if (std::string_view e = ShortEscape(c); !e.empty()) {
      out += e;
      return;
    }
    const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    out.append(u, sizeof u);
  };
  for (; p < end; ++p) {
    const unsigned char c = *p;
    size_t len = 0;
    if (c < 0x20 || c == 0x7F) {
      len = 1;
    } else if (c == 0xC2 && end - p >= 2 && p[1] >= 0x80 && p[1] <= 0x9F) {
      len = 2;
    } else {
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    escape(len == 1 ? c : p[1]);
    p += len - 1;
    run = p + 1;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
}

// text with every control character written as its escape.
inline std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  AppendEscapedControls(out, text);
  return out;
}

// The byte length of EscapeControls(text).
inline size_t EscapedControlsSize(std::string_view text) {
  if (IsPrintableAscii(text) || !HasControlCharacter(text)) return text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  size_t n = text.size();
  for (; p < end; ++p) {
    const unsigned char c = *p;
    if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      n += 1;  // two bytes for one
    } else if (c < 0x20 || c == 0x7F) {
      n += 5;  // six for one
    } else if (c == 0xC2 && end - p >= 2 && p[1] >= 0x80 && p[1] <= 0x9F) {
      n += 4;  // six for two
      ++p;
    }
  }
  return n;
}

// Text for a terminal. Besides the control characters, a terminal (or the
// text layout of the window around it) obeys the bidirectional formatting
// characters U+202A to U+202E (E2 80 AA to E2 80 AE) and U+2066 to U+2069
// (E2 81 A6 to E2 81 A9): an override or an isolate reorders the text after
// it, so that what is shown is not what is there. Text that came from
// outside (a response body, the configuration file, the environment) is
// written to a terminal with all of these as the JSON writer's escapes:
// "\u001b", "\r", "\u009b", "\u202e". With keep_lines, a line feed and a
// tab stay as they are (a body the server indented stays readable, and the
// program's own lines end); without it they are escaped too ("\n", "\t"),
// for a value that is shown on one line. Zero-width characters such as
// U+200B are not controls and stay: they change no state and reorder
// nothing. Bytes outside well-formed UTF-8 are left alone, as above.

// The length of the control or bidirectional formatting character at q
// (q < end) that TerminalText escapes: 1, 2 or 3 bytes; 0 for none.
inline size_t TerminalEscapeAt(const unsigned char* q, const unsigned char* end, bool keep_lines) {
  const unsigned char c = *q;
  if (c >= 0x20 && c < 0x7F) return 0;
  if (c < 0x20) return keep_lines && (c == '\n' || c == '\t') ? 0 : 1;
  if (c == 0x7F) return 1;
  if (c == 0xC2) return end - q >= 2 && q[1] >= 0x80 && q[1] <= 0x9F ? 2 : 0;
  if (c == 0xE2 && end - q >= 3) {
    if (q[1] == 0x80 && q[2] >= 0xAA && q[2] <= 0xAE) return 3;
    if (q[1] == 0x81 && q[2] >= 0xA6 && q[2] <= 0xA9) return 3;
  }
  return 0;
}

// Whether TerminalText would change text.
inline bool NeedsTerminalEscapes(std::string_view text, bool keep_lines) {
  if (IsPrintableAscii(text)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  for (; p < end; ++p) {
    if (TerminalEscapeAt(p, end, keep_lines) != 0) return true;
  }
  return false;
}

// Appends text to out as a terminal should get it (see above).
inline void AppendTerminalText(std::string& out, std::string_view text, bool keep_lines) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (IsPrintableAscii(text)) {
    out.append(text);
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;  // start of the bytes not yet appended
  while (p < end) {
    const size_t len = TerminalEscapeAt(p, end, keep_lines);
    if (len == 0) {
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    // The code point: one byte, C2 xx, or E2 8x xx.
    const unsigned cp = len == 1   ? p[0]
                        : len == 2 ? p[1]
                                   : 0x2000u | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    if (std::string_view e = ShortEscape(cp); !e.empty()) {
      out += e;
    } else {
      const char u[] = {
          '\\', 'u', kHex[cp >> 12], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15], kHex[cp & 15]};
      out.append(u, sizeof u);
    }
    p += len;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
}

// Whether text holds a bidirectional formatting character (E2 80 AA to
// E2 80 AE, E2 81 A6 to E2 81 A9).
inline bool HasBidiControl(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (end - p >= 3) {
    const void* hit = std::memchr(p, 0xE2, static_cast<size_t>(end - p - 2));
    if (hit == nullptr) return false;
    p = static_cast<const unsigned char*>(hit);
    if (TerminalEscapeAt(p, end, true) == 3) return true;
    ++p;
  }
  return false;
}

// The byte length of TerminalText(text, keep_lines).
inline size_t TerminalTextSize(std::string_view text, bool keep_lines) {
  if (IsPrintableAscii(text)) return text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  size_t n = text.size();
  while (p < end) {
    const size_t len = TerminalEscapeAt(p, end, keep_lines);
    if (len == 0) {
      ++p;
      continue;
    }
    if (len == 1) {
      const unsigned char c = *p;
      n += c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' ? 1 : 5;
    } else {
      n += 6 - len;
    }
    p += len;
  }
  return n;
}

// text as AppendTerminalText writes it.
inline std::string TerminalText(std::string_view text, bool keep_lines) {
  std::string out;
  out.reserve(text.size() + 16);
  AppendTerminalText(out, text, keep_lines);
  return out;
}

}  // namespace qf
