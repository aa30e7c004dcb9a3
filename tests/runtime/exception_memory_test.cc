// Exceptions thrown through the program's own exception memory
// (src/platform/exception_memory.cc), linked as the program links it. Under
// the AddressSanitizer build a record size smaller than the runtime's own
// shows up as a write outside the block.
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

template <std::size_t N>
struct Payload {
  std::array<unsigned char, N> bytes;
};

template <std::size_t N>
void ThrowAndCatch() {
  Payload<N> thrown;
  for (std::size_t i = 0; i < N; ++i) thrown.bytes[i] = static_cast<unsigned char>(i * 7 + N);
  try {
    throw thrown;
  } catch (const Payload<N>& caught) {
    EXPECT_EQ(0, std::memcmp(caught.bytes.data(), thrown.bytes.data(), N)) << N;
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(&caught) % alignof(std::max_align_t)) << N;
  }
}

TEST(ExceptionMemory, ObjectsOfEverySizeArriveWhole) {
  ThrowAndCatch<1>();
  ThrowAndCatch<16>();
  ThrowAndCatch<200>();
  ThrowAndCatch<1024>();
  ThrowAndCatch<5000>();
  ThrowAndCatch<200000>();
}

// exception_memory.cc counts on the runtime's private record sizes: 112
// bytes for the header in front of a thrown object (the C++ ABI's
// __cxa_exception), which is also the whole record of an exception thrown
// again (kDependentRecordSize), and 128 with the reference count in front,
// padded to the header's 16-byte alignment (kRecordSize). A runtime whose
// header is larger would write outside the block: this fails first. The
// ABI's per-thread record starts with the header of the exception being
// handled.
TEST(ExceptionMemory, TheRuntimesHeaderIsTheSizeCountedOn) {
  try {
    throw Payload<24>{};
  } catch (const Payload<24>& caught) {
    const char* header = *reinterpret_cast<char* const*>(abi::__cxa_get_globals());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(reinterpret_cast<const char*>(&caught) - header, 112);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(header) % 16, 0u);
  }
}

TEST(ExceptionMemory, KeptThrownAgainAndNested) {
  std::exception_ptr kept;
  try {
    throw std::runtime_error("first throw of a kept exception");
  } catch (...) {
    kept = std::current_exception();
  }
  // Each rethrow of a kept exception makes a record of the second kind.
  for (int i = 0; i < 3; ++i) {
    try {
      std::rethrow_exception(kept);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("first throw of a kept exception", e.what());
    }
  }
  std::exception_ptr made = std::make_exception_ptr(std::string(100, 'x'));
  try {
    std::rethrow_exception(made);
  } catch (const std::string& s) {
    EXPECT_EQ(std::string(100, 'x'), s);
  }

  try {
    try {
      throw std::out_of_range("inner");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (const std::runtime_error& outer) {
    EXPECT_STREQ("outer", outer.what());
    try {
      std::rethrow_if_nested(outer);
      ADD_FAILURE() << "nothing nested";
    } catch (const std::out_of_range& inner) {
      EXPECT_STREQ("inner", inner.what());
    }
  }
}

TEST(ExceptionMemory, ThreadsThrowingAtOnce) {
  std::atomic<long> caught{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&caught, t] {
      for (int i = 0; i < 5000; ++i) {
        try {
          throw std::runtime_error(std::string(static_cast<std::size_t>(t + i % 50), 'e'));
        } catch (const std::runtime_error& e) {
          if (std::strlen(e.what()) == static_cast<std::size_t>(t + i % 50)) caught.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(8 * 5000, caught.load());
}

#if defined(__SANITIZE_ADDRESS__)
#define QF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QF_ASAN 1
#endif
#endif

// With malloc refusing everything, a bad_alloc and a few more exceptions,
// several alive at once, are still thrown and caught. In a child process
// whose address space is capped; the AddressSanitizer build cannot run
// under such a cap.
TEST(ExceptionMemory, ThrownWhenTheHeapIsExhausted) {
#ifdef QF_ASAN
  GTEST_SKIP() << "address space cap and the AddressSanitizer do not mix";
#else
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The cap: what the process has mapped now, and 64 MiB more.
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages == 0) _exit(10);
    const rlim_t bytes = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64L << 20);
    rlimit cap{bytes, bytes};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(10);
    // Take every block malloc still gives, from large to small.
    std::size_t held = 0;
    for (std::size_t size = 64L << 20; size >= 16; size /= 2) {
      while (void* p = std::malloc(size)) {
        std::memset(p, 1, size < 4096 ? size : 4096);
        held += size;
      }
    }
    if (std::malloc(16) != nullptr || held == 0) _exit(11);
    bool bad_alloc_caught = false;
    try {
      std::exception_ptr keep[4];
      for (int i = 0; i < 4; ++i) {
        try {
          throw std::bad_alloc();
        } catch (...) {
          keep[i] = std::current_exception();
        }
      }
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
      bad_alloc_caught = true;
    }
    // Given back: the reserve serves again.
    int more = 0;
    for (int i = 0; i < 100; ++i) {
      try {
        throw 42;
      } catch (int v) {
        more += v == 42;
      }
    }
    _exit(bad_alloc_caught && more == 100 ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
#endif
}

}  // namespace
