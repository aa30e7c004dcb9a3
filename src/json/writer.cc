// The JSON writer: string escapes, number forms, the compact form of a
// parsed document and the indented layout.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/sse2.h"
#include "base/utf8.h"
#include "json/document.h"
#include "json/in_two.h"
#include "json/json.h"
#include "json/pow10.h"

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

// Appends to a std::string through a raw pointer: room is made in steps
// (the string is resized ahead and cut back to what was written by Sync),
// so the hot loops write bytes without a size check per byte.
class OutBuf {
 public:
  // Room is made `step` bytes at a time, or with step 0 by half the size
  // written so far, at most 16 KiB (the capacity itself still doubles).
  OutBuf(std::string& s, size_t step) : s_(s), step_(step) { Reset(); }
  // Writes from the start of s, its bytes serving as room.
  struct Overwrite {};
  OutBuf(std::string& s, size_t step, Overwrite) : s_(s), step_(step) {
    p_ = s_.data();
    lim_ = p_ + s_.size();
  }
  OutBuf(const OutBuf&) = delete;
  OutBuf& operator=(const OutBuf&) = delete;

  // Room for n more bytes at ptr().
  void Ensure(size_t n) {
    if (static_cast<size_t>(lim_ - p_) < n) Grow(n);
  }
  char*& ptr() { return p_; }
  void Put(char c) {
    Ensure(1);
    *p_++ = c;
  }
  void Put(const char* data, size_t n) {
    Ensure(n);
    std::memcpy(p_, data, n);
    p_ += n;
  }
  size_t size() const { return static_cast<size_t>(p_ - s_.data()); }
  // Cuts the string back to the bytes written.
  void Sync() { s_.resize(size()); }
  // Hands the bytes written to `chunks` and starts again at the beginning of
  // the string, whose room stays.
  void Drain(ChunkSink& chunks) {
    chunks.Take(std::string_view(s_.data(), size()));
    p_ = s_.data();
  }
  // Picks up the string again after someone else changed it.
  void Reset() {
    p_ = s_.data() + s_.size();
    lim_ = p_;
  }

 private:
  void Grow(size_t n) {
    size_t used = size();
    // Few bytes are zero-filled beyond what gets written.
    size_t step = step_ != 0 ? step_ : std::min<size_t>(used / 2 + 64, size_t{1} << 14);
    step = std::max(n, step);
    s_.resize(used + step);
    p_ = s_.data() + used;
    lim_ = s_.data() + s_.size();
  }

  std::string& s_;
  size_t step_;
  char* p_;
  char* lim_;
};

// Writes the escape of ASCII byte c (the quotation mark, the backslash, a
// control character, <, > or &) at o, which has room for six bytes; returns
// its end.
char* WriteEscape(char* o, unsigned char c) {
  *o++ = '\\';
  switch (c) {
    case '"':
      *o++ = '"';
      break;
    case '\\':
      *o++ = '\\';
      break;
    case '\b':
      *o++ = 'b';
      break;
    case '\f':
      *o++ = 'f';
      break;
    case '\n':
      *o++ = 'n';
      break;
    case '\r':
      *o++ = 'r';
      break;
    case '\t':
      *o++ = 't';
      break;
    default:
      std::memcpy(o, "u00", 3);
      o[3] = kHex[c >> 4];
      o[4] = kHex[c & 15];
      o += 5;
  }
  return o;
}

// Writes the JSON string form of [p, end).
void WriteString(OutBuf& out, const unsigned char* p, const unsigned char* end) {
  out.Ensure(2);
  *out.ptr()++ = '"';
  while (p < end) {
    size_t run = PlainRun(p, end, true);
    if (run > 0) {
      out.Put(reinterpret_cast<const char*>(p), run);
      p += run;
      if (p == end) break;
    }
    out.Ensure(12);
    char*& o = out.ptr();
    unsigned char c = *p;
    if (c < 0x80) {
      if (kSafe.safe[c]) {  // DEL
        *o++ = static_cast<char>(c);
        ++p;
        continue;
      }
      o = WriteEscape(o, c);
      ++p;
      continue;
    }
    uint32_t cp = 0;
    size_t len = DecodeUtf8(p, end, &cp);
    if (len == 0) {
      std::memcpy(o, "\\ufffd", 6);
      o += 6;
      ++p;
    } else if (cp == 0x2028 || cp == 0x2029) {
      std::memcpy(o, cp == 0x2028 ? "\\u2028" : "\\u2029", 6);
      o += 6;
      p += len;
    } else {
      std::memcpy(o, p, len);
      o += len;
      p += len;
    }
  }
  out.Put('"');
}

