/*
 * Converts option text to booleans and signed 64-bit integers. Both integer conversions go through
 * ParseSigned, which takes off the sign, has ParseMagnitude read the digits as an unsigned number,
 * and then applies the signed range. Base 0 lets a prefix choose the base and permits underscores;
 * base 10 does neither. The full text travels along with the shortened view so that errors quote
 * what was typed.
 */
#include "cli/values.h"
#include "base/ascii.h"

#include <string>

#include "base/quote.h"

namespace qf::cli {

namespace {

Error SyntaxError(const char* fn, std::string_view text) {
  return Error(std::string(fn) + ": parsing " + Quote(text) + ": invalid syntax");
}

Error RangeError(const char* fn, std::string_view text) {
  return Error(std::string(fn) + ": parsing " + Quote(text) + ": value out of range");
}

// Underscores may only stand between digits, or between a base prefix and a
// digit. `s` may carry a sign.
bool UnderscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (ascii::ToLower(s[1]) == 'b' || ascii::ToLower(s[1]) == 'o' || ascii::ToLower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so "0x_1" passes while "_1" fails.
    saw = '0';
    hex = ascii::ToLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && ascii::ToLower(c) >= 'a' && ascii::ToLower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Magnitude of an unsigned number in `base` (0: chosen by prefix), at most
// `max`. Reports errors with `fn` and the whole text `whole`.
Result<uint64_t> ParseMagnitude(std::string_view s, int base, uint64_t max, const char* fn,
                                std::string_view whole) {
  // Reached for a lone sign, which ParseSigned strips before calling.
  if (s.empty()) return SyntaxError(fn, whole);
  const bool base0 = base == 0;
  std::string_view digits = s;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      // A prefix needs something after it: "0x" alone falls to the octal case, where x is no
      // digit. A plain "0" ends there too, with no digits left and n staying 0.
      if (s.size() >= 3 && ascii::ToLower(s[1]) == 'b') {
        base = 2, digits.remove_prefix(2);
      } else if (s.size() >= 3 && ascii::ToLower(s[1]) == 'o') {
        base = 8, digits.remove_prefix(2);
      } else if (s.size() >= 3 && ascii::ToLower(s[1]) == 'x') {
        base = 16, digits.remove_prefix(2);
      } else {
        base = 8, digits.remove_prefix(1);
      }
    }
  }
  const auto ubase = static_cast<uint64_t>(base);
  // The smallest n whose product with the base overflows: for base 10 it is 1844674407370955162,
  // and ten times that exceeds UINT64_MAX.
  const uint64_t cutoff = UINT64_MAX / ubase + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : digits) {
    uint64_t d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (ascii::ToLower(c) >= 'a' && ascii::ToLower(c) <= 'z') {
      d = static_cast<uint64_t>(ascii::ToLower(c) - 'a' + 10);
    } else {
      return SyntaxError(fn, whole);
    }
    if (d >= ubase) return SyntaxError(fn, whole);
    if (n >= cutoff) return RangeError(fn, whole);
    n *= ubase;
    uint64_t n1 = n + d;
    // The addition can wrap too: 18446744073709551610 + 6 gives 0, which is below n.
    if (n1 < n || n1 > max) return RangeError(fn, whole);
    n = n1;
  }
  // Needs the whole text, since digits has lost the prefix that may stand before an underscore.
  if (underscores && !UnderscoresOK(whole)) return SyntaxError(fn, whole);
  return n;
}

Result<int64_t> ParseSigned(std::string_view text, int base, const char* fn) {
  if (text.empty()) return SyntaxError(fn, text);
  std::string_view s = text;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  auto un = ParseMagnitude(s, base, UINT64_MAX, fn, text);
  if (!un) return std::move(un).error();
  // The negative side reaches one further: 9223372036854775808 is out of range on its own but
  // valid after a minus sign.
  if (!neg && *un >= kLimit) return RangeError(fn, text);
  if (neg && *un > kLimit) return RangeError(fn, text);
  if (neg) return static_cast<int64_t>(~*un + 1);  // two's complement; -2^63 included
  return static_cast<int64_t>(*un);
}

}  // namespace

Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return SyntaxError("ParseBool", text);
}

Result<int64_t> ParseInt64(std::string_view text) {
  return ParseSigned(text, 0, "ParseInt");
}

// With the base fixed at 10, "010" is 10 and the x in "0x10" is a syntax error.
Result<int64_t> ParseDecimal(std::string_view text) {
  return ParseSigned(text, 10, "Atoi");
}

}  // namespace qf::cli
