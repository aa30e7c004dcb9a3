// A second thread for work that splits in two (reading a large body), and
// how many processors there are to run it on.
#pragma once

#include <atomic>
#include <cstdint>

namespace qf::platform {

// Runs fn(arg) on a thread of its own. Start returns false when no thread
// could be made: the caller then does the work itself. Join (and the
// destructor) waits for the thread to end.
class Thread {
 public:
  Thread() = default;
  ~Thread() { Join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Start(void (*fn)(void*), void* arg);
  void Join();
  bool running() const { return running_; }

 private:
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

}  // namespace qf::platform
