#include <windows.h>

#include "platform/thread.h"

namespace qf::platform {

bool Thread::Start(void (*fn)(void*), void* arg) {
  if (running_) return false;
  fn_ = fn;
  arg_ = arg;
  struct Routine {
    static DWORD WINAPI Run(LPVOID self) {
      static_cast<Thread*>(self)->Run();
      return 0;
    }
  };
  HANDLE h = CreateThread(nullptr, 0, &Routine::Run, this, 0, nullptr);
  if (h == nullptr) return false;
  handle_ = reinterpret_cast<uintptr_t>(h);
  running_ = true;
  return true;
}

void Thread::Join() {
  if (!running_) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  running_ = false;
}

unsigned ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return static_cast<unsigned>(__builtin_popcountll(process));
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

void WaitWhile(const std::atomic<uint32_t>& word, uint32_t value) {
  while (word.load(std::memory_order_acquire) == value) {
    // Sleeps only while the word still holds the value.
    WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &value, sizeof value, INFINITE);
  }
}

void Wake(std::atomic<uint32_t>& word) {
  WakeByAddressAll(&word);
}

}  // namespace qf::platform
