#include <pthread.h>
#include <sched.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <climits>

#include "platform/thread.h"

namespace qf::platform {

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t));

bool Thread::Start(void (*fn)(void*), void* arg) {
  if (running_) return false;
  fn_ = fn;
  arg_ = arg;
  struct Routine {
    static void* Run(void* self) {
      static_cast<Thread*>(self)->Run();
      return nullptr;
    }
  };
  pthread_t t;
  if (pthread_create(&t, nullptr, &Routine::Run, this) != 0) return false;
  handle_ = static_cast<uintptr_t>(t);
  running_ = true;
  return true;
}

void Thread::Join() {
  if (!running_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  running_ = false;
}

unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

void WaitWhile(const std::atomic<uint32_t>& word, uint32_t value) {
  while (word.load(std::memory_order_acquire) == value) {
#if defined(__linux__)
    // Sleeps only while the word still holds the value.
    syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
#else
    sched_yield();
#endif
  }
}

void Wake(std::atomic<uint32_t>& word) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
#else
  (void)word;
#endif
}

}  // namespace qf::platform
