// Where a second thread runs: on another processor than the thread that
// started it, with the starter's own processors given back at the join.
#include "platform/thread.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>

#include <atomic>

namespace qf::platform {
namespace {

cpu_set_t Affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return set;
}

struct Seen {
  std::atomic<bool> go{false};  // the thread looks once Start has returned
  std::atomic<int> cpu{-1};
  cpu_set_t set;
  static void Run(void* self) {
    auto* s = static_cast<Seen*>(self);
    while (!s->go.load()) sched_yield();
    CPU_ZERO(&s->set);
    sched_getaffinity(0, sizeof s->set, &s->set);
    s->cpu.store(sched_getcpu());
  }
};

TEST(Thread, RunsOffItsStartersProcessorAndGivesItsProcessorsBack) {
  const cpu_set_t before = Affinity();
  if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "one processor only";
  Seen seen;
  Thread t;
  ASSERT_TRUE(t.Start(&Seen::Run, &seen));
  // While the thread lives, the starter keeps to the processor it is on.
  const cpu_set_t during = Affinity();
  const int here = sched_getcpu();
  seen.go.store(true);
  t.Join();
  EXPECT_EQ(CPU_COUNT(&during), 1);
  EXPECT_TRUE(CPU_ISSET(here, &during));
  ASSERT_GE(seen.cpu.load(), 0);
  EXPECT_NE(seen.cpu.load(), here);
  EXPECT_FALSE(CPU_ISSET(here, &seen.set));
  const cpu_set_t after = Affinity();
  EXPECT_TRUE(CPU_EQUAL(&after, &before));
}

TEST(Thread, OnOneProcessorBothShareIt) {
  const cpu_set_t before = Affinity();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  Seen seen;
  {
    Thread t;
    ASSERT_TRUE(t.Start(&Seen::Run, &seen));
    seen.go.store(true);
  }  // joined here
  EXPECT_TRUE(CPU_EQUAL(&seen.set, &one));
  const cpu_set_t after = Affinity();
  EXPECT_TRUE(CPU_EQUAL(&after, &one));
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

}  // namespace
}  // namespace qf::platform
#endif
