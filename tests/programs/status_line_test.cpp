/*
 * Compares the formatted sizes, clock times and whole progress line with exact strings, including
 * the cases where no rate or remaining time can be worked out.
 */
#include "programs/status_line.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace kavrel::cli {
namespace {

// Sizes step by 1024 and round to one decimal, moving up a unit when rounding would reach 1024.0.
// Clock times drop fractions and show negatives as zero; 60183 seconds is 16 hours, 43 minutes and
// 3 seconds.
TEST(StatusLineTest, HumanBytesAndClockTimes) {
  struct Bytes {
    int64_t bytes;
    const char* text;
  };
  const Bytes bytes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048524, "1023.9 KiB"},
      {1048540, "1.0 MiB"},  // 1023.96 KiB: not "1024.0 KiB"
      {int64_t(48) << 20, "48.0 MiB"},
      {int64_t(3) << 30, "3.0 GiB"},
      {int64_t(5) << 40, "5.0 TiB"},
  };
  for (const Bytes& b : bytes) EXPECT_EQ(human_bytes(b.bytes), b.text) << b.bytes;
  struct Clock {
    double seconds;
    const char* text;
  };
  const Clock clocks[] = {{0, "0:00"},
                          {-3, "0:00"},
                          {59.9, "0:59"},
                          {61, "1:01"},
                          {3599, "59:59"},
                          {3600, "1:00:00"},
                          {1003 * 60 + 3, "16:43:03"}};
  for (const Clock& c : clocks) EXPECT_EQ(clock_time(c.seconds), c.text) << c.seconds;
}

// 12 MiB in 100 seconds is 122.9 KiB/s, so the other 36 MiB need 300 seconds, shown as 5:00. An
// empty total counts as 100%.
TEST(StatusLineTest, PercentBytesRateElapsedAndTimeLeft) {
  EXPECT_EQ(status_text(int64_t(12) << 20, int64_t(48) << 20, 100),
            " 25%  12.0 MiB of 48.0 MiB  122.9 KiB/s  1:40 elapsed  5:00 left");
  // Nothing done yet: no rate and no time left.
  EXPECT_EQ(status_text(0, 5000, 2), "  0%  0 B of 4.9 KiB  0:02 elapsed");
  EXPECT_EQ(status_text(5000, 5000, 0), "100%  4.9 KiB of 4.9 KiB  0:00 elapsed");
  EXPECT_EQ(status_text(0, 0, 1), "100%  0 B of 0 B  0:01 elapsed");
}

}  // namespace
}  // namespace kavrel::cli
