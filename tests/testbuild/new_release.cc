// What the update tests publish as the new release: a small executable that
// says who it is, whatever it is asked.
#include <cstdio>

int main() {
  std::puts("quillforge test release 9.9.9");
  return 0;
}
