// A parsed JSON text in flat form: one array of nodes in text order plus the
// decoded string bytes. It is what the reader builds first; Parse turns it
// into a Value tree, and the output code renders large bodies straight from
// it, which needs far less memory and time than a tree of Values.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/in_two.h"
#include "json/large_allocator.h"

namespace qf::json {

enum class NodeType : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

// One node in full, as NodeArray below gives it.
struct Node {
  NodeType type;
  bool in_arena;  // strings: bytes in Document::arena, else in the source text
  // strings: no controls, quotation mark, backslash, <, >, &, U+2028 or
  // U+2029 (valid UTF-8 otherwise), which the writer copies as they are; objects:
  // the member list is in Document::wide_members
  bool verbatim;
  uint32_t count;  // strings: byte length; arrays: elements; objects: distinct members
  union {
    double number;
    struct {
      uint32_t a;  // strings: offset; arrays and objects: index one past the subtree
      uint32_t b;  // objects: offset of the member list in Document::members
    } p;
  };
};
static_assert(sizeof(Node) == 16);

// The nodes of a document as they are stored: one tag byte (the type and the
// two flags) and one eight-byte slot per node, nine bytes in all against the
// sixteen of a Node; operator[] gives the node in full. The slot holds a
// number's value; a string's offset and length; an array's end and count;
// for an object, its member list's offset, its end (as a distance) and its
// count, or for a wide object (more than 65,536 nodes in its subtree) the
// index of those three in a side table.
class NodeArray {
 public:
  Node operator[](uint32_t i) const {
    const uint8_t tag = tags_[i];
    const uint64_t slot = slots_[i];
    Node n{static_cast<NodeType>(tag & kTypeBits),
           (tag & kInArena) != 0,
           (tag & kVerbatim) != 0,
           0,
           {}};
    switch (n.type) {
      case NodeType::kNumber:
        std::memcpy(&n.number, &slot, sizeof slot);
        break;
      case NodeType::kString:
      case NodeType::kArray:
        n.count = static_cast<uint32_t>(slot >> 32);
        n.p.a = static_cast<uint32_t>(slot);
        break;
      case NodeType::kObject:
        if (n.verbatim) {
          const Wide& w = wide_[static_cast<uint32_t>(slot)];
          n.count = w.count;
          n.p.a = w.end;
          n.p.b = w.members;
        } else {
          n.count = static_cast<uint32_t>(slot >> 49);
          n.p.a = i + static_cast<uint32_t>((slot >> 32) & kSpanMask);
          n.p.b = static_cast<uint32_t>(slot);
        }
        break;
      default:
        break;
    }
    return n;
  }
  NodeType type(uint32_t i) const { return static_cast<NodeType>(tags_[i] & kTypeBits); }
  // Parts of nodes of a known type, without the rest of operator[]'s work.
  // A string's bytes: whether they are in the arena, their offset and length.
  bool in_arena(uint32_t i) const { return (tags_[i] & kInArena) != 0; }
  uint32_t offset(uint32_t i) const { return static_cast<uint32_t>(slots_[i]); }
  uint32_t length(uint32_t i) const { return static_cast<uint32_t>(slots_[i] >> 32); }
  bool verbatim(uint32_t i) const { return (tags_[i] & kVerbatim) != 0; }
  double number(uint32_t i) const {
    double d;
    std::memcpy(&d, &slots_[i], sizeof d);
    return d;
  }
  // Elements of an array, distinct members of an object.
  uint32_t count(uint32_t i) const {
    const uint8_t tag = tags_[i];
    if ((tag & kTypeBits) == static_cast<uint8_t>(NodeType::kArray)) return length(i);
    if ((tag & kVerbatim) != 0) return wide_[offset(i)].count;
    return static_cast<uint32_t>(slots_[i] >> 49);
  }
  // The node after the subtree that starts at i.
  uint32_t next(uint32_t i) const {
    const uint8_t tag = tags_[i];
    switch (static_cast<NodeType>(tag & kTypeBits)) {
      case NodeType::kArray:
        return static_cast<uint32_t>(slots_[i]);
      case NodeType::kObject:
        if ((tag & kVerbatim) != 0) return wide_[static_cast<uint32_t>(slots_[i])].end;
        return i + static_cast<uint32_t>((slots_[i] >> 32) & kSpanMask);
      default:
        return i + 1;
    }
  }
  // Key node of the k-th member (sorted) of object i, given the member lists.
  uint32_t member_key(uint32_t i, uint32_t k, const uint8_t* narrow_members,
                      const uint16_t* members, const uint32_t* wide_members) const {
    const uint8_t tag = tags_[i];
    if ((tag & kNarrowList) != 0) return i + narrow_members[offset(i) + k];
    if ((tag & kVerbatim) != 0) return wide_members[wide_[offset(i)].members + k];
    return i + members[offset(i) + k];
  }

