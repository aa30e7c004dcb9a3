// The table form: a column table for an array of objects, a key listing for
// an object.
#include "output/table.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/bytes.h"
#include "base/controls.h"
#include "base/utf8.h"
#include "json/in_two.h"
#include "json/json.h"
#include "json/large_allocator.h"
#include "platform/thread.h"

namespace qf::output {

using json::Document;
using json::FindMember;
using json::Node;
using json::NodeType;

namespace {

// How a table shows its cells and keys: their control characters as
// escapes, and on a terminal (bidi) the bidirectional formatting characters
// too, as TerminalText does. Through a pipe the bidirectional characters
// stay as they are.
inline bool NeedsCellEscapes(std::string_view text, bool bidi) {
  return HasControlCharacter(text) || (bidi && HasBidiControl(text));
}
inline void AppendCellEscaped(std::string& out, std::string_view text, bool bidi) {
  if (bidi) {
    AppendTerminalText(out, text, /*keep_lines=*/false);
  } else {
    AppendEscapedControls(out, text);
  }
}
inline size_t CellEscapedSize(std::string_view text, bool bidi) {
  return bidi ? TerminalTextSize(text, /*keep_lines=*/false) : EscapedControlsSize(text);
}

// Collects output lines and hands them to the sink in large pieces. Lines
// are written straight into its buffer, which keeps its size between
// pieces, so no byte of it is cleared more than once.
class Buffered {
 public:
  explicit Buffered(Sink& sink) : sink_(sink) { buf_.resize(kChunk + 4096); }
  ~Buffered() { Flush(); }
  // Room for n bytes: write them there and pass their end to Commit.
  char* Room(size_t n) {
    if (buf_.size() - used_ < n) {
      Flush();
      if (buf_.size() < n) buf_.resize(n);
    }
    return buf_.data() + used_;
  }
  void Commit(const char* end) {
    used_ = static_cast<size_t>(end - buf_.data());
    if (used_ >= kChunk) Flush();
  }
  void Write(std::string_view text) {
    char* o = Room(text.size());
    if (!text.empty()) std::memcpy(o, text.data(), text.size());
    Commit(o + text.size());
  }
  void Flush() {
    if (used_ != 0) sink_.Out(std::string_view(buf_.data(), used_));
    used_ = 0;
  }

 private:
  static constexpr size_t kChunk = 1 << 16;
  Sink& sink_;
  std::string buf_;
  size_t used_ = 0;
};

// Hands the pieces of a long encoding to a Buffered output, with their control
// characters escaped when `escape` is set. The encoder hands over pieces only
// between two values, so a character is never split between pieces.
class BufferedChunks final : public json::ChunkSink {
 public:
  BufferedChunks(Buffered& out, bool escape, bool bidi) : out_(out), escape_(escape), bidi_(bidi) {}
  void Take(std::string_view text) override {
    if (!escape_) {
      out_.Write(text);
      return;
    }
    escaped_.clear();
    AppendCellEscaped(escaped_, text, bidi_);
    out_.Write(escaped_);
  }

 private:
  Buffered& out_;
  bool escape_, bidi_;
  std::string escaped_;
};

// A cell's cut to width bytes: the bytes kept, and whether "..." follows
// them (when the width leaves room for it).
struct Cut {
  std::string_view kept;
  bool dots;
};
Cut CutTo(std::string_view text, size_t width) {
  if (text.size() <= width) return {text, false};
  return {text.substr(0, width > 3 ? width - 3 : width), width > 3};
}

// text with its control characters escaped, filled on the right with spaces
// to width code points.
void AppendPadded(std::string& out, std::string_view text, size_t width, bool bidi) {
  const size_t start = out.size();
  AppendCellEscaped(out, text, bidi);
  size_t n = CountCodePoints(std::string_view(out).substr(start));
  if (n < width) out.append(width - n, ' ');
}

// Where a document's strings can hold control characters. In the text's own
// bytes only DEL and U+0080 to U+009F can stand (the reader refuses the
// others unescaped); strings the reader decoded (escapes, invalid UTF-8) are
// in the arena and can hold any. One look at each, before the table, spares
// the cells of a body that has none: nearly every body. On a terminal
// (bidi) the bidirectional formatting characters count too.
class ControlsIn {
 public:
  ControlsIn(const Document& doc, bool bidi)
      : source_(InSource(doc.source) || (bidi && HasBidiControl(doc.source))),
        arena_(NeedsCellEscapes(doc.arena, bidi)) {}

