// Work on a large body done in two threads: when the reader, the indented
// writer and the table do so, and how the writer and the table hand pieces
// of text between their two threads. Each does it inside one step, and the
// second thread is joined before that step's output is complete, so that
// what comes out is the same, byte for byte, as from one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/thread.h"

namespace qf::json {

// Texts from this size on are read in two (reader.cc), and looked at in two
// halves for raw control characters before a table (output/table.cc).
inline constexpr size_t kInTwoFromBytes = size_t{2} << 20;
// Values from this many nodes on are written indented in two (writer.cc),
// in pieces of about kWriterPieceNodes nodes, and tabulated in two
// (output/table.cc), in pieces of kTablePieceRows rows: a few hundred
// kilobytes of text a piece.
inline constexpr uint64_t kInTwoFromNodes = uint64_t{1} << 18;
inline constexpr size_t kWriterPieceNodes = size_t{1} << 14;
inline constexpr size_t kTablePieceRows = 512;

// Whether work of this size (bytes or nodes) is done in two: from `from` on,
// on a machine with two processors to run the threads on.
inline bool InTwo(uint64_t size, uint64_t from) {
  return size >= from && platform::ProcessorCount() >= 2;
}

// Work in pieces whose results go out in order, done by two threads: the
// first does the even pieces and passes the odd ones on between them; a
// second thread does the odd ones, each into one of two slots, unless the
// first gets to one before the second has begun it and does it itself.
// HandOutPieces is the first thread's loop, MakePieces the second's.
//
// Either thread may leave early. A second thread that fails (out of memory)
// gives the piece it holds back and ends: the first does that one and every
// later one itself. On every way out of the first thread (the relay going,
// an exception from the output too), the second is told to stop, takes no
// more pieces and never waits for a slot again, and is joined.
class PieceRelay {
 public:
  struct Slot {
    std::string text;
    uint32_t end = 0;  // where the piece ends, for the one after it
  };

  PieceRelay() = default;
  ~PieceRelay() {
    if (second_.Running()) Stop();
  }
  PieceRelay(const PieceRelay&) = delete;
  PieceRelay& operator=(const PieceRelay&) = delete;

  // Starts fn(arg) as the second thread, which runs MakePieces; false when
  // no thread could be made (the first then does every piece: HandOutPieces
  // takes each odd piece over).
  bool Start(void (*fn)(void*), void* arg) { return second_.Start(fn, arg); }
  // Waits for the second thread to end, once every piece is out.
  void Join() { second_.Join(); }

  // The first thread: pieces 0 to pieces-1 in order, each done here by
  // `make_here(p)` or passed on from the second thread by `pass_on(slot)`.
  template <class MakeHere, class PassOn>
  void HandOutPieces(size_t pieces, MakeHere&& make_here, PassOn&& pass_on) {
    for (size_t p = 0; p < pieces; ++p) {
      // A piece the second thread has not begun (it is busy or not
      // running) is done here.
      if (p % 2 == 0 || Take(p)) {
        make_here(p);
        continue;
      }
      const Slot* slot = Await(p);
      if (slot == nullptr) {  // given back: that thread ran out of memory
        make_here(p);
      } else {
        pass_on(*slot);
      }
      Release(p);
    }
  }

  // The second thread: each odd piece below `pieces` that the first has not
  // taken, made by `make(p, slot)` into its slot once free. `approach(p)`
  // comes first for every piece it looks at, taken or not. Out of memory
  // (an exception from either), it gives the piece it holds back and ends.
  template <class Approach, class Make>
  void MakePieces(size_t pieces, Approach&& approach, Make&& make) noexcept {
    constexpr size_t kNone = SIZE_MAX;
    size_t held = kNone;
    try {
      for (size_t p = Next(); p < pieces; p = Next()) {
        approach(p);
        if (!Claim(p)) continue;  // the first thread got there first
        held = p;
        make(p, SlotOf(p));
        held = kNone;
        Publish(p);
      }
    } catch (...) {
      if (held != kNone) GiveBack(held);
    }
  }

 private:
  // A slot's state: free, or holding piece p (as p + 1), or piece p given
  // back (p + 1 with kGivenBack).
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kGivenBack = uint32_t{1} << 31;
  // next_odd_ once stopped: past any piece, with room to add to it.
  static constexpr size_t kStopped = SIZE_MAX / 2;
  struct Entry {
    Slot slot;
    std::atomic<uint32_t> state{kFree};
  };

  // The odd pieces are taken in order, each by the first thread to get to it.
  bool Take(size_t p) {
    size_t expected = p;
    return next_odd_.compare_exchange_strong(expected, p + 2, std::memory_order_acq_rel);
  }
  static void Hand(Entry& e, uint32_t state) {
    e.state.store(state, std::memory_order_release);
    platform::Wake(e.state);
  }
  Entry& EntryOf(size_t p) { return entries_[(p / 2) % 2]; }

  // The first thread: waits for odd piece p from the second thread, and
  // returns its slot, or null when the second thread gave p back. Release
  // gives the slot back once passed on.
  Slot* Await(size_t p) {
    Entry& e = EntryOf(p);
    const auto done = static_cast<uint32_t>(p + 1);
    uint32_t s = e.state.load(std::memory_order_acquire);
    while (s != done && s != (done | kGivenBack)) {
      platform::WaitWhile(e.state, s);
      s = e.state.load(std::memory_order_acquire);
    }
    return s == done ? &e.slot : nullptr;
  }
  void Release(size_t p) { Hand(EntryOf(p), kFree); }
  // No piece is taken any more, and a wait for a slot ends.
  void Stop() {
    next_odd_.exchange(kStopped, std::memory_order_acq_rel);
    for (Entry& e : entries_) Hand(e, kFree);
  }

  // The second thread: the next odd piece nobody has taken (maybe past the
  // last); Claim waits for its slot and takes it (false when the first
  // thread took it meanwhile, or stopped); Publish hands the slot's piece
  // over; GiveBack hands piece p back undone, its slot's memory freed.
  size_t Next() const { return next_odd_.load(std::memory_order_acquire); }
  bool Claim(size_t p) {
    Entry& e = EntryOf(p);
    for (uint32_t s = e.state.load(std::memory_order_acquire); s != kFree;
         s = e.state.load(std::memory_order_acquire)) {
      platform::WaitWhile(e.state, s);
    }
    return Take(p);
  }
  Slot& SlotOf(size_t p) { return EntryOf(p).slot; }
  void Publish(size_t p) { Hand(EntryOf(p), static_cast<uint32_t>(p + 1)); }
  void GiveBack(size_t p) noexcept {
    Entry& e = EntryOf(p);
    std::string().swap(e.slot.text);
    Hand(e, static_cast<uint32_t>(p + 1) | kGivenBack);
  }

  Entry entries_[2];
  std::atomic<size_t> next_odd_{1};
  platform::Thread second_;  // last: joined before the rest goes
};

}  // namespace qf::json
