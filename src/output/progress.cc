#include "output/progress.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/console.h"

namespace qf::output {

void ProgressLine::Show(int64_t pages, int64_t items) {
  if (!enabled_) return;
  std::string text = "Fetching pages...";
  if (pages > 0) {
    text += ' ';
    text += std::to_string(pages);
    text += pages == 1 ? " page, " : " pages, ";
    text += std::to_string(items);
    text += items == 1 ? " item" : " items";
  }
  std::string line = "\r" + text;
  if (text.size() < width_) line.append(width_ - text.size(), ' ');
  width_ = std::max(width_, text.size());
  platform::WriteErrVerbatim(line);  // its own carriage return
}

void ProgressLine::Erase() {
  if (width_ == 0) return;
  std::string line = "\r";
  line.append(width_, ' ');
  line += '\r';
  width_ = 0;
  platform::WriteErrVerbatim(line);
}

std::function<void(std::string_view)> ProgressLine::ErasingFirst(
    std::function<void(std::string_view)> write) {
  return [this, write = std::move(write)](std::string_view text) {
    Erase();
    if (write) {
      write(text);
    } else {
      platform::WriteErr(text);
    }
  };
}

}  // namespace qf::output