  // Whether any string may hold one.
  bool Any() const { return source_ || arena_; }

  // Whether the cell text of node (formatCell's) may hold one.
  bool Cell(const Document& doc, uint32_t node) const {
    if (!Any() || node == kMissing) return false;
    const Node& n = doc.nodes[node];
    switch (n.type) {
      case NodeType::kString:
        return n.in_arena ? arena_ : source_;
      case NodeType::kArray:
      case NodeType::kObject:
        return source_ || arena_;
      default:
        return false;  // literals and numbers
    }
  }

 private:
  // A large body is looked at in two halves at once when there are two
  // processors; they overlap by a byte, for a character across the middle.
  static bool InSource(std::string_view text) {
    if (!json::InTwo(text.size(), json::kInTwoFromBytes)) return HasRawControl(text);
    struct Half {
      std::string_view text;
      bool found = false;
      static void Run(void* self) {
        auto* h = static_cast<Half*>(self);
        h->found = HasRawControl(h->text);
      }
    } second{text.substr(text.size() / 2), false};
    platform::Thread worker;
    if (!worker.Start(&Half::Run, &second)) return HasRawControl(text);
    const bool first = HasRawControl(text.substr(0, text.size() / 2 + 1));
    worker.Join();
    return first || second.found;
  }
  bool source_, arena_;
};

// Byte length of formatCell's text for the node, as the table shows it (with
// its control characters escaped when `controls` says it may hold some);
// formats into scratch only the cells whose text is not at hand.
__attribute__((always_inline)) inline size_t CellLength(const Document& doc, uint32_t node,
                                                        std::string& scratch, bool controls,
                                                        bool bidi) {
  if (node == kMissing) return 0;
  const Node& n = doc.nodes[node];
  switch (n.type) {
    case NodeType::kNull:
      return 0;
    case NodeType::kFalse:
      return 5;
    case NodeType::kTrue:
      return 4;
    case NodeType::kString:
      // Escapes only lengthen a text: one of 40 bytes or more fills its
      // column as it is.
      return controls && n.count < 40 ? CellEscapedSize(doc.str(node), bidi) : n.count;
    default: {
      // Widths stop at 40: one byte more of a nested value's text is enough
      // to tell, and escapes only lengthen it.
      if (!controls) {
        // A short list of labels (no numbers to format): its size alone.
        const size_t size = json::ShortCompactSize(doc, node, 41);
        if (size != SIZE_MAX) return size;
      }
      std::string_view text = FormatCellPrefix(doc, node, 41, scratch);
      return controls ? CellEscapedSize(text, bidi) : text.size();
    }
  }
}

// An upper bound of the bytes of a table line: a cell takes at most its
// bytes or its width, whichever is more (an escaped cell is cut to its
// width), plus padding up to its width.
size_t RowRoom(const std::vector<std::string_view>& cells, const std::vector<size_t>& widths) {
  // Padding is written sixteen spaces at a time: up to 15 bytes past the end.
  size_t room = 1 + 15;
  for (size_t c = 0; c < cells.size(); ++c) room += 2 + cells[c].size() + 2 * widths[c];
  return room;
}

// Copies n bytes from src to o: a cell is at most 40 bytes, which a few
// fixed-size moves copy (overlapping ones for lengths between) without a
// call into the C library; longer texts take memcpy. Reads and writes no
// byte outside the two ranges. An empty src may be null.
inline void CopySmall(char* o, const char* src, size_t n) {
  if (n >= 16) {
    if (n > 48) {
      std::memcpy(o, src, n);
      return;
    }
    std::memcpy(o, src, 16);
    if (n > 32) std::memcpy(o + 16, src + 16, 16);
    std::memcpy(o + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(o, src, 8);
    std::memcpy(o + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(o, src, 4);
    std::memcpy(o + n - 4, src + n - 4, 4);
  } else if (n != 0) {
    o[0] = src[0];
    o[n / 2] = src[n / 2];
    o[n - 1] = src[n - 1];
  }
}

// Writes a table line at o (with room for RowRoom bytes) and returns its
// end: each cell cut to its width, filled with spaces to its width in code
// points, cells joined by two spaces, then a line feed.
// A cell's control characters are written as escapes; only the bytes that can
// show within its width are looked at, and only in the cells that `check`
// marks (one flag per cell; null: all), none with check_none; on a terminal
// (bidi) the bidirectional formatting characters too.
char* WriteRow(char* o, const std::vector<std::string_view>& cells,
               const std::vector<size_t>& widths, bool bidi, const uint8_t* check = nullptr,
               bool check_none = false) {
  auto pad = [&o](size_t n) {
    static constexpr char kSpaces[] = "                ";
    for (size_t k = 0; k < n; k += 16) std::memcpy(o + k, kSpaces, 16);
    o += n;
  };
  std::string escaped;
  for (size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) pad(2);
    const size_t w = widths[c];
    std::string_view cell = cells[c];
    if (!check_none && (check == nullptr || check[c] != 0) &&
        NeedsCellEscapes(cell.substr(0, w + 1), bidi)) {
      // The text as shown, up to one byte past the width: enough to decide
      // the cut, since an escape is never shorter than what it stands for. A
      // two-byte character split at the end lies past the width.
      escaped.clear();
      AppendCellEscaped(escaped, cell.substr(0, w + 1), bidi);
      cell = escaped;
    }
    const Cut cut = CutTo(cell, w);
    CopySmall(o, cut.kept.data(), cut.kept.size());
    o += cut.kept.size();
    size_t n = CountCodePoints(cut.kept);
    if (cut.dots) {
      std::memcpy(o, "...", 3);
      o += 3;
      n += 3;
    }
    if (n < w) pad(w - n);
  }
  *o++ = '\n';
  return o;
}

}  // namespace

void printTable(std::string_view body, Sink& sink) {
  auto doc = json::ParseDocument(body);
  if (!doc) {
    sink.Out(body);
    return;
  }
  printTable(*doc, sink);
}

void printTable(const json::Document& doc, Sink& sink) {
  const Node& top = doc.nodes[0];
  if (top.type == NodeType::kArray) {
    if (top.count == 0) {
      sink.Err("No results.\n");
    } else {
      printArrayTable(doc, 0, sink);
    }
  } else if (top.type == NodeType::kObject) {
    printObjectTable(doc, 0, sink);
  } else {
    WriteIndented(doc, 0, sink);
  }
}

namespace {

// Appends what it is given to a string (a piece of table written by the
// second thread, passed on later).
class StringSink final : public Sink {
 public:
  explicit StringSink(std::string& text) : text_(text) {}
  void Out(std::string_view text) override { text_ += text; }
  void Err(std::string_view) override {}

