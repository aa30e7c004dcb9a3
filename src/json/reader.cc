// The JSON reader: one pass over the text with an explicit stack of open
// arrays and objects, building the flat Document.

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <utility>

#include "base/bytes.h"
#include "base/quote.h"
#include "base/sse2.h"
#include "base/utf8.h"
#include "json/document.h"
#include "json/in_two.h"
#include "json/pow10.h"
#include "platform/thread.h"

namespace qf::json {
namespace {

constexpr size_t kMaxDepth = 10000;
// Objects with at most this many keys are sorted by insertion.
constexpr size_t kSmallObject = 24;

// Byte order of a and b: negative, zero or positive.
int CompareBytes(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a syntactically valid number is 1 or more in magnitude: its first
// non-zero digit's power of ten plus the exponent is not negative.
bool MagnitudeAtLeastOne(const char* p, const char* end) {
  if (p < end && *p == '-') ++p;
  int64_t power = 0;
  bool found = false;
  const char* q = p;
  int64_t int_digits = 0;
  while (q < end && IsDigit(*q)) ++q, ++int_digits;
  int64_t pos = 0;
  for (const char* r = p; r < end && *r != 'e' && *r != 'E'; ++r) {
    if (*r == '.') continue;
    if (*r != '0') {
      power = int_digits - 1 - pos;
      found = true;
      break;
    }
    ++pos;
  }
  if (!found) return false;
  const char* e = std::find_if(p, end, [](char c) { return c == 'e' || c == 'E'; });
  int64_t exp = 0;
  bool neg = false;
  if (e != end) {
    ++e;
    if (e < end && (*e == '+' || *e == '-')) neg = *e++ == '-';
    for (; e < end; ++e) exp = std::min<int64_t>(exp * 10 + (*e - '0'), int64_t{1} << 40);
  }
  return power + (neg ? -exp : exp) >= 0;
}

template <bool kSse2>
struct SecondPart;

// SSE2 selects the sixteen-byte scans of strings and white space; without it
// the same steps go eight bytes (one word) or one byte at a time. The two
// give the same results and messages.
template <bool kSse2>
class Parser {
 public:
  // Reads the whole text, with room for `nodes` nodes to start with.
  Parser(std::string_view text, Document& doc, size_t nodes)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), doc_(doc) {
    doc_.source = text;
    doc_.arena.clear();
    doc_.nodes.clear();
    doc_.narrow_members.clear();
    doc_.members.clear();
    doc_.wide_members.clear();
    doc_.known_elements.clear();
    doc_.nodes.reserve(nodes);
    // One member per 24 bytes (a record's members average nearer 27), nearly
    // all of objects of at most 256 nodes.
    doc_.narrow_members.reserve(text.size() / 24 + 4);
  }
  // A rough guess of the nodes that avoids most regrowth: one per 12 bytes.
  static size_t NodeGuess(std::string_view text) { return text.size() / 12 + 4; }
  // The second reader of a text read in two (SecondPart): from `from`, the
  // start of an element of an array, to that array's end, into `doc` (new,
  // its nodes a view of the first reader's room).
  Parser(std::string_view text, size_t from, Document& doc, const std::atomic<bool>* stop)
      : p_(reinterpret_cast<const unsigned char*>(text.data()) + from),
        end_(reinterpret_cast<const unsigned char*>(text.data()) + text.size()),
        doc_(doc),
        stop_(stop) {
    doc_.source = text;
    // The array it starts in, which it never closes.
    stack_.push_back(Frame{UINT32_MAX, 0, 0, false});
    watch_ = reinterpret_cast<uintptr_t>(p_) + kStopCheck;
    node_limit_ = doc_.nodes.capacity();
    // It ends early, after an element, once it has filled all but a
    // sixteenth of its room.
    end_early_at_ = node_limit_ - (node_limit_ - doc_.nodes.size()) / 16;
  }
  // Makes this (the first reader) take the second part's nodes when it gets
  // to where that part starts (`from`), at node `from_node` at most.
  void Await(SecondPart<kSse2>* second, size_t from, size_t from_node) {
    second_ = second;
    split_at_ = reinterpret_cast<const unsigned char*>(doc_.source.data()) + from;
    watch_ = reinterpret_cast<uintptr_t>(split_at_);
    node_limit_ = from_node;
  }
  // Makes this (the first reader) read a text that is still arriving
  // (ArrivingText): it reads as far as the bytes in allow, waiting for more
  // at the start of a value that has fewer than its margin of bytes after
  // it, until the text is whole.
  void Follow(ArrivingText::State* text) {
    follow_ = text;
    end_ = p_;
    doc_.source = std::string_view(doc_.source.data(), 0);
    watch_ = 0;  // the first turn looks at what is in
  }
  // Whether the text read was the whole text (a text still arriving can
  // look complete at the end of what is in).
  bool Whole() const;
  // On every way out of a reader of an arriving text: a part it took on
  // (Adopt) is told to stop, and waited for, before its room can go.
  void LetGoOfPart() noexcept {
    if (second_ == nullptr) return;
    second_->stop.store(true, std::memory_order_relaxed);
    second_->Wait();
    second_ = nullptr;
  }

  std::optional<Error> Run();

 private:
  friend struct SecondPart<kSse2>;
  // What the top of the value loop does after Watch.
  enum class Turn {
    kGoOn,   // read the value as usual
    kTaken,  // the second part was taken: what follows its last element is next
    kStop,   // the second reader stops, its part unused
  };
  // Called at the top of the value loop once p_ reaches watch_ or the nodes
  // come within two of node_limit_.
  Turn Watch();
  // The first reader at the start of its second part, past it, or out of
  // room before it: it takes that part's nodes, or reads on alone.
  Turn TakeOrLeave();
  // Watch for the reader of an arriving text: more bytes, a part offered.
  Turn FollowWatch();
  // Takes on the part offered past a split of an arriving text, when this
  // reader has not got there and its room can hold both; says so in the
  // offer either way.
  void Adopt();
  // How often (in bytes of text) the second reader looks whether it should
  // stop, and a reader of an arriving text whether a part is offered.
  static constexpr size_t kStopCheck = size_t{1} << 16;
  // Document::known_elements: at most this many, about one a megabyte of a
  // text read while it arrives.
  static constexpr size_t kKnownElements = 256;
  static constexpr size_t kKnownEvery = size_t{1} << 20;
  // Notes the element that starts at p_ (a value is expected) when the
  // innermost open value is an array.
  void NoteElement() {
    if (stack_.empty() || stack_.back().object || doc_.known_elements.size() == kKnownElements) {
      return;
    }
    doc_.known_elements.push_back(
        {stack_.back().node, stack_.back().count, static_cast<uint32_t>(doc_.nodes.size())});
  }

  struct Frame {
    uint32_t node;
    uint32_t count;
    uint32_t keys_start;  // objects: start of their keys in keys_
    bool object;
  };

  Error Eof() const { return Error("unexpected end of JSON input"); }
  Error Invalid(std::string_view context) const {
    return Error("invalid character " + QuoteByte(*p_) + " " + std::string(context));
  }
  __attribute__((always_inline)) void SkipSpace() {
    // Compact text has no space at all, and most other text one byte between
    // tokens: one comparison tells. Indented text has runs of it.
    if (p_ < end_ && *p_ <= ' ' && IsSpace(*p_)) {
      ++p_;
      if (p_ < end_ && *p_ <= ' ') p_ += SpaceRun(p_);
    }
  }
  // Number of white-space bytes from p on.
  __attribute__((noinline)) size_t SpaceRun(const unsigned char* p) const {
    const unsigned char* const start = p;
#if QF_SSE2
    if constexpr (kSse2) {
      const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                    cr = _mm_set1_epi8('\r');
      while (end_ - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, tab)),
                                  _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)));
        unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
        if (other != 0) return static_cast<size_t>(p - start) + __builtin_ctz(other);
        p += 16;
      }
    }
