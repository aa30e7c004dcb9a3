#include <windows.h>

#include "platform/thread.h"

namespace qf::platform {

bool Thread::StartSystemThread(Thread* t, uintptr_t* handle) {
  struct Routine {
    static DWORD WINAPI Run(LPVOID self) {
      static_cast<Thread*>(self)->Run();
      return 0;
    }
  };
  HANDLE h = CreateThread(nullptr, 0, &Routine::Run, t, 0, nullptr);
  if (h == nullptr) return false;
  *handle = reinterpret_cast<uintptr_t>(h);
  return true;
}

// Windows starts a thread on an idle processor when there is one.
void Thread::KeepApartSystemThread(uintptr_t) {}

void Thread::JoinSystemThread(uintptr_t handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

unsigned ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return static_cast<unsigned>(__builtin_popcountll(process));
}

void SleepWhileHolds(const std::atomic<uint32_t>& word, uint32_t value) {
  WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &value, sizeof value, INFINITE);
}

void Wake(std::atomic<uint32_t>& word) {
  WakeByAddressAll(&word);
}

}  // namespace qf::platform