 private:
  std::string& text_;
};

// The table of an array whose first element is an object: a column per
// member of that element. Widths take a first pass over the cells; the lines
// are written in a second one, so the cells are never all held at once. A
// large array is tabulated in two: the second half's widths by a second
// thread, then every other piece of rows (into one of two buffers, passed on
// in order; a piece that thread has not begun when its turn comes is
// written here).
class ArrayTable {
 public:
  ArrayTable(const Document& doc, uint32_t node, bool bidi)
      : doc_(doc), node_(node), count_(doc.nodes.count(node)), bidi_(bidi), controls_(doc, bidi) {
    const uint32_t first = node + 1;
    for (uint32_t k = 0; k < doc.nodes.count(first); ++k) {
      columns_.push_back(doc.str(doc.member_key(first, k)));
    }
    sortKeys(columns_);
    // Elements of a list mostly share the first one's keys: each column's
    // member is looked for at the same place in the sorted member list first.
    for (auto c : columns_) position_.push_back(json::FindMemberIndex(doc, first, c));
    any_ = controls_.Any();
  }

  void Print(Sink& sink, size_t piece_rows) {
    // The first pass, with the second half's rows (from element `half`) on
    // a second thread when there is one. Each notes where its pieces start,
    // for the second pass. The second half starts a whole number of pieces
    // in, which that thread first walks to, an element at a time.
    found_.resize(static_cast<size_t>(count_) * columns_.size());
    widths_.clear();
    for (auto c : columns_) widths_.push_back(CellEscapedSize(c, bidi_));
    auto half =
        piece_rows == 0 ? count_ : static_cast<uint32_t>(count_ / 2 / piece_rows * piece_rows);
    // An element the reader knew the node of, within a fifth of the middle,
    // spares that walk (a cache miss an element).
    uint32_t half_node = 0;
    if (piece_rows != 0) {
      auto off = [this](uint32_t index) {
        return index > count_ / 2 ? index - count_ / 2 : count_ / 2 - index;
      };
      for (const json::Document::KnownElement& k : doc_.known_elements) {
        if (k.array != node_ || k.index == 0 || k.index >= count_ || off(k.index) > count_ / 5 ||
            (half_node != 0 && off(k.index) >= off(half))) {
          continue;
        }
        half = k.index;
        half_node = k.node;
      }
    }
    WidthsPart second{this, half, half_node, count_, piece_rows, widths_, {}, {}};
    struct Worker {  // on every way out, the second half stops and is joined
      WidthsPart& part;
      platform::Thread thread;
      ~Worker() { part.stop.store(true, std::memory_order_relaxed); }
    } worker{second, {}};
    const bool two = half != 0 && half < count_ && worker.thread.Start(&WidthsPart::Run, &second);
    WidthsPart first{this, 0, node_ + 1, two ? half : count_, piece_rows, widths_, {}, {}};
    first.Measure();
    starts_ = std::move(first.starts);
    if (two) {
      worker.thread.Join();
      if (second.failed) {
        // That thread ran out of memory: the second half is measured here.
        second.el = 0;
        second.widths = widths_;
        second.Measure();
      }
      for (size_t c = 0; c < widths_.size(); ++c) {
        widths_[c] = std::max(first.widths[c], second.widths[c]);
      }
      starts_.insert(starts_.end(), second.starts.begin(), second.starts.end());
    } else {
      widths_ = first.widths;
    }
    starts_.push_back({count_, doc_.next(node_)});
    for (auto& w : widths_) w = std::min<size_t>(w, 40);

    Buffered out(sink);
    auto row = [&out, this](const std::vector<std::string_view>& line) {
      out.Commit(WriteRow(out.Room(RowRoom(line, widths_)), line, widths_, bidi_));
    };
    row(columns_);
    std::vector<std::string> dashes;
    for (size_t w : widths_) dashes.emplace_back(w, '-');
    row(std::vector<std::string_view>(dashes.begin(), dashes.end()));

    // The second pass: the pieces, the odd ones by a second thread when
    // there is one.
    Rows rows(*this);
    if (starts_.size() < 3 || !relay_.Start(&ArrayTable::WritePieces, this)) {
      rows.Write(0, node_ + 1, count_, out);
      return;
    }
    relay_.HandOutPieces(
        starts_.size() - 1,
        [&](size_t p) { rows.Write(starts_[p].index, starts_[p].node, starts_[p + 1].index, out); },
        [&](const json::PieceRelay::Slot& slot) {
          out.Flush();
          if (!slot.text.empty()) sink.Out(slot.text);
        });
    relay_.Join();
  }
  ArrayTable(const ArrayTable&) = delete;
  ArrayTable& operator=(const ArrayTable&) = delete;

