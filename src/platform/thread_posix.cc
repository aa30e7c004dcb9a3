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

constexpr size_t kStackBytes = size_t{1} << 20;

bool Thread::StartSystemThread(Thread* t, uintptr_t* handle) {
  struct Routine {
    static void* Run(void* self) {
      static_cast<Thread*>(self)->Run();
      return nullptr;
    }
  };
  // A stack of kStackBytes, not the system's default (often 8 MiB, as
  // large as the stack limit): the work on this thread keeps its depth in
  // memory of its own, and a stack stays reserved after the thread ends
  // (the C library keeps it for the next), which under a limit on the
  // process's memory is room the first thread may need.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, &Routine::Run, t);
  pthread_attr_destroy(&attr);
  if (started != 0) return false;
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
