// A second thread for work that splits in two (reading a large body), how
// many processors there are to run it on, and how one thread waits for
// another. What is done in two, and how the pieces are handed over, is the
// JSON side's (json/in_two.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qf::platform {

// Runs fn(arg) on a thread of its own. Start returns false when no thread
// could be made: the caller then does the work itself. Join (and the
// destructor) waits for the thread to end. On Linux, with more than one
// processor to run on, the thread starts on another processor than its
// starter's, and the starter keeps to its own processor until the join:
// left to itself the system often starts the thread beside its starter and
// moves it only tens of milliseconds later (in a virtual machine an idle
// processor can look taken to it), the whole of the work the two share. fn must let no exception
// out (nothing on that thread could catch it): it catches what it may throw and hands its work
// back.
class Thread {
 public:
  Thread() = default;
  ~Thread() { Join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // `apart` false: the thread starts where the system puts it, as for a
  // thread that mostly waits at first; KeepApart places it later.
  bool Start(void (*fn)(void*), void* arg, bool apart = true);
  void Join();
  // The placement Start gives, for a running thread started without it;
  // the starter (the caller) keeps to its processor until the join.
  void KeepApart();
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
  static void KeepApartSystemThread(uintptr_t handle);

  void (*fn_)(void*) = nullptr;
  void* arg_ = nullptr;
  uintptr_t handle_ = 0;
  bool running_ = false;
};

// The number of processors this thread may run on, at least 1 (while a
// Thread it started runs, one).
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

}  // namespace qf::platform