 private:
  // The members found in the first pass are kept for the second, one small
  // number per cell: 0 for a missing member, else its place plus one, or
  // kLookAgain for a place that does not fit (an element with 65,535
  // members or more), to be looked up again.
  static constexpr uint16_t kLookAgain = 0xFFFF;

  // The place of column c's member in element el's member list, or kNoMember.
  uint32_t MemberIndex(uint32_t el, size_t c) const {
    const uint32_t k = position_[c];
    if (k < doc_.nodes.count(el) && SameBytes(doc_.str(doc_.member_key(el, k)), columns_[c])) {
      return k;
    }
    return json::FindMemberIndex(doc_, el, columns_[c]);
  }

  struct Start {
    uint32_t index, node;
  };

  // The first pass over elements from..to-1 (el: the node of element
  // `from`, or 0 to find it first): their members, the widths of their
  // cells, and where the pieces of piece_rows rows start, counted from
  // `from` (0: one piece). Only cells that are not strings or
  // literals are formatted to learn their length, and only while their
  // column is under the cap. On a second thread (Run) it ends early when
  // told to stop, and out of memory it ends `failed`, its memory given
  // back, for the first thread to measure its part.
  struct WidthsPart {
    ArrayTable* t;
    uint32_t from, el, to;
    size_t piece_rows;
    std::vector<size_t> widths;
    std::string scratch;
    std::vector<Start> starts;
    std::atomic<bool> stop{false};
    bool failed = false;
    static void Run(void* self) {
      auto& part = *static_cast<WidthsPart*>(self);
      try {
        part.Measure();
      } catch (...) {
        part.failed = true;
        std::vector<Start>().swap(part.starts);
        std::string().swap(part.scratch);
      }
    }
    void Measure() {
      const Document& doc = t->doc_;
      const size_t columns = t->columns_.size();
      if (el == 0) {
        el = t->node_ + 1;
        for (uint32_t i = 0; i < from; ++i) el = doc.next(el);
      }
      size_t piece_left = 0;  // rows left in the current piece
      for (uint32_t i = from; i < to; ++i, el = doc.next(el)) {
        if (piece_left == 0) {
          if (stop.load(std::memory_order_relaxed)) return;
          starts.push_back({i, el});
          piece_left = piece_rows == 0 ? SIZE_MAX : piece_rows;
        }
        --piece_left;
        if (doc.nodes.type(el) != NodeType::kObject) continue;
        uint16_t* found = t->found_.data() + static_cast<size_t>(i) * columns;
        for (size_t c = 0; c < columns; ++c) {
          const uint32_t k = t->MemberIndex(el, c);
          found[c] = k == json::kNoMember ? 0
                     : k < kLookAgain - 1 ? static_cast<uint16_t>(k + 1)
                                          : kLookAgain;
          // Widths are capped at 40 bytes: a column that reached that needs
          // no more lengths.
          if (widths[c] >= 40) continue;
          const uint32_t m = k == json::kNoMember ? kMissing : doc.member_key(el, k) + 1;
          const size_t len =
              CellLength(doc, m, scratch, t->any_ && t->controls_.Cell(doc, m), t->bidi_);
          widths[c] = std::max(widths[c], len);
        }
      }
    }
  };