#endif
    while (p < end_ && IsSpace(*p)) ++p;
    return static_cast<size_t>(p - start);
  }
  void AddNumber(double d) {
    doc_.nodes.AddNumber(d);
  }
  std::optional<Error> String();
  std::optional<Error> Number();
  // A literal whose `size` bytes at p_ are known to be right.
  std::optional<Error> Word(size_t size, NodeType t) {
    p_ += size;
    doc_.nodes.AddLiteral(t);
    return std::nullopt;
  }
  // A literal checked byte by byte, for the message of a wrong one.
  std::optional<Error> Literal(std::string_view word, NodeType t);
  // The rest of a string that needs decoding, from p_ on; `start` is where
  // its bytes began.
  std::optional<Error> DecodeString(const unsigned char* start);
  std::optional<Error> Scalar();  // at a byte that begins a value other than [ or {
  // A member's key (p_ at its opening quote) and the colon after it, most
  // often right after it.
  __attribute__((always_inline)) std::optional<Error> Key() {
    keys_.push_back(static_cast<uint32_t>(doc_.nodes.size()));
    if (auto e = String()) return e;
    if (p_ == end_ || *p_ != ':') {
      SkipSpace();
      if (p_ == end_) return Eof();
      if (*p_ != ':') return Invalid("after object key");
    }
    ++p_;
    return std::nullopt;
  }
  void Close();

  // A key of at most 16 bytes as two words (the bytes past its end zero),
  // so that a key in the text is checked against it with two loads; a
  // longer key (or one the text cannot give 16 bytes from) is compared
  // byte by byte.
  struct KeyPrint {
    uint64_t lo = 0, hi = 0;            // the key's bytes
    uint64_t lo_mask = 0, hi_mask = 0;  // which bytes of 16 are the key's
    uint32_t size = 0;
    bool whole = false;  // size <= 16: the words hold the whole key
  };

  // The member order of an object: its keys (text order, as key nodes of
  // the object it was worked out for) and, in ascending byte order of the
  // keys, the text-order positions of the members kept. The records of a
  // list mostly share their keys, so their order is worked out once.
  struct Shape {
    std::vector<uint32_t> keys;
    std::vector<KeyPrint> prints;  // of the keys
    std::vector<uint32_t> order;
  };
  static KeyPrint PrintOf(std::string_view key);
  // Whether key node `node` (of the object being closed) holds the key of
  // `print`, whose node in the shape is shape_key.
  bool SameKey(const KeyPrint& print, uint32_t shape_key, uint32_t node) const;
  // A remembered shape whose keys equal these, or null.
  const Shape* FindShape(const uint32_t* first, size_t count) const;
  // Sorts the keys from keys_start on and remembers (and returns) their
  // shape.
  const Shape& SortMembers(uint32_t keys_start);

  const unsigned char* p_;
  const unsigned char* end_;
  Document& doc_;
  std::vector<Frame> stack_;
  // The key nodes of the open objects, innermost last.
  class KeyStack {
   public:
    const uint32_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    __attribute__((always_inline)) void push_back(uint32_t key) {
      if (size_ == capacity_) Grow();
      data_[size_++] = key;
    }
    void resize(size_t n) { size_ = n; }  // only ever shrinks

   private:
    __attribute__((noinline)) void Grow() {
      const size_t capacity = capacity_ < 64 ? 64 : 2 * capacity_;
      std::unique_ptr<uint32_t[]> data(new uint32_t[capacity]);
      if (size_ != 0) std::memcpy(data.get(), data_.get(), size_ * sizeof(uint32_t));
      data_ = std::move(data);
      capacity_ = capacity;
    }
    std::unique_ptr<uint32_t[]> data_;
    size_t size_ = 0, capacity_ = 0;
  };
  KeyStack keys_;
  std::optional<Error> range_error_;  // reported only when the syntax is valid
  std::array<Shape, 4> shapes_;
  size_t next_shape_ = 0;
  std::vector<uint32_t> sort_scratch_;

  // Reading in two. The value loop calls Watch when p_ reaches watch_ or
  // the nodes come within two of node_limit_ (each turn of the loop adds
  // two at most): for the first reader, the start of the second part and
  // the node that part's nodes start at; for the second, the next look at
  // stop_ and the end of its room.
  uintptr_t watch_ = UINTPTR_MAX;
  size_t node_limit_ = SIZE_MAX;
  const unsigned char* noted_at_ = nullptr;  // where an element was last noted
  SecondPart<kSse2>* second_ = nullptr;      // the first reader's second part
  const unsigned char* split_at_ = nullptr;  // where that part starts
  ArrivingText::State* follow_ = nullptr;    // the arriving text it reads
  const std::atomic<bool>* stop_ = nullptr;  // the second reader's signal
  size_t end_early_at_ = SIZE_MAX;           // the second reader's nodes
  size_t most_depth_ = 1;                    // the second reader's deepest stack
};

