// The date-times of the update-check cache.
#include <gtest/gtest.h>

#include "updater/timestamp.h"

namespace qf::updater {
namespace {

platform::WallTime At(int64_t unix_seconds, int32_t nanos, int32_t offset) {
  platform::WallTime t;
  t.unix_seconds = unix_seconds;
  t.nanos = nanos;
  t.utc_offset_seconds = offset;
  return t;
}

// 2025-03-01T08:30:12Z
constexpr int64_t kMarch1 = 1'740'817'812;

TEST(UpdateTimestamp, FormatsLocalTimeWithTrimmedFractionAndOffset) {
  struct Case {
    platform::WallTime t;
    const char* want;
  } cases[] = {
      {At(kMarch1, 512'345'600, 3600), "2025-03-01T09:30:12.5123456+01:00"},
      {At(kMarch1, 0, 0), "2025-03-01T08:30:12Z"},
      {At(kMarch1, 1, 0), "2025-03-01T08:30:12.000000001Z"},
      {At(kMarch1, 500'000'000, -3 * 3600), "2025-03-01T05:30:12.5-03:00"},
      // The offset moves the date back across midnight and a month's end.
      {At(kMarch1, 0, -(9 * 3600 + 30 * 60)), "2025-02-28T23:00:12-09:30"},
      {At(kMarch1, 0, 5 * 3600 + 45 * 60), "2025-03-01T14:15:12+05:45"},
      {At(-1, 0, 0), "1969-12-31T23:59:59Z"},
      {At(951'782'400, 0, 0), "2000-02-29T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRFC3339(c.t), c.want);
}

TEST(UpdateTimestamp, ParsesAnyOffsetAndFractionLength) {
  struct Case {
    const char* text;
    int64_t unix_seconds;
    int32_t nanos;
    int32_t offset;
  } cases[] = {
      {"2025-03-01T09:30:12.5123456+01:00", kMarch1, 512'345'600, 3600},
      {"2025-03-01T08:30:12Z", kMarch1, 0, 0},
      {"2025-03-01T03:00:12-05:30", kMarch1, 0, -(5 * 3600 + 30 * 60)},
      {"2025-03-01T08:30:12.1Z", kMarch1, 100'000'000, 0},
      // Digits past the ninth are dropped.
      {"2025-03-01T08:30:12.123456789987Z", kMarch1, 123'456'789, 0},
      {"2025-03-01T08:30:12+00:00", kMarch1, 0, 0},
      {"0001-01-01T00:00:00Z", ZeroInstant().unix_seconds, 0, 0},
      {"2024-02-29T12:00:00Z", 1'709'208'000, 0, 0},
  };
  for (const Case& c : cases) {
    Result<platform::WallTime> t = ParseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(t->unix_seconds, c.unix_seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
    EXPECT_EQ(t->utc_offset_seconds, c.offset) << c.text;
  }
}

TEST(UpdateTimestamp, RefusesWhatIsNotAnRfc3339DateTime) {
  for (const char* text : {"",
                           "yesterday",
                           "2025-03-01",
                           "2025-03-01T08:30:12",
                           "2025-03-01 08:30:12Z",
                           "2025-03-01t08:30:12Z",
                           "2025-03-01T08:30:12z",
                           "2025-3-01T08:30:12Z",
                           "2025-03-01T08:30:12.Z",
                           "2025-03-01T08:30:12+0100",
                           "2025-03-01T08:30:12+01",
                           "2025-03-01T08:30:12Z ",
                           "2025-02-29T00:00:00Z",
                           "2025-04-31T00:00:00Z",
                           "2025-13-01T00:00:00Z",
                           "2025-00-01T00:00:00Z",
                           "2025-03-01T24:00:00Z",
                           "2025-03-01T23:60:00Z",
                           "2025-03-01T23:59:60Z",
                           "2025-03-01T08:30:12+24:00",
                           "2025-03-01T08:30:12-01:60",
                           "+2025-03-01T08:30:12Z"}) {
    EXPECT_FALSE(ParseRFC3339(text)) << text;
  }
}

TEST(UpdateTimestamp, SecondsBetweenRoundsDown) {
  EXPECT_EQ(SecondsBetween(At(100, 0, 0), At(14'500, 0, 0)), 14'400);
  EXPECT_EQ(SecondsBetween(At(100, 1, 0), At(14'500, 0, 0)), 14'399);
  EXPECT_EQ(SecondsBetween(At(100, 0, 3600), At(100, 999'999'999, -3600)), 0);
  EXPECT_EQ(SecondsBetween(At(200, 0, 0), At(100, 0, 0)), -100);
  // The zero instant is far enough back to never be fresh, without overflow.
  EXPECT_GT(SecondsBetween(ZeroInstant(), At(kMarch1, 0, 0)), 60'000'000'000);
}

}  // namespace
}  // namespace qf::updater