  // The lines of rows, with what each writer needs of its own.
  class Rows {
   public:
    explicit Rows(const ArrayTable& t)
        : t_(t),
          cells_(t.columns_.size()),
          scratches_(t.columns_.size()),
          check_(t.columns_.size()) {}
    // The lines of elements from..to-1 (el: the node of element `from`).
    void Write(uint32_t from, uint32_t el, uint32_t to, Buffered& out) {
      const Document& doc = t_.doc_;
      const size_t columns = t_.columns_.size();
      const std::vector<size_t>& widths = t_.widths_;
      for (uint32_t i = from; i < to; ++i, el = doc.next(el)) {
        if (doc.nodes.type(el) != NodeType::kObject) continue;
        const uint16_t* found = t_.found_.data() + static_cast<size_t>(i) * columns;
        for (size_t c = 0; c < columns; ++c) {
          // 0 less one is kNoMember.
          const uint32_t k = found[c] == kLookAgain ? t_.MemberIndex(el, c) : found[c] - 1u;
          const uint32_t m = k == json::kNoMember ? kMissing : doc.member_key(el, k) + 1;
          // A cell shows at most one byte past its width.
          cells_[c] = FormatCellPrefix(doc, m, widths[c] + 1, scratches_[c]);
          if (t_.any_) check_[c] = t_.controls_.Cell(doc, m);
        }
        out.Commit(WriteRow(out.Room(RowRoom(cells_, widths)), cells_, widths, t_.bidi_,
                            check_.data(), !t_.any_));
      }
    }

   private:
    const ArrayTable& t_;
    std::vector<std::string_view> cells_;
    // Cell texts that are built (not strings) each need their own storage
    // for the length of a row.
    std::vector<std::string> scratches_;
    std::vector<uint8_t> check_;
  };

  // The second thread of the second pass: the odd pieces the first has not
  // written itself.
  static void WritePieces(void* self) {
    auto& t = *static_cast<ArrayTable*>(self);
    try {
      Rows rows(t);
      t.relay_.MakePieces(
          t.starts_.size() - 1, [](size_t) {},
          [&](size_t p, json::PieceRelay::Slot& slot) {
            slot.text.clear();
            StringSink to_text(slot.text);
            Buffered out(to_text);
            rows.Write(t.starts_[p].index, t.starts_[p].node, t.starts_[p + 1].index, out);
          });
    } catch (...) {
      // No memory for the rows' scratch: the first thread writes every piece.
    }
  }