// The second half of a large text, read on a thread of its own while the
// first reader reads the first half. It starts at what looks like the start
// of an element of an array (a "{" after "}," past the middle: FindSplit)
// and reads to that array's end, into the first reader's node room from an
// estimated node on (its own member lists and decoded strings apart). When
// the first reader gets there in its own reading, and it is indeed the start
// of an element, it takes those nodes as if it had read them itself (the
// document is the same, byte for byte); otherwise, or when the second reader
// stopped on an error or ran out of room, it reads on by itself. Out of
// memory, the second reader ends with its part unread and its own memory
// given back.
template <bool kSse2>
struct SecondPart {
  SecondPart(std::string_view text, size_t from, const NodeArray& room, size_t from_node)
      : from_node(from_node) {
    Prepare(text, from, room);
  }
  // A part read by the thread that offers it (ArrivingText): prepared by
  // the first reader when it takes the offer on, then run by that thread,
  // which marks it finished.
  explicit SecondPart(size_t from_node) : from_node(from_node), on_caller(true) {}
  void Prepare(std::string_view text, size_t from, const NodeArray& room) {
    doc.nodes.BorrowRoom(room, from_node);
    doc.narrow_members.reserve((text.size() - from) / 24 + 4);
    parser.emplace(text, from, doc, &stop);
  }
  void Finish() {
    finished.store(1, std::memory_order_release);
    platform::Wake(finished);
  }
  // Waits for the part's reading to end.
  void Wait() {
    if (on_caller) {
      platform::WaitWhile(finished, 0);
    } else {
      thread.Join();
    }
  }
  // On every way out of the first reader, the second stops before it is
  // joined (thread).
  ~SecondPart() { stop.store(true, std::memory_order_relaxed); }
  SecondPart(const SecondPart&) = delete;
  SecondPart& operator=(const SecondPart&) = delete;
  static void Run(void* self) {
    auto* s = static_cast<SecondPart*>(self);
    try {
      s->read = !s->parser->Run();
    } catch (...) {
      s->read = false;
      s->parser.reset();
      decltype(s->doc.narrow_members)().swap(s->doc.narrow_members);
      decltype(s->doc.members)().swap(s->doc.members);
      decltype(s->doc.wide_members)().swap(s->doc.wide_members);
      decltype(s->doc.arena)().swap(s->doc.arena);
    }
  }

  Document doc;
  std::atomic<bool> stop{false};
  const size_t from_node;
  const bool on_caller = false;  // run by the offering thread, not `thread`
  std::atomic<uint32_t> finished{0};
  std::optional<Parser<kSse2>> parser;
  bool read = false;        // the part was read to its array's end or ended early
  bool taken = false;       // the first reader took it
  platform::Thread thread;  // last: joined before the rest goes
};

template <bool kSse2>
std::optional<Error> Parser<kSse2>::Literal(std::string_view word, NodeType t) {
  ++p_;
  for (size_t k = 1; k < word.size(); ++k, ++p_) {
    if (p_ == end_) return Eof();
    if (*p_ != static_cast<unsigned char>(word[k])) {
      return Invalid("in literal " + std::string(word) + " (expecting '" + word[k] + "')");
    }
  }
  doc_.nodes.AddLiteral(t);
  return std::nullopt;
}

template <bool kSse2>
std::optional<Error> Parser<kSse2>::Number() {
  const unsigned char* start = p_;
  const bool neg = *p_ == '-';
  if (neg) {
    ++p_;
    if (p_ == end_) return Eof();
    if (!IsDigit(*p_)) return Invalid("in numeric literal");
  }
  const unsigned char* digits = p_;
  uint64_t int_value = 0;  // meaningful for up to 19 digits
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && IsDigit(*p_)) int_value = int_value * 10 + (*p_++ - '0');
  }
  if ((p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E')) && p_ - digits <= 15) {
    // An integer of at most 15 digits is exactly a double: no rounding to do.
    double d = static_cast<double>(int_value);
    AddNumber(neg ? -d : d);
    return std::nullopt;
  }
  // While the rest is checked, the significant digits are gathered (up to
  // 15) with the power of ten they are scaled by. A number of at most 15
  // significant digits and a power within 10^±22 has both exactly as
  // doubles, so one multiplication or division rounds the exact value to the
  // nearest double, as the general conversion below would.
  uint64_t m = int_value;
  int64_t significant = p_ - digits;
  if (m == 0) significant = 0;  // the integer part is "0"
  int64_t scale = 0;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return Eof();
    if (!IsDigit(*p_)) return Invalid("after decimal point in numeric literal");
    for (; p_ < end_ && IsDigit(*p_); ++p_) {
      --scale;
      if (m == 0 && *p_ == '0') continue;
      if (++significant <= 15) m = m * 10 + (*p_ - '0');
    }
  }
  bool exponent_in_range = true;
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    bool negative = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negative = *p_++ == '-';
    if (p_ == end_) return Eof();
    if (!IsDigit(*p_)) return Invalid("in exponent of numeric literal");
    int64_t e = 0;
    for (; p_ < end_ && IsDigit(*p_); ++p_) {
      if (e <= 1000) e = e * 10 + (*p_ - '0');
    }
    exponent_in_range = e <= 1000;
    scale += negative ? -e : e;
  }
  double d = 0;
  if (significant <= 15 && exponent_in_range && (m == 0 || (scale >= -22 && scale <= 22))) {
    if (m != 0) {
      d = static_cast<double>(m);
      d = scale < 0 ? d / kPow10[-scale] : d * kPow10[scale];
    }
    AddNumber(neg ? -d : d);
    return std::nullopt;
  }
  const char* first = reinterpret_cast<const char*>(start);
  const char* last = reinterpret_cast<const char*>(p_);
  auto [ptr, ec] = std::from_chars(first, last, d, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Out of range is an overflow when the value is at least 1, else it
    // rounds to zero.
    if (MagnitudeAtLeastOne(first, last)) {
      if (!range_error_) {
        range_error_ = Error("cannot read number " + std::string(first, last) + " into a double");
      }
    } else {
      d = (*first == '-') ? -0.0 : 0.0;
    }
  } else if (ec != std::errc() || ptr != last) {
    if (!range_error_) range_error_ = Error("cannot read number " + std::string(first, last));
  }
  AddNumber(d);
  return std::nullopt;
}

