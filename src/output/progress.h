// The progress line of a long walk or an upload: one line on standard error
// that tells how far it has come, rewritten in place. Shown only when
// enabled (on a terminal); erased before anything else reaches the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qf::output {

class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // "Fetching pages..." and, once a page has come, "N pages, M items".
  void Show(int64_t pages, int64_t items);
  // Any line of the program's own (ASCII, no control characters).
  void ShowText(std::string_view text);
  void Erase();

  // A writer of standard-error text that erases the line first, then hands
  // the text to `write` (to standard error when that is empty). The line
  // must outlive it.
  std::function<void(std::string_view)> ErasingFirst(std::function<void(std::string_view)> write);

 private:
  bool enabled_;
  size_t width_ = 0;  // columns the line covers; 0 when nothing is shown
};

// A size for people: "1 byte", "512 bytes", then one decimal of the binary
// units, "200.0 KiB", "2.0 MiB", "1.0 GiB", "1.5 TiB" (1 KiB = 1024 bytes).
std::string SizeText(uint64_t bytes);

// The text of an upload's progress line after `elapsed_ms`:
//   "<label>: 12.5 MiB of 1.0 GiB (1%), 48.2 MiB/s, 21s left"
// The rate and the time left appear once a quarter of a second has passed
// and a byte has gone; the percentage is rounded down (100% only at the
// end).
std::string UploadProgressText(std::string_view label, uint64_t sent, uint64_t total,
                               int64_t elapsed_ms);

}  // namespace qf::output
