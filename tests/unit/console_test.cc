#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace qf::platform::internal