template <bool kSse2>
__attribute__((always_inline)) inline std::optional<Error> Parser<kSse2>::String() {
  // p_ is at the opening quote. The text is read once, front to back: ask
  // for what lies a little ahead (the hardware does not look past a page).
  __builtin_prefetch(p_ + 1024);
  const unsigned char* p = p_ + 1;
  const unsigned char* const start = p;
  // Fast path: no escapes and valid UTF-8 — the node points into the text.
  // The scan stops at what the writer escapes too, to note whether it may
  // copy the string as it is.
  bool verbatim = true;
  for (;;) {
    p += PlainRun<kSse2>(p, end_, true);
    if (p == end_) break;
    const unsigned char c = *p;
    if (c == '"') {
      const auto* base = reinterpret_cast<const unsigned char*>(doc_.source.data());
      doc_.nodes.AddString(static_cast<uint32_t>(start - base), static_cast<uint32_t>(p - start),
                           false, verbatim);
      p_ = p + 1;
      return std::nullopt;
    }
    if (c == '\\') break;
    if (c < 0x20) {
      p_ = p;
      return Invalid("in string literal");
    }
    if (c < 0x80) {
      verbatim = false;  // <, > or &
      ++p;
      continue;
    }
    size_t len = DecodeUtf8(p, end_, nullptr);
    if (len == 0) break;
    // Valid UTF-8 is copied as it is, but for U+2028 and U+2029.
    if (c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) verbatim = false;
    p += len;
  }
  p_ = p;
  if (p_ == end_) return Eof();
  return DecodeString(start);
}

// Kept apart from String so that the common case stays small.
template <bool kSse2>
__attribute__((noinline)) std::optional<Error> Parser<kSse2>::DecodeString(
    const unsigned char* start) {
  std::string& out = doc_.arena;
  size_t out_start = out.size();
  out.append(reinterpret_cast<const char*>(start), p_ - start);
  for (;;) {
    if (p_ == end_) return Eof();
    unsigned char c = *p_;
    if (c == '"') {
      ++p_;
      break;
    }
    if (c < 0x20) return Invalid("in string literal");
    if (c < 0x80 && c != '\\') {
      out += static_cast<char>(c);
      ++p_;
      continue;
    }
    if (c >= 0x80) {
      uint32_t cp = 0;
      size_t len = DecodeUtf8(p_, end_, &cp);
      if (len == 0) {
        AppendUtf8(out, 0xFFFD);
        ++p_;
      } else {
        out.append(reinterpret_cast<const char*>(p_), len);
        p_ += len;
      }
      continue;
    }
    // Backslash escape.
    ++p_;
    if (p_ == end_) return Eof();
    c = *p_;
    switch (c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          ++p_;
          if (p_ == end_) return Eof();
          int h = HexValue(*p_);
          if (h < 0) return Invalid("in \\u hexadecimal character escape");
          cp = cp * 16 + static_cast<uint32_t>(h);
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          // A high surrogate directly followed by an escaped low one makes a
          // pair; any other surrogate stands for U+FFFD.
          uint32_t lo = 0;
          bool paired = false;
          if (cp < 0xDC00 && end_ - p_ >= 7 && p_[1] == '\\' && p_[2] == 'u') {
            paired = true;
            for (int k = 3; k < 7; ++k) {
              int h = HexValue(p_[k]);
              if (h < 0) {
                paired = false;
                break;
              }
              lo = lo * 16 + static_cast<uint32_t>(h);
            }
            paired = paired && lo >= 0xDC00 && lo <= 0xDFFF;
          }
          if (paired) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            p_ += 6;
          } else {
            cp = 0xFFFD;
          }
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        return Invalid("in string escape code");
    }
    ++p_;
  }
  if (out.size() > UINT32_MAX) return Error("JSON text too large");
  doc_.nodes.AddString(static_cast<uint32_t>(out_start),
                       static_cast<uint32_t>(out.size() - out_start), true, false);
  return std::nullopt;
}

template <bool kSse2>
__attribute__((always_inline)) inline std::optional<Error> Parser<kSse2>::Scalar() {
  switch (*p_) {
    case '"':
      return String();
    case 't':
      if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) return Word(4, NodeType::kTrue);
      return Literal("true", NodeType::kTrue);
    case 'f':
      if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) return Word(5, NodeType::kFalse);
      return Literal("false", NodeType::kFalse);
    case 'n':
      if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) return Word(4, NodeType::kNull);
      return Literal("null", NodeType::kNull);
    default:
      if (*p_ == '-' || IsDigit(*p_)) return Number();
      return Invalid("looking for beginning of value");
  }
}

template <bool kSse2>
void Parser<kSse2>::Close() {
  Frame f = stack_.back();
  stack_.pop_back();
  if (!f.object) {
    doc_.nodes.CloseArray(f.node, f.count);
    return;
  }
  const uint32_t* first = keys_.data() + f.keys_start;
  const size_t count = keys_.size() - f.keys_start;
  // Key nodes lie within the object's subtree: their distances from its
  // node fit 8 bits if the subtree spans at most 256 nodes, 16 bits unless
  // it spans more than 65,536.
  const size_t span = doc_.nodes.size() - f.node;
  const bool narrow = span <= 256;
  const bool wide = span > 65536;
  const auto list = static_cast<uint32_t>(narrow ? doc_.narrow_members.size()
                                          : wide ? doc_.wide_members.size()
                                                 : doc_.members.size());
  // The members kept, as positions in text order: the only one, or those the
  // object's shape gives.
  static constexpr uint32_t kOnlyMember[] = {0};
  const uint32_t* order = kOnlyMember;
  uint32_t kept = static_cast<uint32_t>(count);
  if (count > 1) {
    const Shape* shape = FindShape(first, count);
    if (shape == nullptr) shape = &SortMembers(f.keys_start);
    order = shape->order.data();
    kept = static_cast<uint32_t>(shape->order.size());
  }
  if (narrow) {
    const size_t at = doc_.narrow_members.size();
    doc_.narrow_members.resize(at + kept);
    uint8_t* out = doc_.narrow_members.data() + at;
    for (uint32_t k = 0; k < kept; ++k) out[k] = static_cast<uint8_t>(first[order[k]] - f.node);
  } else if (wide) {
    for (uint32_t k = 0; k < kept; ++k) doc_.wide_members.push_back(first[order[k]]);
  } else {
    const size_t at = doc_.members.size();
    doc_.members.resize(at + kept);
    uint16_t* out = doc_.members.data() + at;
    for (uint32_t k = 0; k < kept; ++k) out[k] = static_cast<uint16_t>(first[order[k]] - f.node);
  }
  doc_.nodes.CloseObject(f.node, kept, list, narrow, wide);
  keys_.resize(f.keys_start);
}

