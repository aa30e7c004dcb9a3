#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace qf::platform {
namespace {

// Runs BlankOptionValues on a writable copy of `words` (argv[0] first).
std::vector<std::string> Blanked(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  BlankOptionValues(static_cast<int>(argv.size()), argv.data(), "--api-key");
  std::vector<std::string> out;
  for (char* a : argv) out.emplace_back(a);
  return out;
}

TEST(BlankOptionValues, EveryFormTheParserTakes) {
  using W = std::vector<std::string>;
  struct Case {
    W in, want;
  } cases[] = {
      {{"qf", "posts", "list", "--api-key", "sk_1"}, {"qf", "posts", "list", "--api-key", "****"}},
      {{"qf", "--api-key=sk_12", "x"}, {"qf", "--api-key=*****", "x"}},
      {{"qf", "--api-key=", "--api-key"}, {"qf", "--api-key=", "--api-key"}},  // nothing given
      // After "--" too (the word before may be another option's value).
      {{"qf", "--caption", "--", "--api-key", "k"}, {"qf", "--caption", "--", "--api-key", "*"}},
      {{"qf", "--api-keys=k", "--api-key-x", "k", "-api-key", "k"},
       {"qf", "--api-keys=k", "--api-key-x", "k", "-api-key", "k"}},
      {{"--api-key", "--api-key", "k"}, {"--api-key", "--api-key", "*"}},  // argv[0] is no option
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Blanked(c.in), c.want) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace qf::platform
