// What the program prints when it ends through std::terminate: an exception
// that nothing caught (the program returns its errors as values, so that is
// a defect or an exhausted heap).
//
// The C++ runtime this program links in statically prints the exception's
// type by name, and to do so links in its whole demangler: some 50 KB of
// code and 3 KB of tables that the loader relocates at every start, which
// pushed the relocated data onto one page more. This definition takes the
// place of the runtime's default handler (it has the same name, so the
// runtime's own stays out of the link) and says what the exception says
// instead of naming its type.
//
// Linked only where the runtime is linked statically on x86-64 Linux (see
// quillforge_link_runtime in CMakeLists.txt).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#if !defined(__GLIBCXX__) || !defined(__x86_64__) || !defined(__linux__)
#error "terminate_handler.cc is written for GCC's C++ runtime on x86-64 Linux"
#endif

namespace {

void Say(const char* text) noexcept {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

namespace __gnu_cxx {

// The runtime's default terminate handler, by its name.
void __verbose_terminate_handler() {
  static bool terminating = false;
  if (terminating) {
    Say("terminate called recursively\n");
    std::abort();
  }
  terminating = true;
  if (std::exception_ptr thrown = std::current_exception()) {
    Say("terminate called after throwing an exception\n");
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      Say("  what():  ");
      Say(e.what());
      Say("\n");
    } catch (...) {
    }
  } else {
    Say("terminate called without an active exception\n");
  }
  std::abort();
}

}  // namespace __gnu_cxx
