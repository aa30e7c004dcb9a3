// A parsed JSON text in flat form: one array of nodes in text order plus the
// decoded string bytes. It is what the reader builds first; Parse turns it
// into a Value tree, and the output code renders large bodies straight from
// it, which needs far less memory and time than a tree of Values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qf::json {

enum class NodeType : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

struct Node {
  NodeType type;
  bool in_arena;  // strings: bytes in Document::arena, else in the source text
  // strings: only printable ASCII other than the quotation mark, the
  // backslash, <, > and &, which the writer copies as they are; objects:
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

// Whether two nodes are the same field for field (the byte between the flags
// and count is padding).
inline bool SameNode(const Node& a, const Node& b) {
  return a.type == b.type && a.in_arena == b.in_arena && a.verbatim == b.verbatim &&
         a.count == b.count && a.p.a == b.p.a && a.p.b == b.p.b;
}

struct Document {
  std::string_view source;  // must outlive the document
  std::string arena;        // strings that needed decoding
  std::vector<Node> nodes;  // nodes[0] is the top-level value
  // For each object, its key nodes (each followed by its value node) in
  // ascending byte order of the keys, one per distinct key (the last
  // occurrence in the text): their distances from the object's node, or,
  // for an object whose subtree spans more than 65,536 nodes (marked by
  // `verbatim` on its node), their indexes in wide_members.
  std::vector<uint16_t> members;
  std::vector<uint32_t> wide_members;

  std::string_view str(uint32_t i) const {
    const Node& n = nodes[i];
    return {(n.in_arena ? arena.data() : source.data()) + n.p.a, n.count};
  }
  // The node after the subtree that starts at i.
  uint32_t next(uint32_t i) const {
    const Node& n = nodes[i];
    return (n.type == NodeType::kArray || n.type == NodeType::kObject) ? n.p.a : i + 1;
  }
  // Key node of the k-th member (sorted) of object i; its value is at +1.
  uint32_t member_key(uint32_t i, uint32_t k) const {
    const Node& n = nodes[i];
    return n.verbatim ? wide_members[n.p.b + k] : i + members[n.p.b + k];
  }
};

// Stands for a member an object does not have.
inline constexpr uint32_t kNoMember = UINT32_MAX;

// The value node of the member of object node `obj` whose key is exactly
// `key`, or kNoMember: a binary search of the object's sorted member list.
inline uint32_t FindMember(const Document& doc, uint32_t obj, std::string_view key) {
  uint32_t lo = 0, hi = doc.nodes[obj].count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint32_t k = doc.member_key(obj, mid);
    const int c = doc.str(k).compare(key);
    if (c == 0) return k + 1;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return kNoMember;
}

// Reads one JSON text (the reader's full rules and messages). `text` must
// outlive the result.
Result<Document> ParseDocument(std::string_view text);
// The same into an existing document, whose buffers are reused (for reading
// many texts in turn). On failure doc holds no usable parse.
Status ParseDocument(std::string_view text, Document& doc);

// How the reader scans the text: sixteen bytes a step with SSE2 (every
// x86-64 machine has it; the reader uses it there), or the portable steps of
// one word or one byte. Both give the same results and messages; kSse2 on a
// build without SSE2 is the portable reader.
enum class Scan { kPortable, kSse2 };
Status ParseDocument(std::string_view text, Document& doc, Scan scan);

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

// The compact texts of the subtrees at `nodes`, comma-separated (with a
// comma before the first too when comma_first), appended to out.
void EncodeNodes(const Document& doc, const std::vector<uint32_t>& nodes, bool comma_first,
                 std::string& out);

// The indented form of the subtree at node i (the layout of EncodeIndented),
// appended to out.
void EncodeNodeIndented(const Document& doc, uint32_t i, std::string_view prefix,
                        std::string_view indent, std::string& out, ChunkSink* chunks = nullptr);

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
