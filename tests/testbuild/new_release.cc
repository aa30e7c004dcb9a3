// What the update tests publish as the new release: a small executable that
// says who it is, whatever it is asked.
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
  // Line feeds alone, as the program writes them.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::puts("quillforge test release 9.9.9");
  return 0;
}