// Number of bytes from p on that WriteValidString copies as they are: as
// PlainRun with html, but text known to be valid UTF-8 needs a look only at
// the lead byte 0xE2 of U+2028 and U+2029 among the bytes from 0x80 up.
size_t ValidPlainRun(const unsigned char* p, const unsigned char* end) {
  using namespace internal;
  const unsigned char* start = p;
#if QF_SSE2
  {
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                  control = _mm_set1_epi8(0x1F), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                  amp = _mm_set1_epi8('&'), e2 = _mm_set1_epi8(static_cast<char>(0xE2));
    while (end - p >= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i bad = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
          _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, control), control),  // below 0x20
                       _mm_cmpeq_epi8(x, e2)));
      bad = _mm_or_si128(bad,
                         _mm_or_si128(_mm_cmpeq_epi8(x, lt),
                                      _mm_or_si128(_mm_cmpeq_epi8(x, gt), _mm_cmpeq_epi8(x, amp))));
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
    uint64_t bad = ((w - kOnes * 0x20) & ~w & kHighs) | BytesEqual(w, '"') | BytesEqual(w, '\\') |
                   BytesEqual(w, '<') | BytesEqual(w, '>') | BytesEqual(w, '&') |
                   BytesEqual(w, 0xE2);
    if (bad) break;
    p += 8;
  }
  for (; p < end; ++p) {
    unsigned char c = *p;
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == 0xE2) break;
  }
  return static_cast<size_t>(p - start);
}

