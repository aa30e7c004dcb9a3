// What the update tests publish as the new release: a small executable
// that, asked for its version, answers as the release 1.2.0 would. A test
// gives a copy another behaviour by rewriting, in the bytes it serves, the
// text after the marker below (the rest of the field zero bytes):
//
// - "version V": prints V and a line feed, exit status 0 (the default);
// - "exit N": prints 1.2.0 and a line feed, exit status N;
// - "abort": ends by abort();
// - "hang": prints 1.2.0 and a line feed, then waits for good;
// - "flood": prints 2,000 lines of 1.2.0 (12,000 bytes), exit status 0.
//
// Anything else than `version` on its command line gets "quillforge test
// release" and the field.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Volatile, so that the compiler reads the field from the file's bytes at
// run time and never folds it into the code.
volatile char kBehaviour[64] = "QF-TEST-RELEASE-BEHAVIOUR:version 1.2.0";
constexpr size_t kMarkerSize = sizeof("QF-TEST-RELEASE-BEHAVIOUR:") - 1;

std::string Behaviour() {
  std::string b;
  for (size_t i = kMarkerSize; i < sizeof kBehaviour && kBehaviour[i] != '\0'; ++i) {
    b += kBehaviour[i];
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Line feeds alone, as the program writes them.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::string b = Behaviour();
  if (argc < 2 || std::strcmp(argv[1], "version") != 0) {
    std::printf("quillforge test release %s\n", b.c_str());
    return 0;
  }
  if (b.starts_with("version ")) {
    std::printf("%s\n", b.c_str() + 8);
    return 0;
  }
  if (b == "abort") std::abort();
  std::printf("1.2.0\n");
  std::fflush(stdout);
  if (b.starts_with("exit ")) return std::atoi(b.c_str() + 5);
  if (b == "flood") {
    for (int i = 0; i < 2'000; ++i) std::printf("1.2.0\n");
    return 0;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
