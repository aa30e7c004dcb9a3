#include <windows.h>

#include "platform/thread.h"

namespace qf::platform {

namespace {

struct StartArgs {
  void (*fn)(void*);
  void* arg;
};

DWORD WINAPI RunThread(LPVOID p) {
  const StartArgs s = *static_cast<StartArgs*>(p);
  delete static_cast<StartArgs*>(p);
  s.fn(s.arg);
  return 0;
}

}  // namespace

bool Thread::Start(void (*fn)(void*), void* arg) {
  if (running_) return false;
  auto* s = new StartArgs{fn, arg};
  HANDLE h = CreateThread(nullptr, 0, &RunThread, s, 0, nullptr);
  if (h == nullptr) {
    delete s;
    return false;
  }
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
  unsigned n = 0;
  for (; process != 0; process &= process - 1) ++n;
  return n;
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
