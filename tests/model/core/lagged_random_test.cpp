#include "model/core/lagged_random.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace kavrel {
namespace {

TEST(LaggedRandomTest, SeedWords) {
  LaggedRandom random;
  EXPECT_EQ(random.word(0), 123456789u);
  EXPECT_EQ(random.word(1), 987654321u);
  EXPECT_EQ(random.word(2), 2451732073u);
  EXPECT_EQ(random.word(63), 3913802403u);
}

TEST(LaggedRandomTest, FirstDraws) {
  LaggedRandom random;
  const uint32_t expected[] = {0x906D9AB0u, 0xF8ED6183u, 0x93639488u, 0xCDF0C823u, 0x78896628u};
  for (uint32_t value : expected) EXPECT_EQ(random.next(), value);
}

// Once the seed words have been overwritten, draw i is the xor of draws
// i - 24 and i - 55: the lags are exact and no word is lost when the 64-word
// ring wraps.
TEST(LaggedRandomTest, LaterDrawsXorTheDrawsTwentyFourAndFiftyFiveBack) {
  LaggedRandom random;
  std::vector<uint32_t> draws(1);  // draws[i] is draw number i (from 1)
  for (int i = 1; i <= 5000; ++i) draws.push_back(random.next());
  for (int i = 56; i <= 5000; ++i) ASSERT_EQ(draws[i], draws[i - 24] ^ draws[i - 55]) << "draw " << i;
}

}  // namespace
}  // namespace kavrel
