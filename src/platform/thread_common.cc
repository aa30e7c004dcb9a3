// What starting, joining and waiting do on every system; the system files
// hold only the calls that make, join and wake threads.
#include "platform/thread.h"

namespace qf::platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

bool Thread::Start(void (*fn)(void*), void* arg, bool apart) {
  if (running_) return false;
  fn_ = fn;
  arg_ = arg;
  if (!StartSystemThread(this, &handle_)) return false;
  running_ = true;
  if (apart) KeepApartSystemThread(handle_);
  return true;
}

void Thread::KeepApart() {
  if (running_) KeepApartSystemThread(handle_);
}

void Thread::Join() {
  if (!running_) return;
  JoinSystemThread(handle_);
  running_ = false;
}

void WaitWhile(const std::atomic<uint32_t>& word, uint32_t value) {
  while (word.load(std::memory_order_acquire) == value) SleepWhileHolds(word, value);
}

}  // namespace qf::platform
