#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/console_internal.h"

namespace qf::platform::internal {
namespace {

// A console write converts whole characters: what ends inside a UTF-8
// sequence waits for the next write.
TEST(CompleteUtf8Prefix, HoldsBackOnlyAnUnfinishedTrailingSequence) {
  struct Case {
    std::string text;
    size_t want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"caf\xC3\xA9", 5},           // complete two-byte é
      {"caf\xC3", 3},               // its lead byte alone
      {"x\xE2\x82", 1},             // two of the three bytes of €
      {"x\xE2\x82\xAC", 4},         // all three
      {"x\xF0\x9F\x98", 1},         // three of the four bytes of an emoji
      {"x\xF0\x9F\x98\x80", 5},     // all four
      {"x\x80\x80", 3},             // stray continuation bytes: nothing to wait for
      {"\x80\x80\x80\x80\x80", 5},  // more of them than any sequence holds
      {"x\xC3\xA9\xE2", 3},         // a complete character, then a lead byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompleteUtf8Prefix(c.text), c.want) << testing::PrintToString(c.text);
  }
}

// What the program writes while standard output is a terminal, read from a
// pipe put in its place.
std::string WrittenToATerminal(void (*write)()) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const int saved = dup(1);
  dup2(fds[1], 1);
  close(fds[1]);
  SetTerminals(true, false);
  write();
  FlushOut();
  SetTerminals(false, false);
  dup2(saved, 1);
  close(saved);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return got;
}

// A control or an override cut in two by the pieces of the output is
// escaped once its rest comes; a sequence left unfinished at the end is
// written as it is.
TEST(WriteOut, OnATerminalACharacterSplitBetweenWritesIsEscapedWhole) {
  EXPECT_EQ(WrittenToATerminal([] {
              WriteOut("a\xe2");
              WriteOut("\x80");
              WriteOut(
                  "\xae"
                  "b\xc2");
              WriteOut("\x9b\r\n\t");
              WriteOut("\xe2\x80");
            }),
            "a\\u202eb\\u009b\\r\n\t\xe2\x80");
}

}  // namespace
}  // namespace qf::platform::internal