template <bool kSse2>
typename Parser<kSse2>::KeyPrint Parser<kSse2>::PrintOf(std::string_view key) {
  KeyPrint print;
  print.size = static_cast<uint32_t>(key.size());
  if (key.size() > 16) return print;
  print.whole = true;
  char bytes[16] = {};
  std::memcpy(bytes, key.data(), key.size());
  std::memcpy(&print.lo, bytes, 8);
  std::memcpy(&print.hi, bytes + 8, 8);
  std::memset(bytes, 0, sizeof bytes);
  std::memset(bytes, 0xFF, key.size());
  std::memcpy(&print.lo_mask, bytes, 8);
  std::memcpy(&print.hi_mask, bytes + 8, 8);
  return print;
}

template <bool kSse2>
__attribute__((always_inline)) inline bool Parser<kSse2>::SameKey(const KeyPrint& print,
                                                                  uint32_t shape_key,
                                                                  uint32_t node) const {
  if (doc_.nodes.length(node) != print.size) return false;
  const uint32_t offset = doc_.nodes.offset(node);
  if (print.whole && !doc_.nodes.in_arena(node) && doc_.source.size() - offset >= 16) {
    uint64_t lo, hi;
    std::memcpy(&lo, doc_.source.data() + offset, 8);
    std::memcpy(&hi, doc_.source.data() + offset + 8, 8);
    return (lo & print.lo_mask) == print.lo && (hi & print.hi_mask) == print.hi;
  }
  return SameBytes(doc_.str(shape_key), doc_.str(node));
}

template <bool kSse2>
const typename Parser<kSse2>::Shape* Parser<kSse2>::FindShape(const uint32_t* first,
                                                              size_t count) const {
  for (const Shape& s : shapes_) {
    if (s.keys.size() != count) continue;
    size_t k = 0;
    while (k < count && SameKey(s.prints[k], s.keys[k], first[k])) ++k;
    if (k == count) return &s;
  }
  return nullptr;
}

template <bool kSse2>
const typename Parser<kSse2>::Shape& Parser<kSse2>::SortMembers(uint32_t keys_start) {
  // Sort the keys by their bytes (text order among equal keys), then keep the
  // last of each run of equal keys. The positions (in text order) of the
  // members kept are remembered as the object's shape.
  const uint32_t* first = keys_.data() + keys_start;
  const size_t count = keys_.size() - keys_start;
  const Document& d = doc_;
  Shape& shape = shapes_[next_shape_];
  next_shape_ = (next_shape_ + 1) % shapes_.size();
  shape.keys.assign(first, first + count);
  shape.prints.clear();
  for (size_t k = 0; k < count; ++k) shape.prints.push_back(PrintOf(d.str(first[k])));
  shape.order.clear();
  if (count <= kSmallObject) {
    // Insertion sort over the key texts (stable, so equal keys stay in text
    // order; a text already in order costs one comparison per key). Every
    // pair of keys that ends up adjacent was compared directly at some point,
    // so when no comparison found two keys equal there are no duplicates.
    struct Key {  // no initialisation: only the first `count` are set
      const char* data;
      uint32_t size;
      uint32_t pos;
      std::string_view text() const { return {data, size}; }
    };
    Key keys[kSmallObject];
    bool equal_seen = false;
    for (size_t k = 0; k < count; ++k) {
      std::string_view t = d.str(first[k]);
      Key key{t.data(), static_cast<uint32_t>(t.size()), static_cast<uint32_t>(k)};
      size_t j = k;
      while (j > 0) {
        int c = CompareBytes(keys[j - 1].text(), t);
        if (c <= 0) {
          equal_seen |= c == 0;
          break;
        }
        keys[j] = keys[j - 1];
        --j;
      }
      keys[j] = key;
    }
    for (size_t k = 0; k < count; ++k) {
      if (equal_seen && k + 1 != count && keys[k].text() == keys[k + 1].text()) continue;
      shape.order.push_back(keys[k].pos);
    }
  } else {
    std::vector<uint32_t>& pos = sort_scratch_;
    pos.resize(count);
    for (size_t k = 0; k < count; ++k) pos[k] = static_cast<uint32_t>(k);
    std::sort(pos.begin(), pos.end(), [&d, first](uint32_t x, uint32_t y) {
      int c = d.str(first[x]).compare(d.str(first[y]));
      return c != 0 ? c < 0 : x < y;
    });
    for (size_t k = 0; k < count; ++k) {
      if (k + 1 != count && d.str(first[pos[k]]) == d.str(first[pos[k + 1]])) continue;
      shape.order.push_back(pos[k]);
    }
  }
  return shape;
}

template <bool kSse2>
__attribute__((noinline)) typename Parser<kSse2>::Turn Parser<kSse2>::Watch() {
  if (follow_ != nullptr) return FollowWatch();
  if (second_ == nullptr) {
    // The second reader.
    if (doc_.nodes.size() + 2 > node_limit_ || stop_->load(std::memory_order_relaxed)) {
      return Turn::kStop;
    }
    watch_ = reinterpret_cast<uintptr_t>(p_) + kStopCheck;
    return Turn::kGoOn;
  }
  return TakeOrLeave();
}

template <bool kSse2>
typename Parser<kSse2>::Turn Parser<kSse2>::TakeOrLeave() {
  // In every case it reads on alone or with the part taken.
  SecondPart<kSse2>& part = *second_;
  const bool at_start = p_ == split_at_ && !stack_.empty() && !stack_.back().object;
  second_ = nullptr;
  watch_ = UINTPTR_MAX;
  node_limit_ = SIZE_MAX;
  if (!at_start) part.stop.store(true, std::memory_order_relaxed);
  part.Wait();
  // The part's depths count from the array it starts in, which is the top of
  // this stack.
  if (!at_start || !part.read || stack_.size() - 1 + part.parser->most_depth_ > kMaxDepth) {
    return Turn::kGoOn;
  }
  NoteElement();
  Document& d = part.doc;
  const auto delta = static_cast<uint32_t>(part.from_node - doc_.nodes.size());
  doc_.nodes.TakeTail(d.nodes, part.from_node, static_cast<uint32_t>(doc_.narrow_members.size()),
                      static_cast<uint32_t>(doc_.members.size()),
                      static_cast<uint32_t>(doc_.wide_members.size()),
                      static_cast<uint32_t>(doc_.arena.size()));
  doc_.narrow_members.insert(doc_.narrow_members.end(), d.narrow_members.begin(),
                             d.narrow_members.end());
  doc_.members.insert(doc_.members.end(), d.members.begin(), d.members.end());
  for (uint32_t key : d.wide_members) doc_.wide_members.push_back(key - delta);
  doc_.arena += d.arena;
  stack_.back().count += part.parser->stack_.front().count;
  if (!range_error_) range_error_ = std::move(part.parser->range_error_);
  p_ = part.parser->p_;
  part.taken = true;
  return Turn::kTaken;
}

