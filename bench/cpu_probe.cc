// A fixed amount of work for the processor alone: a chain of integer steps
// that touches no memory beyond a few registers, run once and ended. Timed
// beside the benchmarks' commands, it shows how fast this machine is running
// at the moment: in this VM such a loop has taken anywhere from 86 to 250
// ms from one run to the next, with nothing else running, and every wall
// time of the other commands swings with it.
//
// usage: cpu_probe [STEPS]   (default 50,000,000: about 95 ms at full speed)
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const uint64_t steps = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50000000;
  uint64_t x = 88172645463325252ull;
  for (uint64_t i = 0; i < steps; ++i) {
    // xorshift: each step needs the one before it.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  // The result is used, so the loop stays.
  return x == 0 ? 1 : 0;
}
