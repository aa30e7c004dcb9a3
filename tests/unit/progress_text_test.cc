#include <gtest/gtest.h>

#include <cstdint>

#include "output/progress.h"

namespace qf::output {
namespace {

TEST(SizeText, BytesThenOneDecimalOfBinaryUnits) {
  struct Case {
    uint64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {204800, "200.0 KiB"},
      {1048575, "1.0 MiB"},  // 1023.999 KiB rounds up into the next unit
      {1048576 + 52429, "1.1 MiB"},
      {2097152, "2.0 MiB"},
      {1073741824, "1.0 GiB"},
      {uint64_t{5} << 40, "5.0 TiB"},
      {UINT64_MAX, "16.0 EiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(SizeText(c.bytes), c.want) << c.bytes;
}

TEST(UploadProgressText, RateAndTimeLeftOnceKnown) {
  const uint64_t total = uint64_t{100} << 20;
  // Nothing measured yet.
  EXPECT_EQ(UploadProgressText("Uploading", 0, total, 0), "Uploading: 0 bytes of 100.0 MiB (0%)");
  EXPECT_EQ(UploadProgressText("Uploading", 1 << 20, total, 100),
            "Uploading: 1.0 MiB of 100.0 MiB (1%)");
  // 10 MiB in 2 s: 5 MiB/s, 90 MiB to go.
  EXPECT_EQ(UploadProgressText("Uploading 2 of 3", 10 << 20, total, 2000),
            "Uploading 2 of 3: 10.0 MiB of 100.0 MiB (10%), 5.0 MiB/s, 18s left");
  // Slow lines: minutes and hours.
  EXPECT_EQ(UploadProgressText("Uploading", 1 << 20, total, 10'000),
            "Uploading: 1.0 MiB of 100.0 MiB (1%), 102.4 KiB/s, 16m30s left");
  EXPECT_EQ(UploadProgressText("Uploading", 1000, uint64_t{4} << 30, 1000),
            "Uploading: 1000 bytes of 4.0 GiB (0%), 1000 bytes/s, 1193h2m46s left");
  // Rounded down: 100% only when every byte has gone, and then no time left.
  EXPECT_EQ(UploadProgressText("Uploading", total - 1, total, 1000),
            "Uploading: 100.0 MiB of 100.0 MiB (99%), 100.0 MiB/s, 0s left");
  EXPECT_EQ(UploadProgressText("Uploading", total, total, 4000),
            "Uploading: 100.0 MiB of 100.0 MiB (100%), 25.0 MiB/s");
}

}  // namespace
}  // namespace qf::output