// WriteString for text known to be valid UTF-8 (every string of a parsed
// document): the same bytes out, with fewer stops on the way.
void WriteValidString(OutBuf& out, const unsigned char* p, const unsigned char* end) {
  out.Ensure(2);
  *out.ptr()++ = '"';
  while (p < end) {
    size_t run = ValidPlainRun(p, end);
    if (run > 0) {
      out.Put(reinterpret_cast<const char*>(p), run);
      p += run;
      if (p == end) break;
    }
    out.Ensure(12);
    char*& o = out.ptr();
    const unsigned char c = *p;
    if (c == 0xE2) {
      if (end - p >= 3 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        std::memcpy(o, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        o += 6;
        p += 3;
      } else {
        *o++ = static_cast<char>(c);  // its continuation bytes follow as they are
        ++p;
      }
      continue;
    }
    o = WriteEscape(o, c);  // the other controls, <, > and &
    ++p;
  }
  out.Put('"');
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  // Plain text needs one step; escapes take more.
  OutBuf buf(out, s.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  WriteString(buf, p, p + s.size());
  buf.Sync();
}

namespace {

// Shortest round-trip digits and the power of ten of the first digit.
struct Digits {
  char d[32];
  int n = 0;
  int exp = 0;
  bool neg = false;
};

// The decimal of SmallDecimalDigits found in one step for most numbers: a
// scaled to fifteen significant digits and rounded, its trailing zeros taken
// off down to k = 0, and checked to read back as a. A double that some
// decimal of at most 15 digits reads as is within a quarter of an integer
// at that scale, so the rounding finds that decimal; the check catches a
// power of ten misjudged near a boundary and every other double, which the
// search below then takes.
bool FifteenDigitDecimal(double a, uint64_t& m, int& k) {
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int e2 = static_cast<int>((bits >> 52) & 0x7FF) - 1023;  // a is normal here
  // floor(e2 * log10(2)): the power of ten of a's first digit, or one less.
  int e10 = (e2 * 78913) >> 18;
  const int next = e10 + 1;
  if (next >= 0 ? a >= kPow10[next] : a * kPow10[-next] >= 1) e10 = next;
  k = 14 - e10;
  if (k < 0 || k > 22) return false;
  const double x = a * kPow10[k];
  if (x >= 1e15) return false;
  m = static_cast<uint64_t>((x + 0x1p52) - 0x1p52);  // rounded as in the search below
  if (m == 0) return false;
  if (k >= 8 && m % 100000000 == 0) m /= 100000000, k -= 8;
  if (k >= 4 && m % 10000 == 0) m /= 10000, k -= 4;
  if (k >= 2 && m % 100 == 0) m /= 100, k -= 2;
  if (k >= 1 && m % 10 == 0) m /= 10, k -= 1;
  return static_cast<double>(m) / kPow10[k] == a;
}

// The shortest digits of a = m / 10^k for the smallest k that gives an
// integer m below 10^15 with m / 10^k == a, when there is one with k <= 22.
// That decimal reads back as a (m and 10^k are exact, so the division rounds
// the exact quotient once). No decimal with fewer digits does: one with fewer
// fraction digits would have been found at its own k (a * 10^k is then within
// 0.25 of its integer), and one with more fraction digits but fewer digits in
// all would lie across a power of ten from m / 10^k, which would then be
// found first. Two different decimals of at most 15 digits are more than a
// double's spacing apart, so no other decimal of as many digits reads back
// as a either. The digits are therefore those of the general path below.
bool SmallDecimalDigits(double a, Digits& r) {
  if (!(a >= 1e-22 && a < 1e15)) return false;
  uint64_t m = 0;
  int k = 0;
  if (!FifteenDigitDecimal(a, m, k)) {
    for (k = 0;; ++k) {
      if (k > 22) return false;
      const double x = a * kPow10[k];
      if (x >= 1e15) return false;
      // x rounded to the nearest integer, ties to even: below 2^52, adding
      // 2^52 leaves no fraction bits, so the sum is rounded so (the default
      // rounding mode) and taking 2^52 away again is exact. No call into the
      // maths library, which the program then need not load.
      const double rounded = (x + 0x1p52) - 0x1p52;
      if (rounded == 0 || rounded / kPow10[k] != a) continue;
      m = static_cast<uint64_t>(rounded);
      break;
    }
  }
  char* end = std::to_chars(r.d, r.d + sizeof r.d, m).ptr;
  const int len = static_cast<int>(end - r.d);
  while (end - r.d > 1 && end[-1] == '0') --end;  // m is not 0: its first digit is not
  r.n = static_cast<int>(end - r.d);
  r.exp = len - 1 - k;
  return true;
}

Digits ShortestDigits(double v) {
  Digits r;
  if (SmallDecimalDigits(std::fabs(v), r)) {
    r.neg = std::signbit(v);
    return r;
  }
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

// The longest number text: a sign, 17 digits, a point and up to 20 zeros
// between them and the point (the plain form goes up to 1e21 and down to
// 1e-6), or the exponent form's few more bytes.
constexpr size_t kNumberRoom = 48;

char* WritePlain(char* o, const Digits& g) {
  if (g.neg) *o++ = '-';
  if (g.exp >= 0) {
    if (g.n <= g.exp + 1) {
      std::memcpy(o, g.d, static_cast<size_t>(g.n));
      o += g.n;
      const size_t zeros = static_cast<size_t>(g.exp + 1 - g.n);
      std::memset(o, '0', zeros);
      o += zeros;
    } else {
      std::memcpy(o, g.d, static_cast<size_t>(g.exp + 1));
      o += g.exp + 1;
      *o++ = '.';
      std::memcpy(o, g.d + g.exp + 1, static_cast<size_t>(g.n - g.exp - 1));
      o += g.n - g.exp - 1;
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    const size_t zeros = static_cast<size_t>(-g.exp - 1);
    std::memset(o, '0', zeros);
    o += zeros;
    std::memcpy(o, g.d, static_cast<size_t>(g.n));
    o += g.n;
  }
  return o;
}

char* WriteExponent(char* o, const Digits& g, int min_exp_digits) {
  if (g.neg) *o++ = '-';
  *o++ = g.d[0];
  if (g.n > 1) {
    *o++ = '.';
    std::memcpy(o, g.d + 1, static_cast<size_t>(g.n - 1));
    o += g.n - 1;
  }
  *o++ = 'e';
  *o++ = g.exp < 0 ? '-' : '+';
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, g.exp < 0 ? -g.exp : g.exp);
  for (int k = static_cast<int>(res.ptr - buf); k < min_exp_digits; ++k) *o++ = '0';
  std::memcpy(o, buf, static_cast<size_t>(res.ptr - buf));
  return o + (res.ptr - buf);
}

// Integers below 10^15 in magnitude are written as their digits: every
// integer there is a double and the spacing of doubles is below 1, so no
// shorter digit string reads back as the same value and the shortest form
// is the integer itself (the general path below gives the same text).
bool IsSmallInteger(double v) {
  return v > -1e15 && v < 1e15 && v == static_cast<double>(static_cast<int64_t>(v));
}

// Writes AppendNumber's text at o (with room for kNumberRoom bytes); returns
// its end.
char* WriteNumberText(char* o, double v) {
  double a = std::fabs(v);
  if (a == 0) {
    if (std::signbit(v)) *o++ = '-';
    *o++ = '0';
    return o;
  }
  if (IsSmallInteger(v)) return std::to_chars(o, o + kNumberRoom, static_cast<int64_t>(v)).ptr;
  Digits g = ShortestDigits(v);
  return a < 1e-6 || a >= 1e21 ? WriteExponent(o, g, 1) : WritePlain(o, g);
}

}  // namespace

void AppendNumber(std::string& out, double v) {
  char buf[kNumberRoom];
  out.append(buf, WriteNumberText(buf, v));
}

// The table cells' number form: exponent notation when the first digit's
// power of ten is below -4 or 6 and more, with at least two exponent digits.
void AppendCellNumber(std::string& out, double v) {
  char buf[kNumberRoom];
  char* o = buf;
  if (v == 0) {
    if (std::signbit(v)) *o++ = '-';
    *o++ = '0';
  } else {
    Digits g = ShortestDigits(v);
    o = g.exp < -4 || g.exp >= 6 ? WriteExponent(o, g, 2) : WritePlain(o, g);
  }
  out.append(buf, o);
}

void AppendInteger(std::string& out, int64_t i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

namespace {

// Writes a number in the JSON form of AppendNumber.
void WriteNumber(OutBuf& out, double v) {
  out.Ensure(kNumberRoom);
  out.ptr() = WriteNumberText(out.ptr(), v);
}

// Writes the subtree at node i; with an indent, in the indented layout.
class NodeEncoder {
 public:
  NodeEncoder(const Document& doc, std::string& out, ChunkSink* chunks)
      : doc_(doc), out_(out, 0), chunks_(chunks), check_at_(chunks ? kChunk : SIZE_MAX) {}
  NodeEncoder(const Document& doc, std::string& buf, OutBuf::Overwrite o)
      : doc_(doc), out_(buf, 0, o), chunks_(nullptr), check_at_(SIZE_MAX) {}

  void SetIndent(std::string_view prefix, std::string_view indent) {
    indented_ = true;
    indent_ = indent;
    line_ = "\n";
    line_ += prefix;
    base_ = line_.size();
  }

  void Run(uint32_t i);
  // Elements from..to-1 of array node arr (first: the node of element
  // `from`), each after its comma (but the array's first) and its line
  // break, as at one level below the indentation: what Run writes for them
  // in the array, without the array's brackets.
  // Returns the node after the last of them.
  uint32_t RunElements(uint32_t arr, uint32_t first, uint32_t from, uint32_t to);
  // A member's key and what follows it: the separator, the line break, the
  // key and the colon, as Run writes them in an object one level below the
  // indentation.
  void Key(uint32_t key, bool first) {
    if (!first) out_.Put(',');
    Newline(0);
    WriteStr(key);
    out_.Put(": ", 2);
  }
  void PutText(std::string_view text) { out_.Put(text.data(), text.size()); }
  // Hands what is written so far to the chunk sink.
  void Drain() { out_.Drain(*chunks_); }
  void Finish() { out_.Sync(); }
  size_t Size() const { return out_.size(); }
  // Run may stop after any value once the text holds this many bytes.
  void StopAt(size_t size) {
    stop_at_ = size;
    check_at_ = std::min(check_at_, size);
  }
  void Put(char c) { out_.Put(c); }

 private:
  struct Frame {
    uint32_t node;
    uint32_t done;
    uint32_t next;  // arrays: node of the next element
    uint32_t count;
    bool array;
  };
  // The open containers: the first levels in place, deeper ones on the heap
  // (a cell or a short answer then needs no allocation at all).
  class FrameStack {
   public:
    FrameStack() = default;
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;
    void clear() { size_ = 0; }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    Frame& back() { return data_[size_ - 1]; }
    void pop_back() { --size_; }
    void push_back(const Frame& f) {
      if (size_ == cap_) {
        heap_.resize(cap_ * 2);
        if (data_ == inline_) std::copy(inline_, inline_ + size_, heap_.begin());
        data_ = heap_.data();
        cap_ = heap_.size();
      }
      data_[size_++] = f;
    }

   private:
    static constexpr size_t kInline = 16;
    Frame inline_[kInline];
    std::vector<Frame> heap_;
    Frame* data_ = inline_;
    size_t cap_ = kInline;
    size_t size_ = 0;
  };
  // Run's and RunElements' walk: from the value at `cur`, or with
  // `in_elements` from the frame of RunElements.
  void Walk(uint32_t cur, bool in_elements);
  // A line break and the indentation of `depth` levels.
  void Newline(size_t depth) {
    const size_t len = LineLength(depth);
    out_.Ensure(len + kShort);
    CopyShort(out_.ptr(), line_.data(), len, line_.data() + line_.size());
  }
  // The length of a line break and the indentation of `depth` levels, with
  // line_ made long enough to hold it and kShort bytes more, so that a short
  // line is copied in one fixed-size move.
  size_t LineLength(size_t depth) {
    const size_t len = base_ + depth * indent_.size();
    while (line_.size() < len + kShort) line_ += indent_.empty() ? std::string_view(" ") : indent_;
    return len;
  }
  void WriteStr(uint32_t node) {
    std::string_view s = doc_.str(node);
    if (doc_.nodes.verbatim(node)) {
      out_.Ensure(s.size() + 2 + kShort);
      char*& o = out_.ptr();
      *o++ = '"';
      const std::string_view buf =
          doc_.nodes.in_arena(node) ? std::string_view(doc_.arena) : doc_.source;
      CopyShort(o, s.data(), s.size(), buf.data() + buf.size());
      *o++ = '"';
      return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    WriteValidString(out_, p, p + s.size());
  }

  // Copies n bytes from src to o and moves o past them; with room for
  // kShort bytes at o and kShort readable bytes at src (src_end is where the
  // readable bytes end), a short copy is one fixed-size move.
  static constexpr size_t kShort = 16;
  static void CopyShort(char*& o, const char* src, size_t n, const char* src_end) {
    if (n <= kShort && static_cast<size_t>(src_end - src) >= kShort) {
      std::memcpy(o, src, kShort);
    } else if (n != 0) {
      std::memcpy(o, src, n);
    }
    o += n;
  }

  const Document& doc_;
  OutBuf out_;
  ChunkSink* chunks_;
  bool indented_ = false;
  std::string_view indent_;
  std::string line_;
  size_t base_ = 0;
  size_t stop_at_ = SIZE_MAX;
  // Below this size neither a chunk is due nor the stop reached.
  size_t check_at_;
  static constexpr size_t kChunk = size_t{1} << 16;
  // Frames of the open arrays and objects (kept between runs).
  FrameStack stack_;
};

void NodeEncoder::Run(uint32_t i) {
  stack_.clear();
  Walk(i, false);
}

uint32_t NodeEncoder::RunElements(uint32_t arr, uint32_t first, uint32_t from, uint32_t to) {
  stack_.clear();
  stack_.push_back(Frame{arr, from, first, to, true});
  Walk(0, true);
  return stack_.back().next;
}

void NodeEncoder::Walk(uint32_t cur, bool in_elements) {
  FrameStack& stack = stack_;
  if (in_elements) goto next_value;
  for (;;) {
    switch (const NodeType type = doc_.nodes.type(cur)) {
      case NodeType::kNull:
        out_.Put("null", 4);
        break;
      case NodeType::kFalse:
        out_.Put("false", 5);
        break;
      case NodeType::kTrue:
        out_.Put("true", 4);
        break;
      case NodeType::kNumber:
        WriteNumber(out_, doc_.nodes.number(cur));
        break;
      case NodeType::kString:
        WriteStr(cur);
        break;
      case NodeType::kArray:
      case NodeType::kObject:
        out_.Put(type == NodeType::kArray ? '[' : '{');
        stack.push_back(Frame{cur, 0, cur + 1, doc_.nodes.count(cur), type == NodeType::kArray});
        break;
    }
    if (out_.size() >= check_at_) {
      if (chunks_ && out_.size() >= kChunk) out_.Drain(*chunks_);
      if (out_.size() >= stop_at_) return;
    }
  next_value:
    // Find the next value to write, closing finished containers.
    for (;;) {
      if (stack.empty()) return;
      Frame& f = stack.back();
      if (f.done == f.count) {
        if (in_elements && stack.size() == 1) return;  // the last element asked for
        // An empty container has nothing between its brackets.
        if (indented_ && f.count > 0) Newline(stack.size() - 1);
        out_.Put(f.array ? ']' : '}');
        stack.pop_back();
        continue;
      }
      if (f.array) {
        if (f.done > 0) out_.Put(',');
        if (indented_) Newline(stack.size());
        cur = f.next;
        f.next = doc_.next(cur);
      } else {
        const uint32_t key = doc_.member_key(f.node, f.done);
        if (doc_.nodes.verbatim(key)) {
          // The separator, the line break, the key and the colon in one go.
          const uint32_t n = doc_.nodes.length(key);
          const size_t line = indented_ ? LineLength(stack.size()) : 0;
          out_.Ensure(1 + line + kShort + n + 2 + kShort + 2);
          char*& o = out_.ptr();
          if (f.done > 0) *o++ = ',';
          if (indented_) CopyShort(o, line_.data(), line, line_.data() + line_.size());
          *o++ = '"';
          const std::string_view buf =
              doc_.nodes.in_arena(key) ? std::string_view(doc_.arena) : doc_.source;
          CopyShort(o, buf.data() + doc_.nodes.offset(key), n, buf.data() + buf.size());
          *o++ = '"';
          *o++ = ':';
          if (indented_) *o++ = ' ';
        } else {
          if (f.done > 0) out_.Put(',');
          if (indented_) Newline(stack.size());
          WriteStr(key);
          if (indented_) {
            out_.Put(": ", 2);
          } else {
            out_.Put(':');
          }
        }
        cur = key + 1;
      }
      ++f.done;
      break;
    }
  }
}

}  // namespace

void EncodeNode(const Document& doc, uint32_t i, std::string& out, ChunkSink* chunks) {
  NodeEncoder enc(doc, out, chunks);
  enc.Run(i);
  enc.Finish();
}

std::string_view EncodeNodePrefix(const Document& doc, uint32_t i, size_t at_least,
                                  std::string& buf) {
  NodeEncoder enc(doc, buf, OutBuf::Overwrite{});
  enc.StopAt(at_least);
  enc.Run(i);
  return std::string_view(buf.data(), enc.Size());
}

size_t ShortCompactSize(const Document& doc, uint32_t i, size_t limit) {
  const NodeType type = doc.nodes.type(i);
  if (type != NodeType::kArray && type != NodeType::kObject) return SIZE_MAX;
  const uint32_t count = doc.nodes.count(i);
  // The brackets and the commas.
  size_t size = 2 + (count > 0 ? count - 1 : 0);
  uint32_t el = i + 1;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t v = el;
    if (type == NodeType::kObject) {
      const uint32_t key = doc.member_key(i, k);
      if (!doc.nodes.verbatim(key)) return SIZE_MAX;
      size += doc.nodes.length(key) + 3;  // the quotes and the colon
      v = key + 1;
    } else {
      el = doc.next(el);
    }
    switch (doc.nodes.type(v)) {
      case NodeType::kNull:
      case NodeType::kTrue:
        size += 4;
        break;
      case NodeType::kFalse:
        size += 5;
        break;
      case NodeType::kString:
        if (!doc.nodes.verbatim(v)) return SIZE_MAX;
        size += doc.nodes.length(v) + 2;
        break;
      default:
        return SIZE_MAX;
    }
    if (size >= limit) return SIZE_MAX;
  }
  return size < limit ? size : SIZE_MAX;
}

void EncodeNodes(const Document& doc, const std::vector<uint32_t>& nodes, bool comma_first,
                 std::string& out) {
  NodeEncoder enc(doc, out, nullptr);
  for (size_t k = 0; k < nodes.size(); ++k) {
    if (k > 0 || comma_first) enc.Put(',');
    enc.Run(nodes[k]);
  }
  enc.Finish();
}

namespace {

// The indented form of a large document in two: the elements of its big
// array (the value itself, or the member of an object that holds most of
// it) go in pieces of about `piece_nodes` nodes, every other piece written
// by a second thread into one of two buffers while this one writes the
// pieces between straight to the chunk sink, then passes that thread's
// buffer on; or writes the piece itself when that thread has not begun it
// (it may be kept off the processor by other work). Everything else is
// written here, around the pieces.
class IndentedInTwo {
 public:
  IndentedInTwo(const Document& doc, std::string_view prefix, std::string_view indent)
      : doc_(doc), indent_(indent) {
    prefix_ = prefix;
  }
  IndentedInTwo(const IndentedInTwo&) = delete;
  IndentedInTwo& operator=(const IndentedInTwo&) = delete;

  // False, with nothing written, when the value has no big array or it
  // makes a single piece.
  bool Run(uint32_t i, std::string& out, ChunkSink& chunks, size_t piece_nodes) {
    const uint32_t arr = BigArray(i);
    if (arr == kNoMember) return false;
    count_ = doc_.nodes.count(arr);
    // Pieces of a whole number of elements, about piece_nodes nodes each.
    // Where each starts is found by whoever writes it: each thread knows
    // where the pieces it wrote or passed on end, and steps over the
    // others' elements (a walk over all of them first would take
    // milliseconds: one cache miss per element).
    const uint64_t nodes = doc_.next(arr) - arr - 1;
    per_piece_ = static_cast<uint32_t>(
        std::max<uint64_t>(1, uint64_t{count_} * piece_nodes / std::max<uint64_t>(nodes, 1)));
    pieces_ = (count_ + per_piece_ - 1) / per_piece_;
    if (pieces_ < 2) return false;

    // The array's elements are one level deeper than the array; the
    // encoders' prefix is the indentation of the array's own level.
    const bool member = arr != i;
    if (member) prefix_ += indent_;
    arr_ = arr;
    if (!relay_.Start(&IndentedInTwo::Work, this)) return false;

    NodeEncoder enc(doc_, out, &chunks);
    enc.SetIndent(prefix_, indent_);
    if (member) {
      enc.PutText("{");
      const uint32_t members = doc_.nodes.count(i);
      for (uint32_t k = 0; k < members; ++k) {
        const uint32_t key = doc_.member_key(i, k);
        enc.Key(key, k == 0);
        if (key + 1 == arr) {
          Elements(enc, chunks);
        } else {
          enc.Run(key + 1);
        }
      }
      enc.PutText("\n");
      enc.PutText(std::string_view(prefix_).substr(0, prefix_.size() - indent_.size()));
      enc.PutText("}");
    } else {
      Elements(enc, chunks);
    }
    enc.Finish();
    relay_.Join();
    return true;
  }

 private:
  uint32_t From(size_t p) const { return static_cast<uint32_t>(p * per_piece_); }
  uint32_t To(size_t p) const {
    return std::min(count_, static_cast<uint32_t>((p + 1) * per_piece_));
  }

  // The array's brackets and its elements, piece by piece.
  void Elements(NodeEncoder& enc, ChunkSink& chunks) {
    enc.PutText("[");
    uint32_t node = arr_ + 1;  // where the next piece starts
    relay_.HandOutPieces(
        pieces_, [&](size_t p) { node = enc.RunElements(arr_, node, From(p), To(p)); },
        [&](const PieceRelay::Slot& slot) {
          enc.Drain();
          chunks.Take(slot.text);
          node = slot.end;
        });
    enc.PutText("\n");
    enc.PutText(prefix_);
    enc.PutText("]");
  }

  // The second thread: the odd pieces the first has not written itself.
  static void Work(void* self) {
    auto& w = *static_cast<IndentedInTwo*>(self);
    uint32_t index = 0, node = w.arr_ + 1;  // an element this thread knows the node of
    w.relay_.MakePieces(
        w.pieces_,
        [&](size_t p) {
          for (; index < w.From(p); ++index) node = w.doc_.next(node);
        },
        [&](size_t p, PieceRelay::Slot& slot) {
          slot.text.clear();
          NodeEncoder enc(w.doc_, slot.text, nullptr);
          enc.SetIndent(w.prefix_, w.indent_);
          node = enc.RunElements(w.arr_, node, w.From(p), w.To(p));
          index = w.To(p);
          enc.Finish();
          slot.end = node;
        });
  }

  // The value's big array: the value itself when it is an array, or the
  // member of an object that holds more than half its nodes when that is
  // an array; else kNoMember.
  uint32_t BigArray(uint32_t i) const {
    const NodeType type = doc_.nodes.type(i);
    if (type == NodeType::kArray) return i;
    if (type != NodeType::kObject) return kNoMember;
    const uint32_t size = doc_.next(i) - i;
    for (uint32_t k = 0, n = doc_.nodes.count(i); k < n; ++k) {
      const uint32_t v = doc_.member_key(i, k) + 1;
      if (doc_.nodes.type(v) == NodeType::kArray && doc_.next(v) - v > size / 2) return v;
    }
    return kNoMember;
  }

  const Document& doc_;
  std::string prefix_;
  std::string_view indent_;
  uint32_t arr_ = 0;
  uint32_t count_ = 0;      // the array's elements
  uint32_t per_piece_ = 1;  // elements per piece
  size_t pieces_ = 0;
  PieceRelay relay_;  // the pieces' ends are nodes; last: its thread is joined before the rest goes
};

}  // namespace

bool EncodeNodeIndentedInTwo(const Document& doc, uint32_t i, std::string_view prefix,
                             std::string_view indent, std::string& out, ChunkSink& chunks,
                             size_t piece_nodes) {
  IndentedInTwo two(doc, prefix, indent);
  return two.Run(i, out, chunks, piece_nodes);
}

void EncodeNodeIndented(const Document& doc, uint32_t i, std::string_view prefix,
                        std::string_view indent, std::string& out, ChunkSink* chunks) {
  if (chunks != nullptr && InTwo(doc.next(i) - i, kInTwoFromNodes) &&
      EncodeNodeIndentedInTwo(doc, i, prefix, indent, out, *chunks, kWriterPieceNodes)) {
    return;
  }
  NodeEncoder enc(doc, out, chunks);
  enc.SetIndent(prefix, indent);
  enc.Run(i);
  enc.Finish();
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
          if (depth_ > 0) --depth_;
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