template <bool kSse2>
std::optional<Error> Parser<kSse2>::Run() {
  if (doc_.source.size() >= UINT32_MAX) return Error("JSON text too large");
  // The loop alternates between reading a value and reading what follows a
  // value (a separator, a closing bracket, or the end of the text).
  for (;;) {
    // --- A value is expected here.
    SkipSpace();
    Turn turn = Turn::kGoOn;
    if (__builtin_expect(
            reinterpret_cast<uintptr_t>(p_) >= watch_ || doc_.nodes.size() + 2 > node_limit_, 0)) {
      turn = Watch();
      if (turn == Turn::kStop) return Error("stopped");
    }
    if (p_ == end_) return Eof();
    unsigned char c = *p_;
    bool value_done = true;
    if (turn == Turn::kTaken) {
      // The second part's elements were taken; what follows the last one
      // (its array's end, or a comma where it ended early) is next.
    } else if (c == '[' || c == '{') {
      if (stack_.size() >= kMaxDepth) return Invalid("exceeded max depth");
      uint32_t n = doc_.nodes.AddContainer(c == '[' ? NodeType::kArray : NodeType::kObject);
      if (!stack_.empty()) ++stack_.back().count;
      stack_.push_back(Frame{n, 0, static_cast<uint32_t>(keys_.size()), c == '{'});
      most_depth_ = std::max(most_depth_, stack_.size());
      ++p_;
      SkipSpace();
      if (p_ == end_) return Eof();
      if (c == '[') {
        if (*p_ == ']') {
          ++p_;
          Close();
        } else {
          value_done = false;  // read the first element
        }
      } else if (*p_ == '}') {
        ++p_;
        Close();
      } else {
        if (*p_ != '"') return Invalid("looking for beginning of object key string");
        if (auto e = Key()) return e;
        value_done = false;  // read the member's value
      }
    } else {
      if (!stack_.empty() && !stack_.back().object) ++stack_.back().count;
      if (auto e = Scalar()) return e;
    }
    if (!value_done) continue;

    // --- A value is complete: what follows it?
    for (;;) {
      SkipSpace();
      if (stack_.empty()) {
        if (p_ != end_) return Invalid("after top-level value");
        if (range_error_) return range_error_;
        return std::nullopt;
      }
      if (p_ == end_) return Eof();
      Frame& f = stack_.back();
      if (!f.object) {
        if (*p_ == ',') {
          // The second reader's room running short: it ends here, at the
          // end of an element of the array it started in.
          if (stack_.size() == 1 && doc_.nodes.size() >= end_early_at_) return std::nullopt;
          ++p_;
          break;  // next element
        }
        if (*p_ != ']') return Invalid("after array element");
        // The second reader ends at the end of the array it started in.
        if (stop_ != nullptr && stack_.size() == 1) return std::nullopt;
        ++p_;
        Close();
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        Close();
        continue;
      }
      if (*p_ != ',') return Invalid("after object key:value pair");
      ++p_;
      // The next key, most often right after the comma or one space.
      if (p_ == end_ || *p_ != '"') {
        if (end_ - p_ >= 2 && p_[0] == ' ' && p_[1] == '"') {
          ++p_;
        } else {
          SkipSpace();
          if (p_ == end_) return Eof();
          if (*p_ != '"') return Invalid("looking for beginning of object key string");
        }
      }
      if (auto e = Key()) return e;
      break;  // the member's value
    }
  }
}

template <bool kSse2>
Status Read(std::string_view text, Document& doc) {
  Parser<kSse2> parser(text, doc, Parser<kSse2>::NodeGuess(text));
  if (auto err = parser.Run()) return std::move(*err);
  return Ok();
}

// Nodes per byte of text, estimated from the first 256 KiB of `text`: one
// per comma, colon and opening bracket outside strings (every value but the
// first of a container follows a comma or a colon), a little over.
double NodeDensity(std::string_view text) {
  const size_t n = std::min(text.size(), size_t{1} << 18);
  size_t marks = 0;
  bool in_string = false;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else {
      marks += static_cast<size_t>(c == ',' || c == ':' || c == '{' || c == '[');
    }
  }
  return n == 0 ? 0.0 : (static_cast<double>(marks) + 16.0) / static_cast<double>(n) * 1.01;
}

// Where a second part from byte `split` of a text of `length` bytes puts
// its nodes, and the room both parts need, for a first reader that has
// `nodes` nodes at byte `pos`: its nodes up to the split, estimated, a
// little over, then as much again for the part.
std::pair<size_t, size_t> PartRoom(double density, size_t nodes, size_t pos, size_t split,
                                   size_t length) {
  const size_t from_node =
      nodes + static_cast<size_t>(density * static_cast<double>(split - pos)) + 1024;
  const size_t room =
      from_node + static_cast<size_t>(density * static_cast<double>(length - split)) + 4096;
  return {from_node, room};
}

// Reads text in two with the second part from `split` on (see SecondPart).
template <bool kSse2>
Status ReadInTwo(std::string_view text, Document& doc, size_t split, bool* taken) {
  const double density = NodeDensity(text);
  // The first reader's nodes up to the split, estimated; its room up to
  // there, then as much again for the second part, a little over. The room
  // is tight: what lies between the two parts' nodes, and room the second
  // part leaves, still take memory in the large pages it shares with nodes.
  // A second part denser than estimated ends early, at an element of its
  // array, and the first reader reads the rest.
  const auto [from_node, room] = PartRoom(density, 0, 0, split, text.size());
  Parser<kSse2> first(text, doc, room);
  std::optional<SecondPart<kSse2>> second;
  if (doc.nodes.capacity() >= room && split < text.size()) {
    // Without the memory for a second part, the first reader reads alone.
    try {
      second.emplace(text, split, doc.nodes, from_node);
    } catch (const std::bad_alloc&) {
      second.reset();
    }
    if (second && second->thread.Start(&SecondPart<kSse2>::Run, &*second)) {
      first.Await(&*second, split, from_node);
    }
  }
  std::optional<Error> err = first.Run();
  if (second) {
    second->stop.store(true, std::memory_order_relaxed);
    second->thread.Join();
    if (taken != nullptr) *taken = second->taken;
  }
  if (err) return std::move(*err);
  return Ok();
}

