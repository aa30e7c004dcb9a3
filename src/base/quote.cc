#include "base/quote.h"

#include <cstdint>

#include "base/controls.h"
#include "base/utf8.h"

namespace qf {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 character at the start of `s` (not empty). Overlong
// forms, surrogates and values above U+10FFFF are invalid: the result is
// kInvalid, width 1.
char32_t DecodeRune(std::string_view s, size_t* width) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  uint32_t cp = 0;
  const size_t len = DecodeUtf8(p, p + s.size(), &cp);
  *width = len != 0 ? len : 1;
  return len != 0 ? static_cast<char32_t>(cp) : kInvalid;
}

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII
// space. Without the full character tables, everything outside ASCII counts
// as printable except the C1 controls, the other space separators, the
// format characters, private-use characters and the noncharacters.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r <= 0xA0 || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) return false;
  if ((r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x180E) {
    return false;
  }
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFDD0 && r <= 0xFDEF)) return false;
  if ((r >= 0xFFF9 && r <= 0xFFFB) || (r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xE0000) return false;  // tags, variation selectors supplement, private use
  return true;
}

void AppendEscaped(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendUtf8(out, r);
    return;
  }
  if (std::string_view e = ShortEscape(r); !e.empty()) {
    out += e;
    return;
  }
  if (r == '\a' || r == '\v') {
    out += '\\';
    out += r == '\a' ? 'a' : 'v';
    return;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    out += kHex[(r >> 4) & 0xF];
    out += kHex[r & 0xF];
  } else if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += kHex[(r >> s) & 0xF];
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += kHex[(r >> s) & 0xF];
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    size_t width;
    char32_t r = DecodeRune(text, &width);
    if (r == kInvalid) {
      auto b = static_cast<unsigned char>(text[0]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      AppendEscaped(out, r, '"');
    }
    text.remove_prefix(width);
  }
  out += '"';
  return out;
}

std::string QuoteByte(unsigned char byte) {
  std::string out = "'";
  AppendEscaped(out, byte, '\'');
  out += '\'';
  return out;
}

bool CanBackquote(std::string_view text) {
  while (!text.empty()) {
    size_t width;
    char32_t r = DecodeRune(text, &width);
    text.remove_prefix(width);
    if (r == kInvalid || r == 0xFEFF) return false;
    if (width > 1) continue;
    if ((r < 0x20 && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

std::string QuoteWordList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    if (CanBackquote(words[i])) {
      out += '`';
      out += words[i];
      out += '`';
    } else {
      out += Quote(words[i]);
    }
  }
  out += ']';
  return out;
}

}  // namespace qf
