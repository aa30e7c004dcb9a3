// A second thread for work that splits in two (reading a large body), and
// how many processors there are to run it on.
#pragma once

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

}  // namespace qf::platform
