// The JSON writer: string escapes, number forms, the compact form of a
// parsed document and the indented layout.

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/document.h"
#include "json/json.h"
#include "json/utf8.h"

namespace qf::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that a string holds unchanged: printable ASCII except the quotation
// mark, the backslash and <, > and &; DEL too.
struct SafeTable {
  bool safe[128];
  constexpr SafeTable() : safe() {
    for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
    safe[static_cast<int>('"')] = safe[static_cast<int>('\\')] = false;
    safe[static_cast<int>('<')] = safe[static_cast<int>('>')] = safe[static_cast<int>('&')] = false;
  }
};
constexpr SafeTable kSafe;

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  out += '"';
  const unsigned char* run = p;  // start of bytes not yet copied
  auto flush = [&](const unsigned char* upto) {
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(upto - run));
  };
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      if (kSafe.safe[c]) {
        ++p;
        continue;
      }
      flush(p);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      run = ++p;
      continue;
    }
    uint32_t cp = 0;
    size_t len = DecodeUtf8(p, end, &cp);
    if (len == 0) {
      flush(p);
      out += "\\ufffd";
      run = ++p;
    } else if (cp == 0x2028 || cp == 0x2029) {
      flush(p);
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      p += len;
      run = p;
    } else {
      p += len;
    }
  }
  flush(p);
  out += '"';
}

namespace {

// Shortest round-trip digits and the power of ten of the first digit.
struct Digits {
  char d[32];
  int n = 0;
  int exp = 0;
  bool neg = false;
};

Digits ShortestDigits(double v) {
  Digits r;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    r.neg = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') r.d[r.n++] = *p;
  }
  // p at 'e'
  ++p;
  bool eneg = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  r.exp = eneg ? -e : e;
  return r;
}

void AppendPlain(std::string& out, const Digits& g) {
  if (g.neg) out += '-';
  if (g.exp >= 0) {
    if (g.n <= g.exp + 1) {
      out.append(g.d, g.n);
      out.append(static_cast<size_t>(g.exp + 1 - g.n), '0');
    } else {
      out.append(g.d, static_cast<size_t>(g.exp + 1));
      out += '.';
      out.append(g.d + g.exp + 1, static_cast<size_t>(g.n - g.exp - 1));
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-g.exp - 1), '0');
    out.append(g.d, g.n);
  }
}

void AppendExponent(std::string& out, const Digits& g, int min_exp_digits) {
  if (g.neg) out += '-';
  out += g.d[0];
  if (g.n > 1) {
    out += '.';
    out.append(g.d + 1, static_cast<size_t>(g.n - 1));
  }
  out += 'e';
  out += g.exp < 0 ? '-' : '+';
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, g.exp < 0 ? -g.exp : g.exp);
  for (int k = static_cast<int>(res.ptr - buf); k < min_exp_digits; ++k) out += '0';
  out.append(buf, res.ptr);
}

}  // namespace

void AppendNumber(std::string& out, double v) {
  double a = std::fabs(v);
  if (a == 0) {
    out += std::signbit(v) ? "-0" : "0";
    return;
  }
  Digits g = ShortestDigits(v);
  if (a < 1e-6 || a >= 1e21) {
    AppendExponent(out, g, 1);
  } else {
    AppendPlain(out, g);
  }
}

// The table cells' number form: exponent notation when the first digit's
// power of ten is below -4 or 6 and more, with at least two exponent digits.
void AppendCellNumber(std::string& out, double v) {
  if (v == 0) {
    out += std::signbit(v) ? "-0" : "0";
    return;
  }
  Digits g = ShortestDigits(v);
  if (g.exp < -4 || g.exp >= 6) {
    AppendExponent(out, g, 2);
  } else {
    AppendPlain(out, g);
  }
}

void AppendInteger(std::string& out, int64_t i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

void EncodeNode(const Document& doc, uint32_t i, std::string& out) {
  // Frames of the open arrays and objects: the container node and how many
  // of its elements or members are written.
  struct Frame {
    uint32_t node;
    uint32_t done;
    uint32_t next;  // arrays: node of the next element
  };
  std::vector<Frame> stack;
  uint32_t cur = i;
  for (;;) {
    const Node& n = doc.nodes[cur];
    switch (n.type) {
      case NodeType::kNull:
        out += "null";
        break;
      case NodeType::kFalse:
        out += "false";
        break;
      case NodeType::kTrue:
        out += "true";
        break;
      case NodeType::kNumber:
        AppendNumber(out, n.number);
        break;
      case NodeType::kString:
        AppendString(out, doc.str(cur));
        break;
      case NodeType::kArray:
        out += '[';
        stack.push_back(Frame{cur, 0, cur + 1});
        break;
      case NodeType::kObject:
        out += '{';
        stack.push_back(Frame{cur, 0, 0});
        break;
    }
    // Find the next value to write, closing finished containers.
    for (;;) {
      if (stack.empty()) return;
      Frame& f = stack.back();
      const Node& c = doc.nodes[f.node];
      if (f.done == c.count) {
        out += c.type == NodeType::kArray ? ']' : '}';
        stack.pop_back();
        continue;
      }
      if (f.done > 0) out += ',';
      if (c.type == NodeType::kArray) {
        cur = f.next;
        f.next = doc.next(cur);
      } else {
        uint32_t key = doc.member_key(f.node, f.done);
        AppendString(out, doc.str(key));
        out += ':';
        cur = key + 1;
      }
      ++f.done;
      break;
    }
  }
}

void Indenter::Newline(std::string& out) const {
  out += '\n';
  out += prefix_;
  for (size_t k = 0; k < depth_; ++k) out += indent_;
}

void Indenter::Feed(std::string_view chunk, std::string& out) {
  out.reserve(out.size() + chunk.size() + chunk.size() / 2);
  const char* p = chunk.data();
  const char* end = p + chunk.size();
  while (p < end) {
    if (in_string_) {
      // Copy up to the closing quote in one go.
      const char* q = p;
      while (q < end) {
        char c = *q;
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          in_string_ = false;
          ++q;
          break;
        }
        ++q;
      }
      out.append(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    char c = *p++;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (need_indent_ && c != '}' && c != ']') {
      need_indent_ = false;
      ++depth_;
      Newline(out);
    }
    switch (c) {
      case '"':
        in_string_ = true;
        out += c;
        break;
      case '{':
      case '[':
        need_indent_ = true;
        out += c;
        break;
      case ',':
        out += c;
        Newline(out);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (need_indent_) {
          need_indent_ = false;  // empty: nothing between the brackets
        } else {
          --depth_;
          Newline(out);
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
}

std::string Indent(std::string_view json, std::string_view prefix, std::string_view indent) {
  std::string out;
  Indenter ind(prefix, indent);
  ind.Feed(json, out);
  return out;
}

}  // namespace qf::json