  const Document& doc_;
  const uint32_t node_, count_;
  const bool bidi_;
  const ControlsIn controls_;
  bool any_;
  std::vector<std::string_view> columns_;
  std::vector<uint32_t> position_;
  std::vector<size_t> widths_;
  std::vector<uint16_t, json::LargeAllocator<uint16_t>> found_;
  std::vector<Start> starts_;
  json::PieceRelay relay_;  // last: its thread is joined before the rest goes
};

}  // namespace

void printArrayTable(const Document& doc, uint32_t node, Sink& sink) {
  printArrayTable(
      doc, node, sink,
      json::InTwo(doc.next(node) - node, json::kInTwoFromNodes) ? json::kTablePieceRows : 0);
}

void printArrayTable(const Document& doc, uint32_t node, Sink& sink, size_t piece_rows) {
  const uint32_t first = node + 1;
  if (doc.nodes.count(node) == 0) return;
  if (doc.nodes.type(first) != NodeType::kObject) {
    WriteIndented(doc, node, sink);
    return;
  }
  ArrayTable(doc, node, sink.Terminal()).Print(sink, piece_rows);
}

void printObjectTable(const Document& doc, uint32_t node, Sink& sink) {
  uint32_t count = doc.nodes.count(node);
  std::vector<std::string_view> keys;
  size_t longest = 0;
  const bool bidi = sink.Terminal();
  for (uint32_t k = 0; k < count; ++k) {
    keys.push_back(doc.str(doc.member_key(node, k)));
    longest = std::max(longest, CellEscapedSize(keys.back(), bidi));
  }
  sortKeys(keys);
  const ControlsIn controls(doc, bidi);
  Buffered out(sink);
  std::string scratch, line;
  for (auto key : keys) {
    line.clear();
    AppendPadded(line, key, longest, bidi);
    line += "  ";
    const uint32_t value = FindMember(doc, node, key);
    const NodeType type = doc.nodes.type(value);
    if (type == NodeType::kArray || type == NodeType::kObject) {
      // formatCell's compact text, written in pieces as it is encoded: a
      // member can hold nearly the whole body (a page's "data").
      out.Write(line);
      scratch.clear();
      BufferedChunks chunks(out, controls.Cell(doc, value), bidi);
      json::EncodeNode(doc, value, scratch, &chunks);
      chunks.Take(scratch);
      out.Write("\n");
      continue;
    }
    AppendCellEscaped(line, formatCell(doc, value, scratch), bidi);
    line += '\n';
    out.Write(line);
  }
}

std::string_view FormatCellPrefix(const Document& doc, uint32_t node, size_t at_least,
                                  std::string& scratch) {
  if (node != kMissing &&
      (doc.nodes.type(node) == NodeType::kArray || doc.nodes.type(node) == NodeType::kObject)) {
    return json::EncodeNodePrefix(doc, node, at_least, scratch);
  }
  return formatCell(doc, node, scratch);
}

std::string_view formatCell(const Document& doc, uint32_t node, std::string& scratch) {
  if (node == kMissing) return {};
  const Node& n = doc.nodes[node];
  switch (n.type) {
    case NodeType::kNull:
      return {};
    case NodeType::kFalse:
      return "false";
    case NodeType::kTrue:
      return "true";
    case NodeType::kString:
      return doc.str(node);
    case NodeType::kNumber: {
      scratch.clear();
      double d = n.number;
      // A whole number in the range of int64_t (the round trip through the
      // integer drops a fraction; no call into the maths library).
      if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
          static_cast<double>(static_cast<int64_t>(d)) == d) {
        json::AppendInteger(scratch, static_cast<int64_t>(d));
      } else {
        json::AppendCellNumber(scratch, d);
      }
      return scratch;
    }
    case NodeType::kArray:
    case NodeType::kObject:
      scratch.clear();
      json::EncodeNode(doc, node, scratch);
      return scratch;
  }
  return {};
}

namespace {

// The key lower-cased (simple mapping) when that gives ASCII text, which is
// all the weight table needs; empty otherwise.
std::string LowerAscii(std::string_view key) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const auto* end = p + key.size();
  while (p < end) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(p, end, &cp);
    if (len == 0) return {};
    p += len;
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    if (cp == 0x130) cp = 'i';   // capital I with dot above
    if (cp == 0x212A) cp = 'k';  // Kelvin sign
    if (cp >= 0x80) return {};
    out += static_cast<char>(cp);
  }
  return out;
}

}  // namespace

int keyWeight(std::string_view key) {
  if (key.size() > 64) return 0;  // longer than any weighted key can be spelled
  std::string k = LowerAscii(key);
  if (k == "id") return -2;
  if (k == "name" || k == "title") return -1;
  if (k == "body" || k == "content" || k == "description") return 1;
  return 0;
}

void sortKeys(std::vector<std::string_view>& keys) {
  std::sort(keys.begin(), keys.end(), [](std::string_view a, std::string_view b) {
    int wa = keyWeight(a), wb = keyWeight(b);
    return wa != wb ? wa < wb : a < b;
  });
}

}  // namespace qf::output
