#include "output/progress.h"

#include <algorithm>
#include <iterator>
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
  ShowText(text);
}

void ProgressLine::ShowText(std::string_view text) {
  if (!enabled_) return;
  std::string line = "\r";
  line += text;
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

namespace {

// Whole seconds as "45s", "1m30s", "2h5m0s".
std::string SecondsText(uint64_t s) {
  std::string out;
  const uint64_t h = s / 3600, m = s / 60 % 60, sec = s % 60;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(sec) + "s";
  return out;
}

}  // namespace

std::string SizeText(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  size_t unit = 0;
  unsigned __int128 div = 1024;
  // Tenths of the unit, rounded to nearest; 1023.95 KiB and up is 1.0 MiB.
  auto tenths = [&] { return (static_cast<unsigned __int128>(bytes) * 10 + div / 2) / div; };
  while (tenths() >= 10240 && unit + 1 < std::size(kUnits)) {
    ++unit;
    div *= 1024;
  }
  const uint64_t t = static_cast<uint64_t>(tenths());
  return std::to_string(t / 10) + "." + std::to_string(t % 10) + " " + kUnits[unit];
}

std::string UploadProgressText(std::string_view label, uint64_t sent, uint64_t total,
                               int64_t elapsed_ms) {
  std::string text(label);
  text += ": ";
  text += SizeText(sent);
  text += " of ";
  text += SizeText(total);
  const uint64_t percent =
      total == 0 ? 100 : static_cast<uint64_t>(static_cast<unsigned __int128>(sent) * 100 / total);
  text += " (" + std::to_string(percent) + "%)";
  if (elapsed_ms >= 250 && sent > 0) {
    const double rate = static_cast<double>(sent) * 1000.0 / static_cast<double>(elapsed_ms);
    text += ", " + SizeText(static_cast<uint64_t>(rate)) + "/s";
    if (sent < total) {
      const double left = static_cast<double>(total - sent) / rate;
      text += ", " + SecondsText(static_cast<uint64_t>(left + 0.5)) + " left";
    }
  }
  return text;
}

}  // namespace qf::output
