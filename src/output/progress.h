// The progress line of a long walk: one line on standard error that tells
// how far it has come, rewritten in place. Shown only when enabled (on a
// terminal); erased before anything else reaches the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace qf::output {

class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // "Fetching pages..." and, once a page has come, "N pages, M items".
  void Show(int64_t pages, int64_t items);
  void Erase();

  // A writer of standard-error text that erases the line first, then hands
  // the text to `write` (to standard error when that is empty). The line
  // must outlive it.
  std::function<void(std::string_view)> ErasingFirst(std::function<void(std::string_view)> write);

 private:
  bool enabled_;
  size_t width_ = 0;  // columns the line covers; 0 when nothing is shown
};

}  // namespace qf::output
