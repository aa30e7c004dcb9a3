// Replays the fuzz corpus and every saved fuzz crash through the fuzz
// targets' checks, so the properties hold in every build, also where clang
// and libFuzzer are not at hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/limits.h"
#include "checks.h"
#include "platform/fs.h"

namespace qf::fuzz {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  std::string (*check)(std::string_view);
};

constexpr Target kTargets[] = {
    {"json_reader", CheckJsonReader},
    {"output", CheckOutput},
    {"config", CheckConfig},
    {"cli", CheckCli},
    {"cache", CheckCache},
    {"url", CheckUrl},
    {"executable", CheckExecutable},
    {"release_signature", CheckReleaseSignature},
};

// The files of fuzz/<kind>/<target>/, sorted; none when the folder is absent.
std::vector<std::string> InputFiles(const std::string& kind, const std::string& target) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::path dir = fs::path(QUILLFORGE_SOURCE_DIR) / "fuzz" / kind / target;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void PrintTo(const Target& t, std::ostream* os) {
  *os << t.name;
}

class FuzzReplay : public testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, SavedCrashesAndCorpusPassTheChecks) {
  const Target& t = GetParam();
  std::vector<std::string> corpus = InputFiles("corpus", t.name);
  EXPECT_FALSE(corpus.empty()) << "no seed corpus for " << t.name;
  std::vector<std::string> files = InputFiles("regressions", t.name);
  files.insert(files.end(), corpus.begin(), corpus.end());
  for (const std::string& file : files) {
    Result<std::string> data = platform::ReadFile(file, 64 * kMiB);
    ASSERT_TRUE(data) << file << ": " << data.error().message();
    EXPECT_EQ(t.check(*data), "") << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

// The message matcher itself: it must tell the reader's forms from
// anything else, or the reader target would let wrong messages through.
TEST(FuzzReaderMessages, AcceptsTheReaderFormsOnly) {
  struct Case {
    const char* msg;
    std::string input;
    bool ok;
  } cases[] = {
      {"unexpected end of JSON input", "[", true},
      {"invalid character 'x' looking for beginning of value", "x", true},
      {"invalid character 'x' looking for beginning of value", "y", false},  // byte not in input
      {"invalid character '\\n' in string literal", "\"\n", true},
      {"invalid character '\\x01' in string literal", "\"\x01", true},
      {"invalid character '\\'' looking for beginning of value", "'", true},
      {"invalid character '\"' after object key", "{\"a\"\"", true},
      {"invalid character '\xc3\xa9' looking for beginning of value", "\xe9", true},
      {"invalid character '\\u0080' looking for beginning of value", "\x80", true},
      {"invalid character 'r' in literal true (expecting 'r')", "tr", true},
      {"invalid character 'x' in literal maybe (expecting 'r')", "x", false},
      {"invalid character 'xy' looking for beginning of value", "xy", false},
      {"invalid character x looking for beginning of value", "x", false},
      {"invalid character '[' exceeded max depth", std::string(10001, '['), true},
      {"invalid character '{' exceeded max depth", std::string(10000, '[') + "{", true},
      {"invalid character '[' exceeded max depth", "[[", false},
      {"invalid character 'x' exceeded max depth", std::string(10001, '[') + "x", false},
      {"exceeded max depth", std::string(10001, '['), false},  // without the byte
      {"cannot read number 1e400 into a double", "[1e400]", true},
      {"cannot read number 1e400", "[1e400]", false},
      {"cannot read number 1x into a double", "1x", false},
      {"", "", false},
      {"unexpected EOF", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsReaderMessage(c.msg, c.input), c.ok) << c.msg;
  }
}

}  // namespace
}  // namespace qf::fuzz
