// What the program prints when an exception ends it through std::terminate
// (src/platform/terminate_handler.cc), linked as the program links it.
#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <stdexcept>

namespace {

[[noreturn]] void TerminateWhileHandling(int which) {
  try {
    if (which == 0) throw std::runtime_error("the disk is full");
    throw 42;
  } catch (...) {
    std::terminate();
  }
}

TEST(TerminateHandler, SaysWhatTheExceptionSaysAndAborts) {
  EXPECT_EXIT(TerminateWhileHandling(0), testing::KilledBySignal(SIGABRT),
              "^terminate called after throwing an exception\n  what\\(\\):  the disk is full\n$");
  EXPECT_EXIT(TerminateWhileHandling(1), testing::KilledBySignal(SIGABRT),
              "^terminate called after throwing an exception\n$");
  EXPECT_EXIT(std::terminate(), testing::KilledBySignal(SIGABRT),
              "^terminate called without an active exception\n$");
}

}  // namespace
