// The libFuzzer entry point for one check of checks.h: a broken property is
// printed and aborts the run, which libFuzzer reports as a crash and saves
// the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define QF_FUZZ_TARGET(check)                                                                \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                  \
    std::string broken = check(std::string_view(reinterpret_cast<const char*>(data), size)); \
    if (!broken.empty()) {                                                                   \
      std::fprintf(stderr, "%s: %s\n", #check, broken.c_str());                              \
      std::abort();                                                                          \
    }                                                                                        \
    return 0;                                                                                \
  }