constexpr size_t kNoSplit = SIZE_MAX;

// Where the second part of a large text may start: the first "{" from
// `from` on that follows "}" and "," (with white space between them or
// not), within a megabyte; kNoSplit when there is none.
size_t FindSplitFrom(std::string_view t, size_t from) {
  const size_t to = std::min(t.size(), from + (size_t{1} << 20));
  for (size_t i = from; i < to; ++i) {
    if (t[i] != ',') continue;
    size_t b = i;
    while (b > 0 && IsSpace(t[b - 1])) --b;
    if (b == 0 || t[b - 1] != '}') continue;
    size_t a = i + 1;
    while (a < t.size() && IsSpace(t[a])) ++a;
    if (a < t.size() && t[a] == '{') return a;
  }
  return kNoSplit;
}

// The same past the middle.
size_t FindSplit(std::string_view t) {
  return FindSplitFrom(t, t.size() / 2);
}

template <bool kSse2>
Status ReadLarge(std::string_view text, Document& doc) {
  if (InTwo(text.size(), kInTwoFromBytes)) {
    const size_t split = FindSplit(text);
    if (split != kNoSplit) return ReadInTwo<kSse2>(text, doc, split, nullptr);
  }
  return Read<kSse2>(text, doc);
}

constexpr bool kFollowSse2 = QF_SSE2 != 0;

}  // namespace

// An arriving text and its reading (ArrivingText): what the feeding thread
// tells the reading thread, and the offer of a part past a split once the
// text is whole.
struct ArrivingText::State {
  // The offer's states: none made yet; made (split, from_node, room and part
  // set before it); taken on or declined by the reader; closed (the reader
  // has ended, and takes none).
  static constexpr uint32_t kNone = 0, kOffered = 1, kTaken = 2, kDeclined = 3, kClosed = 4;

  // Tells the reader that `available` or `stop` changed.
  void Signal() {
    signal.fetch_add(1, std::memory_order_seq_cst);
    if (waiting.load(std::memory_order_seq_cst)) platform::Wake(signal);
  }
  // The reader: sleeps until a change after the `seen` value of signal.
  void WaitForMore(uint32_t seen) {
    waiting.store(true, std::memory_order_seq_cst);
    if (signal.load(std::memory_order_seq_cst) == seen) platform::WaitWhile(signal, seen);
    waiting.store(false, std::memory_order_relaxed);
  }
  // The reader, asked to park: says it reads no byte now, and sleeps.
  void Park(uint32_t seen) {
    Parked();
    WaitForMore(seen);
  }
  void Parked() {
    if (parked.exchange(1, std::memory_order_acq_rel) == 0) platform::Wake(parked);
  }

  const char* data = nullptr;
  size_t length = 0;
  size_t margin = 0;                 // ArrivingText::Begin's
  std::atomic<size_t> available{0};  // bytes in
  std::atomic<bool> stop{false};
  // Between End(true) and Take the text's memory may go: the reader parks
  // at its next look (parked), and reads on only once Take finds the text
  // still there.
  std::atomic<bool> park{false};
  std::atomic<uint32_t> parked{0};
  bool ended = false;  // End(true) came (the feeding thread's)
  std::atomic<uint32_t> signal{0};
  std::atomic<bool> waiting{false};
  // Where the reader is: its byte << 32 | its nodes, as of its last look.
  std::atomic<uint64_t> progress{0};
  std::atomic<uint32_t> offer{kNone};
  size_t split = 0, from_node = 0, room = 0;
  SecondPart<kFollowSse2>* part = nullptr;

  Document doc;             // the reader's
  bool read = false;        // the whole text read, valid: doc is its document
  platform::Thread thread;  // last: joined before the rest goes
};

