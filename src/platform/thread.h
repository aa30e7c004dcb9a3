// A second thread for work that splits in two (reading a large body), and
// how many processors there are to run it on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qf::platform {

// Runs fn(arg) on a thread of its own. Start returns false when no thread
// could be made: the caller then does the work itself. Join (and the
// destructor) waits for the thread to end. fn must let no exception out
// (nothing on that thread could catch it): it catches what it may throw and
// hands its work back.
class Thread {
 public:
  Thread() = default;
  ~Thread() { Join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Start(void (*fn)(void*), void* arg);
  void Join();
  // Started and not joined yet.
  bool Running() const { return running_; }

 private:
  // What the new thread runs; the system's start routine calls it with this
  // object, which outlives the thread (Join).
  void Run() { fn_(arg_); }
  // The system's part (thread_posix.cc, thread_win32.cc): a thread that
  // calls t->Run(), its handle in *handle, or false; waiting for it to end.
  static bool StartSystemThread(Thread* t, uintptr_t* handle);
  static void JoinSystemThread(uintptr_t handle);

  void (*fn_)(void*) = nullptr;
  void* arg_ = nullptr;
  uintptr_t handle_ = 0;
  bool running_ = false;
};

// The number of processors this process may run on, at least 1.
unsigned ProcessorCount();

// Waiting for another thread to change a word: WaitWhile returns once
// `word` no longer holds `value` (it blocks in the system meanwhile), and
// Wake wakes the threads waiting on `word`, after a change to it. (The C++
// library's own atomic wait loses wake-ups in the Windows runtime this
// program is built with.)
void WaitWhile(const std::atomic<uint32_t>& word, uint32_t value);
void Wake(std::atomic<uint32_t>& word);
// The system's part of WaitWhile: sleeps while `word` holds `value` (it may
// return early; the caller looks again).
void SleepWhileHolds(const std::atomic<uint32_t>& word, uint32_t value);

// Work in pieces whose results go out in order, done by two threads: the
// first does the even pieces and passes the odd ones on between them; a
// second thread does the odd ones, each into one of two slots, unless the
// first gets to one before the second has begun it and does it itself.
//
// Either thread may leave early. A second thread that fails (out of memory)
// gives the piece it holds back (GiveBack) and ends: the first does that one
// and every later one itself. A first thread calls Stop on every way out,
// before it joins the second, which then takes no more pieces and never
// waits for a slot again.
class PieceRelay {
 public:
  struct Slot {
    std::string text;
    uint32_t end = 0;  // where the piece ends, for the one after it
  };

  // The first thread at odd piece p: true when it does p itself.
  bool TakeOver(size_t p) { return Take(p); }
  // The first thread: waits for odd piece p from the second thread, and
  // returns its slot, or null when the second thread gave p back (the first
  // then does it itself). Release gives the slot back once passed on.
  Slot* Await(size_t p) {
    Entry& e = entries_[(p / 2) % 2];
    const auto done = static_cast<uint32_t>(p + 1);
    uint32_t s = e.state.load(std::memory_order_acquire);
    while (s != done && s != (done | kGivenBack)) {
      WaitWhile(e.state, s);
      s = e.state.load(std::memory_order_acquire);
    }
    return s == done ? &e.slot : nullptr;
  }
  void Release(size_t p) { Hand(entries_[(p / 2) % 2], kFree); }
  // The first thread, on every way out before it joins the second: no piece
  // is taken any more, and a wait for a slot ends.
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
    Entry& e = entries_[(p / 2) % 2];
    for (uint32_t s = e.state.load(std::memory_order_acquire); s != kFree;
         s = e.state.load(std::memory_order_acquire)) {
      WaitWhile(e.state, s);
    }
    return Take(p);
  }
  Slot& SlotOf(size_t p) { return entries_[(p / 2) % 2].slot; }
  void Publish(size_t p) { Hand(entries_[(p / 2) % 2], static_cast<uint32_t>(p + 1)); }
  void GiveBack(size_t p) noexcept {
    Entry& e = entries_[(p / 2) % 2];
    std::string().swap(e.slot.text);
    Hand(e, static_cast<uint32_t>(p + 1) | kGivenBack);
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
    Wake(e.state);
  }

  Entry entries_[2];
  std::atomic<size_t> next_odd_{1};
};

}  // namespace qf::platform