  NodeArray() = default;
  ~NodeArray() { Free(); }
  NodeArray(const NodeArray& other) { *this = other; }
  NodeArray(NodeArray&& other) noexcept { *this = std::move(other); }
  NodeArray& operator=(const NodeArray& other) {
    if (this != &other) {
      if (borrowed_) Free();
      size_ = 0;
      Reallocate(other.size_);
      size_ = other.size_;
      if (size_ != 0) {
        std::memcpy(tags_, other.tags_, size_);
        std::memcpy(slots_, other.slots_, size_ * sizeof(uint64_t));
      }
      wide_ = other.wide_;
    }
    return *this;
  }
  NodeArray& operator=(NodeArray&& other) noexcept {
    if (this == &other) return *this;
    Free();
    tags_ = std::exchange(other.tags_, nullptr);
    slots_ = std::exchange(other.slots_, nullptr);
    wide_ = std::move(other.wide_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    borrowed_ = std::exchange(other.borrowed_, false);
    return *this;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Keeps the room for the next document.
  void clear() {
    size_ = 0;
    wide_.clear();
  }
  void reserve(size_t n) {
    if (n > capacity_) Reallocate(n);
  }
  // Appending nodes (the reader). A container is added when it opens and
  // completed by Close* when it closes, with the nodes of its subtree added
  // in between.
  void AddLiteral(NodeType t) { Add(static_cast<uint8_t>(t), 0); }
  __attribute__((always_inline)) void AddNumber(double d) {
    uint64_t slot;
    std::memcpy(&slot, &d, sizeof slot);
    Add(static_cast<uint8_t>(NodeType::kNumber), slot);
  }
  __attribute__((always_inline)) void AddString(uint32_t offset, uint32_t length, bool in_arena,
                                                bool verbatim) {
    Add(static_cast<uint8_t>(static_cast<uint8_t>(NodeType::kString) | (in_arena ? kInArena : 0) |
                             (verbatim ? kVerbatim : 0)),
        uint64_t{length} << 32 | offset);
  }
  uint32_t AddContainer(NodeType t) {
    Add(static_cast<uint8_t>(t), 0);
    return static_cast<uint32_t>(size_ - 1);
  }
  void CloseArray(uint32_t i, uint32_t count) {
    slots_[i] = uint64_t{count} << 32 | static_cast<uint32_t>(size_);
  }
  // `members` is the offset of the member list in Document::members, or
  // for a `narrow` object (the subtree spans at most 256 nodes) in
  // Document::narrow_members, or for a `wide` one (more than 65,536) in
  // Document::wide_members.
  void CloseObject(uint32_t i, uint32_t count, uint32_t members, bool narrow, bool wide) {
    const auto end = static_cast<uint32_t>(size_);
    if (narrow) tags_[i] |= kNarrowList;
    if (wide) {
      tags_[i] |= kVerbatim;
      slots_[i] = wide_.size();
      wide_.push_back(Wide{count, end, members});
    } else {
      // A narrow object spans at most 65,536 nodes: at most 32,767 members,
      // and its end within 17 bits of it.
      slots_[i] = uint64_t{count} << 49 | uint64_t{end - i} << 32 | members;
    }
  }

  // A view of `owner`'s room from node `from` on, for a second reader that
  // fills it while the owner fills the nodes before it. The view never
  // grows (its reader stops before the room runs out) and frees nothing.
  void BorrowRoom(const NodeArray& owner, size_t from) {
    Free();
    tags_ = owner.tags_;
    slots_ = owner.slots_;
    size_ = from;
    capacity_ = owner.capacity_;
    borrowed_ = true;
    wide_.clear();
  }
  // Takes the nodes a second reader wrote into this array's room through
  // `part` (a view from node `from` on, from >= size()): they move down to
  // follow this array's nodes, and what points at nodes or into the
  // document's side lists is renumbered. `narrow_members`, `members`,
  // `wide_members` and `arena` are where part's member lists and decoded
  // strings start once appended to this array's document.
  void TakeTail(const NodeArray& part, size_t from, uint32_t narrow_members, uint32_t members,
                uint32_t wide_members, uint32_t arena) {
    const auto delta = static_cast<uint32_t>(from - size_);
    const auto wide = static_cast<uint32_t>(wide_.size());
    const size_t n = part.size_ - from;
    // Moved in bulk, then renumbered where needed: most nodes are strings
    // in the text and literals, which point at nothing that moves.
    uint8_t* const tags = tags_ + size_;
    uint64_t* const slots = slots_ + size_;
    std::memmove(tags, tags_ + from, n);
    std::memmove(slots, slots_ + from, n * sizeof(uint64_t));
    for (size_t k = 0; k < n; ++k) {
      const uint8_t tag = tags[k];
      switch (static_cast<NodeType>(tag & kTypeBits)) {
        case NodeType::kArray:
          slots[k] -= delta;  // the end, in the low half
          break;
        case NodeType::kObject:
          slots[k] += (tag & kNarrowList) != 0 ? narrow_members
                      : (tag & kVerbatim) != 0 ? wide
                                               : members;
          break;
        case NodeType::kString:
          if ((tag & kInArena) != 0) slots[k] += arena;
          break;
        default:
          break;
      }
    }
    for (const Wide& w : part.wide_) {
      wide_.push_back(Wide{w.count, w.end - delta, w.members + wide_members});
    }
    size_ += n;
  }

  friend bool operator==(const NodeArray& a, const NodeArray& b) {
    return a.size_ == b.size_ && a.wide_ == b.wide_ &&
           (a.size_ == 0 || (std::memcmp(a.tags_, b.tags_, a.size_) == 0 &&
                             std::memcmp(a.slots_, b.slots_, a.size_ * sizeof(uint64_t)) == 0));
  }

 private:
  __attribute__((always_inline)) void Add(uint8_t tag, uint64_t slot) {
    if (size_ == capacity_) Reallocate(capacity_ < 16 ? 16 : capacity_ * 2);
    tags_[size_] = tag;
    slots_[size_] = slot;
    ++size_;
  }
  // Room for n nodes, the first size_ kept: the tags, then the slots, in
  // one block (the tags first, so that the two filled parts nearly meet and
  // share their large pages). The new room is not cleared, so memory
  // reserved on a guess costs nothing until it is written.
  __attribute__((noinline)) void Reallocate(size_t n) {
    if (borrowed_) __builtin_trap();  // a view's reader never lets it fill up
    uint64_t* block = LargeAllocator<uint64_t>().allocate(BlockWords(n));
    auto* tags = reinterpret_cast<uint8_t*>(block);
    uint64_t* slots = block + (n + 7) / 8;
    if (size_ != 0) {
      std::memcpy(tags, tags_, size_);
      std::memcpy(slots, slots_, size_ * sizeof(uint64_t));
    }
    Free();
    tags_ = tags;
    slots_ = slots;
    capacity_ = n;
  }
  void Free() {
    if (borrowed_) {
      tags_ = nullptr;
      slots_ = nullptr;
      borrowed_ = false;
      return;
    }
    if (tags_ != nullptr) {
      LargeAllocator<uint64_t>().deallocate(reinterpret_cast<uint64_t*>(tags_),
                                            BlockWords(capacity_));
    }
  }
  static size_t BlockWords(size_t n) { return n + (n + 7) / 8; }

  // kNarrowList: an object whose member list is in Document::narrow_members.
  static constexpr uint8_t kTypeBits = 7, kInArena = 8, kVerbatim = 16, kNarrowList = 32;
  static constexpr uint64_t kSpanMask = (uint64_t{1} << 17) - 1;
  struct Wide {
    uint32_t count, end, members;
    friend bool operator==(const Wide&, const Wide&) = default;
  };
  uint8_t* tags_ = nullptr;
  uint64_t* slots_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
  bool borrowed_ = false;  // a view of another array's room: BorrowRoom
  std::vector<Wide> wide_;
};

struct Document {
  std::string_view source;  // must outlive the document
  std::string arena;        // strings that needed decoding
  NodeArray nodes;          // nodes[0] is the top-level value
  // For each object, its key nodes (each followed by its value node) in
  // ascending byte order of the keys, one per distinct key (the last
  // occurrence in the text): their distances from the object's node, one
  // byte each for an object whose subtree spans at most 256 nodes (most
  // objects: narrow_members), two for a larger one (members), or, for an
  // object whose subtree spans more than 65,536 nodes (marked by `verbatim`
  // on its node), their indexes in wide_members.
  std::vector<uint8_t, LargeAllocator<uint8_t>> narrow_members;
  std::vector<uint16_t, LargeAllocator<uint16_t>> members;
  std::vector<uint32_t> wide_members;
  // Elements of arrays whose nodes the reader came to know on its way
  // (where it took the part another thread read, and about every megabyte
  // of a text read while it arrived): the array's node, the element's index
  // in it and the element's node. Work that splits an array's elements in
  // two can start its second half at one of them instead of walking there.
  struct KnownElement {
    uint32_t array, index, node;
  };
  std::vector<KnownElement> known_elements;

  std::string_view str(uint32_t i) const {
    return {(nodes.in_arena(i) ? arena.data() : source.data()) + nodes.offset(i), nodes.length(i)};
  }
  // The node after the subtree that starts at i.
  uint32_t next(uint32_t i) const { return nodes.next(i); }
  // Key node of the k-th member (sorted) of object i; its value is at +1.
  uint32_t member_key(uint32_t i, uint32_t k) const {
    return nodes.member_key(i, k, narrow_members.data(), members.data(), wide_members.data());
  }
};

// Stands for a member an object does not have.
inline constexpr uint32_t kNoMember = UINT32_MAX;

// The place in the sorted member list of object node `obj` of the member
// whose key is exactly `key`, or kNoMember: a binary search.
inline uint32_t FindMemberIndex(const Document& doc, uint32_t obj, std::string_view key) {
  uint32_t lo = 0, hi = doc.nodes.count(obj);
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const int c = doc.str(doc.member_key(obj, mid)).compare(key);
    if (c == 0) return mid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return kNoMember;
}

// The value node of the member of object node `obj` whose key is exactly
// `key`, or kNoMember.
inline uint32_t FindMember(const Document& doc, uint32_t obj, std::string_view key) {
  const uint32_t k = FindMemberIndex(doc, obj, key);
  return k == kNoMember ? kNoMember : doc.member_key(obj, k) + 1;
}

// Reads one JSON text (the reader's full rules and messages), in two when
// it is large and the machine has two processors (see ParseDocumentInTwo).
// `text` must outlive the result.
Result<Document> ParseDocument(std::string_view text);
// The same into an existing document, whose buffers are reused (for reading
// many texts in turn). On failure doc holds no usable parse.
Status ParseDocument(std::string_view text, Document& doc);

// How the reader scans the text: sixteen bytes a step with SSE2 (every
// x86-64 machine has it; the reader uses it there), or the portable steps of
// one word or one byte. Both give the same results and messages; kSse2 on a
// build without SSE2 is the portable reader.
enum class Scan { kPortable, kSse2 };
// Reads the text in one thread, whatever its size, with the scan given.
Status ParseDocumentInOne(std::string_view text, Document& doc, Scan scan);

// ParseDocument reads a text of a few megabytes or more in two when the
// machine has two processors: the part from an element of an array past the
// middle on is read on a second thread, and taken when the reading gets
// there, if it turns out to be where an element starts. The document and
// the messages are the same as reading in one. This reads so with the
// second part from byte `split` on, whatever the text's size, and tells in
// `taken` whether that part was used.
Status ParseDocumentInTwo(std::string_view text, Document& doc, size_t split, Scan scan,
                          bool* taken);

// Reads a large text while it arrives (an answer's body coming in), so that
// little of the reading is left once the last byte is in: a second thread
// reads from the start as far as the bytes in allow, and when they are all
// in, this thread reads the part from an element past the middle of what
// is left, as ParseDocument reads in two. Its document is the one
// ParseDocument gives, for the same text; the thread that feeds it (Begin,
// Grew, End) is the one that takes it (Take). Between End and Take the
// reading waits, so that the HTTP library can be let go of first.
class ArrivingText {
 public:
  ArrivingText();
  ~ArrivingText();  // stops and joins the reading, if any
  ArrivingText(const ArrivingText&) = delete;
  ArrivingText& operator=(const ArrivingText&) = delete;

  // A value is begun only with this many bytes in after it (or the whole
  // text): a longer token, cut where the bytes in end, makes the reading
  // fail, and the text is read again once whole.
  static constexpr size_t kMargin = size_t{1} << 18;

  // The text will stand at `data`, `length` bytes once whole, and none of
  // it is in yet. Below `from_bytes` (a few megabytes), or with one
  // processor, nothing is read (Take gives nothing). A reading begun before
  // is stopped. (The fuzz target reads small texts with a small margin.)
  void Begin(const char* data, size_t length, size_t from_bytes = kInTwoFromBytes,
             size_t margin = kMargin);
  // Its first `size` bytes are in, and stay as they are.
  void Grew(size_t size);
  // No more bytes come: `whole` when all `length` are in, else the reading
  // stops (and what it read is dropped). Either way the text's memory may go
  // once this returns: a whole text's reading waits, touching none of it,
  // for Take.
  void End(bool whole);
  // The document of `text`, when it is the text read (the same memory, its
  // `length` bytes whole, as End(true) left it): the reading is finished
  // here. Nothing otherwise, or when the reading failed (ParseDocument then
  // reads it, with its messages). At most once a text.
  std::optional<Document> Take(std::string_view text);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Receives the text of a long encoding in pieces: called with the text so
// far whenever it grows past 64 KiB, after which the encoder writes over
// that text again (the output string keeps its size, so no byte of it is
// cleared twice). At the end the string holds only what was not taken.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual void Take(std::string_view text) = 0;
};

// Compact JSON text of the subtree at node i, appended to out.
void EncodeNode(const Document& doc, uint32_t i, std::string& out, ChunkSink* chunks = nullptr);

// EncodeNode's text, or its beginning when that is at least `at_least`
// bytes long: the encoding may stop after any value from there on. It is
// written from the start of `buf`, whose bytes serve as room (buf grows when
// they run out and keeps its size for the next text); the text is the view
// returned, valid until buf changes.
std::string_view EncodeNodePrefix(const Document& doc, uint32_t i, size_t at_least,
                                  std::string& buf);

// The size of EncodeNode's text of the array or object at node i when it is
// below `limit` and the value holds only null, true, false and strings
// copied as they are (a list of short labels, say), found without writing
// it; SIZE_MAX otherwise.
size_t ShortCompactSize(const Document& doc, uint32_t i, size_t limit);

// The compact texts of the subtrees at `nodes`, comma-separated (with a
// comma before the first too when comma_first), appended to out.
//
// The compact text of parsed values is at most kMostCompactGrowth times as
// long as the text they were read from: "<", ">" and "&" become six bytes
// ("\u003c"), a number such as 1e20 (four bytes) its 21 digits; every other
// token keeps its length or shrinks, and white space goes.
void EncodeNodes(const Document& doc, const std::vector<uint32_t>& nodes, bool comma_first,
                 std::string& out);
inline constexpr uint64_t kMostCompactGrowth = 6;

// The indented form of the subtree at node i (the layout of EncodeIndented),
// appended to out.
void EncodeNodeIndented(const Document& doc, uint32_t i, std::string_view prefix,
                        std::string_view indent, std::string& out, ChunkSink* chunks = nullptr);

// EncodeNodeIndented writes a value of a few hundred thousand nodes or
// more in two when it has a chunk sink and the machine two processors: the
// elements of its big array (the value itself, or the member of an object
// that holds more than half of it) go in pieces, every other one written by
// a second thread. The text is the same. This writes so with pieces of
// `piece_nodes` nodes, whatever the value's size; false, with nothing
// written, when the value has no big array or it makes one piece.
bool EncodeNodeIndentedInTwo(const Document& doc, uint32_t i, std::string_view prefix,
                             std::string_view indent, std::string& out, ChunkSink& chunks,
                             size_t piece_nodes);

// A number in the table cells' form: shortest digits, exponent notation
// when the first digit's power of ten is below -4 or 6 and more, with at
// least two exponent digits (1.2345675e+06, 1e-05).
void AppendCellNumber(std::string& out, double v);

// Incremental re-indenter for valid JSON text (the state survives between
// chunks).
class Indenter {
 public:
  Indenter(std::string_view prefix, std::string_view indent) : prefix_(prefix), indent_(indent) {}
  void Feed(std::string_view chunk, std::string& out);

 private:
  void Newline(std::string& out) const;
  std::string_view prefix_, indent_;
  size_t depth_ = 0;
  bool in_string_ = false, escaped_ = false, need_indent_ = false;
};

}  // namespace qf::json
