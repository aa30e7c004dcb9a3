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

bool Thread::StartSystemThread(Thread* t, uintptr_t* handle) {
  struct Routine {
    static void* Run(void* self) {
      static_cast<Thread*>(self)->Run();
      return nullptr;
    }
  };
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &Routine::Run, t) != 0) return false;
  *handle = static_cast<uintptr_t>(thread);
  return true;
}

void Thread::JoinSystemThread(uintptr_t handle) {
  pthread_join(static_cast<pthread_t>(handle), nullptr);
}

unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

void SleepWhileHolds(const std::atomic<uint32_t>& word, uint32_t value) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
          nullptr, 0);
#else
  (void)word;
  (void)value;
  sched_yield();
#endif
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
