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

namespace {

#if defined(__linux__)
// The placement a starter gave the thread it placed last (thread.h): that
// thread, and the starter's own processors, given back at its join. Kept
// per starter, without an allocation: work that starts a thread does its
// part alone when the allocation fails, so one here would change what
// fails.
thread_local uintptr_t placed_thread = 0;
thread_local cpu_set_t starter_set;
#endif

}  // namespace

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

// Keeps the starter on the processor it runs on and the thread off it, when
// there is another processor to run it on.
void Thread::KeepApartSystemThread(uintptr_t handle) {
#if defined(__linux__)
  if (placed_thread != 0) return;  // the starter keeps to one already
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  const int here = sched_getcpu();
  if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &set) || CPU_COUNT(&set) < 2) return;
  cpu_set_t others = set;
  CPU_CLR(here, &others);
  if (pthread_setaffinity_np(static_cast<pthread_t>(handle), sizeof others, &others) != 0) return;
  cpu_set_t only_here;
  CPU_ZERO(&only_here);
  CPU_SET(here, &only_here);
  if (sched_setaffinity(0, sizeof only_here, &only_here) != 0) return;
  starter_set = set;
  placed_thread = handle;
#else
  (void)handle;
#endif
}

void Thread::JoinSystemThread(uintptr_t handle) {
  pthread_join(static_cast<pthread_t>(handle), nullptr);
#if defined(__linux__)
  if (handle == placed_thread) {
    sched_setaffinity(0, sizeof starter_set, &starter_set);
    placed_thread = 0;
  }
#endif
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