namespace {

template <bool kSse2>
bool Parser<kSse2>::Whole() const {
  return follow_ == nullptr ||
         end_ == reinterpret_cast<const unsigned char*>(follow_->data) + follow_->length;
}

template <bool kSse2>
void Parser<kSse2>::Adopt() {
  ArrivingText::State& f = *follow_;
  uint32_t answer = ArrivingText::State::kDeclined;
  const auto* at = reinterpret_cast<const unsigned char*>(f.data) + f.split;
  if constexpr (kSse2 == kFollowSse2) {
    if (p_ < at && doc_.nodes.size() + 2 <= f.from_node) {
      try {
        if (doc_.nodes.capacity() < f.room) doc_.nodes.reserve(f.room);
        f.part->Prepare(std::string_view(f.data, f.length), f.split, doc_.nodes);
        second_ = f.part;
        split_at_ = at;
        node_limit_ = f.from_node;
        answer = ArrivingText::State::kTaken;
      } catch (const std::bad_alloc&) {
        // declined: the reader reads on alone
      }
    }
  }
  f.offer.store(answer, std::memory_order_release);
  platform::Wake(f.offer);
}

template <bool kSse2>
typename Parser<kSse2>::Turn Parser<kSse2>::FollowWatch() {
  ArrivingText::State& f = *follow_;
  const auto* base = reinterpret_cast<const unsigned char*>(f.data);
  // An offer is made once the text is whole: its bytes are all in below.
  if (second_ == nullptr &&
      f.offer.load(std::memory_order_acquire) == ArrivingText::State::kOffered) {
    Adopt();
  }
  for (;;) {
    if (f.stop.load(std::memory_order_acquire)) return Turn::kStop;
    const uint32_t seen = f.signal.load(std::memory_order_acquire);
    if (f.park.load(std::memory_order_acquire)) {
      f.Park(seen);
      continue;
    }
    const size_t in = f.available.load(std::memory_order_acquire);
    end_ = base + in;
    doc_.source = std::string_view(f.data, in);
    SkipSpace();
    if (in == f.length || static_cast<size_t>(end_ - p_) >= f.margin) break;
    f.WaitForMore(seen);
  }
  f.progress.store(static_cast<uint64_t>(p_ - base) << 32 | doc_.nodes.size(),
                   std::memory_order_relaxed);
  if (noted_at_ == nullptr || static_cast<size_t>(p_ - noted_at_) >= kKnownEvery) {
    if (!stack_.empty() && !stack_.back().object) noted_at_ = p_;
    NoteElement();
  }
  if (second_ != nullptr && (p_ >= split_at_ || doc_.nodes.size() + 2 > node_limit_)) {
    return TakeOrLeave();  // the text is whole by now
  }
  uintptr_t next =
      end_ == base + f.length ? UINTPTR_MAX : reinterpret_cast<uintptr_t>(end_ - f.margin);
  if (second_ != nullptr) {
    next = std::min(next, reinterpret_cast<uintptr_t>(split_at_));
  } else if (f.offer.load(std::memory_order_relaxed) == ArrivingText::State::kNone) {
    next = std::min(next, reinterpret_cast<uintptr_t>(p_) + kStopCheck);
  }
  watch_ = next;
  return Turn::kGoOn;
}

// The reading thread of an arriving text: the room for the nodes sized on
// its first 256 KiB (as ReadInTwo sizes it; a part past a split that needs
// more makes more when it is taken on), then the reading. On failure (an error, a token cut
// where the bytes in ended, no memory) the document is dropped: the text is
// read again once whole.
void ReadArriving(void* self) {
  auto& s = *static_cast<ArrivingText::State*>(self);
  std::optional<Parser<kFollowSse2>> parser;
  bool read = false;
  try {
    const size_t first = std::min(s.length, size_t{1} << 18);
    for (;;) {
      const uint32_t seen = s.signal.load(std::memory_order_acquire);
      if (s.stop.load(std::memory_order_acquire)) break;
      if (s.park.load(std::memory_order_acquire)) {
        s.Park(seen);
        continue;
      }
      if (s.available.load(std::memory_order_acquire) >= first) {
        const double density = NodeDensity(std::string_view(s.data, first));
        const double nodes = density * static_cast<double>(s.length);
        parser.emplace(std::string_view(s.data, s.length), s.doc,
                       static_cast<size_t>(nodes) + 8192);
        parser->Follow(&s);
        read = !parser->Run() && parser->Whole();
        break;
      }
      s.WaitForMore(seen);
    }
  } catch (...) {
    read = false;
  }
  if (parser) parser->LetGoOfPart();
  parser.reset();
  if (!read) s.doc = Document();
  s.read = read;
  s.offer.store(ArrivingText::State::kClosed, std::memory_order_release);
  platform::Wake(s.offer);
  s.Parked();
}

}  // namespace

ArrivingText::ArrivingText() = default;

ArrivingText::~ArrivingText() {
  End(false);
}

void ArrivingText::Begin(const char* data, size_t length, size_t from_bytes, size_t margin) {
  End(false);
  if (length >= UINT32_MAX || !InTwo(length, from_bytes)) return;
  auto state = std::make_unique<State>();
  state->data = data;
  state->length = length;
  state->margin = std::max<size_t>(margin, 1);
  // It mostly waits for bytes while they arrive: where it runs is left to
  // the system until the last part is read (Take).
  if (!state->thread.Start(&ReadArriving, state.get(), false)) return;
  state_ = std::move(state);
}

void ArrivingText::Grew(size_t size) {
  if (!state_) return;
  state_->available.store(std::min(size, state_->length), std::memory_order_release);
  state_->Signal();
}

void ArrivingText::End(bool whole) {
  if (!state_) return;
  State& s = *state_;
  if (!whole) {
    s.stop.store(true, std::memory_order_release);
    s.Signal();
    s.thread.Join();
    state_.reset();
    return;
  }
  s.ended = true;
  s.park.store(true, std::memory_order_release);
  s.Signal();
  platform::WaitWhile(s.parked, 0);
}

std::optional<Document> ArrivingText::Take(std::string_view text) {
  if (!state_) return std::nullopt;
  State& s = *state_;
  if (!s.ended || text.data() != s.data || text.size() != s.length) {
    End(false);
    return std::nullopt;
  }
  s.thread.KeepApart();
  s.available.store(s.length, std::memory_order_release);
  s.park.store(false, std::memory_order_release);
  s.Signal();
  // What is left past the reader's place is read in two: the part from an
  // element a little before its middle here, when the reader takes the
  // offer on (the reader also takes that part's nodes over, about a
  // seventh of the time it takes to read them).
  const uint64_t at = s.progress.load(std::memory_order_relaxed);
  const auto pos = static_cast<size_t>(at >> 32);
  const auto nodes = static_cast<size_t>(at & UINT32_MAX);
  const size_t split = s.length - pos >= kInTwoFromBytes
                           ? FindSplitFrom(text, pos + (s.length - pos) / 100 * 46)
                           : kNoSplit;
  std::optional<SecondPart<kFollowSse2>> part;
  if (split != kNoSplit) {
    const double density = NodeDensity(text);
    std::tie(s.from_node, s.room) = PartRoom(density, nodes, pos, split, s.length);
    s.split = split;
    part.emplace(s.from_node);
    s.part = &*part;
    uint32_t none = State::kNone;
    if (s.offer.compare_exchange_strong(none, State::kOffered, std::memory_order_acq_rel)) {
      platform::WaitWhile(s.offer, State::kOffered);
      if (s.offer.load(std::memory_order_acquire) == State::kTaken) {
        SecondPart<kFollowSse2>::Run(&*part);
        part->Finish();
      }
    }
  }
  s.thread.Join();
  std::unique_ptr<State> done = std::move(state_);
  if (!done->read) return std::nullopt;
  Document doc = std::move(done->doc);
  doc.source = text;
  return doc;
}

Result<Document> ParseDocument(std::string_view text) {
  Document doc;
  if (auto st = ParseDocument(text, doc); !st) return std::move(st).error();
  return doc;
}

Status ParseDocument(std::string_view text, Document& doc) {
  return ReadLarge<QF_SSE2 != 0>(text, doc);
}

Status ParseDocumentInOne(std::string_view text, Document& doc, Scan scan) {
  return scan == Scan::kSse2 ? Read<QF_SSE2 != 0>(text, doc) : Read<false>(text, doc);
}

Status ParseDocumentInTwo(std::string_view text, Document& doc, size_t split, Scan scan,
                          bool* taken) {
  if (taken != nullptr) *taken = false;
  return scan == Scan::kSse2 ? ReadInTwo<QF_SSE2 != 0>(text, doc, split, taken)
                             : ReadInTwo<false>(text, doc, split, taken);
}

}  // namespace qf::json
