/*
 * Pins the fixed-point math to exact values: the logistic curve and its inverse, the log tables
 * and the context hash. The checks build on each other: the curve points are compared with
 * floating point, prob_of_logit with those points, and logit_of_prob with a search over
 * prob_of_logit. A changed curve point can therefore fail several tests at once.
 */
#include "model/core/probability.h"

#include <cmath>
#include <cstdint>

#include "gtest/gtest.h"

namespace kavrel {
namespace {

TEST(LogisticPointsTest, AreTheFlooredLogisticCurveWithTheMiddleAt2047) {
  for (int i = 0; i < 33; ++i) {
    double x = (i - 16) * 128.0;
    // The points are half a unit of the exponent apart: i = 17 gives x = 128 and 4096 / (1 +
    // e^-0.5) = 2549.6, floored to 2549. The formula would give 2048 at i = 16, so the middle is
    // set apart.
    int expected = i == 16 ? 2047 : int(std::floor(4096.0 / (1.0 + std::exp(-x / 256.0))));
    EXPECT_EQ(logistic_points[i], expected) << "i=" << i;
  }
}

TEST(ProbOfLogitTest, SampleValues) {
  struct Case {
    int32_t logit;
    int probability;
  };
  // Between points the result is linear: 64 is halfway from 0 to 128, so (2047 + 2549) / 2 = 2298,
  // while the curve itself is near 2302. Logits beyond 2047 either way saturate at 4095 or 0.
  const Case cases[] = {
      {2048, 4095}, {-2048, 0},   {2047, 4094}, {-2047, 1},      {0, 2047},     {128, 2549},       {-1, 2043},
      {1, 2051},    {-128, 1546}, {64, 2298},   {1000000, 4095}, {-1000000, 0}, {INT32_MAX, 4095}, {INT32_MIN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(prob_of_logit(c.logit), c.probability) << "logit=" << c.logit;
}

TEST(ProbOfLogitTest, HitsEveryPointAndNeverDecreasesInsideTheOpenRange) {
  // The end points are left out because -2048 and 2048 already saturate to 0 and 4095, whereas the
  // curve points there are 1 and 4094.
  for (int i = 1; i < 32; ++i) EXPECT_EQ(prob_of_logit((i - 16) * 128), logistic_points[i]) << "i=" << i;
  int previous = prob_of_logit(-2047);
  for (int32_t x = -2046; x <= 2047; ++x) {
    int p = prob_of_logit(x);
    ASSERT_GE(p, previous) << "x=" << x;
    ASSERT_GE(p, 1);
    ASSERT_LE(p, 4094);
    previous = p;
  }
}

TEST(LogitOfProbTest, SampleValues) {
  struct Case {
    int probability;
    int logit;
  };
  const Case cases[] = {{0, -2047}, {1, -2047}, {2, -1984}, {2047, 0}, {2048, 1}, {4094, 1984}, {4095, 2047}};
  for (const Case& c : cases) EXPECT_EQ(logit_of_prob(c.probability), c.logit) << "p=" << c.probability;
}

// Entry p must be the smallest logit x in -2047..2047 with prob_of_logit(x)
// >= p, and 2047 where no such x exists.
TEST(LogitOfProbTest, IsTheLeastLogitReachingEachProbability) {
  for (int p = 0; p < 4096; ++p) {
    // Stays in place only for p = 4095, since prob_of_logit peaks at 4094 within the searched
    // range.
    int32_t expected = 2047;
    for (int32_t x = -2047; x <= 2047; ++x) {
      if (prob_of_logit(x) >= p) {
        expected = x;
        break;
      }
    }
    ASSERT_EQ(logit_of_prob(p), expected) << "p=" << p;
  }
}

TEST(LogTableTest, Anchors) {
  struct Case {
    int index;
    int value;
  };
  const Case cases[] = {{0, 0},     {1, 0},     {2, 16},     {3, 25},      {4, 32},     {10, 53},
                        {100, 106}, {256, 128}, {1000, 159}, {10000, 212}, {65535, 255}};
  for (const Case& c : cases) EXPECT_EQ(log_table[c.index], c.value) << "i=" << c.index;
}

TEST(LogTableTest, NeverDecreasesAndStaysWithinOneOfSixteenLog2) {
  // Starts at 2 because log2(0) is not finite, so entry 0 is covered by the anchors alone.
  for (int i = 2; i < 65536; ++i) {
    ASSERT_GE(log_table[i], log_table[i - 1]) << "i=" << i;
    double exact = 16.0 * std::log2(double(i));
    ASSERT_NEAR(double(log_table[i]), exact, 1.01) << "i=" << i;
  }
}

TEST(WideLogTest, JoinsTheThreeRangesWithoutGaps) {
  struct Case {
    uint32_t x;
    int value;
  };
  // The pairs straddle the range borders at 2^16 and 2^24, where 16 * log2(x) is exactly 256 and
  // 384.
  const Case cases[] = {{0, 0},          {2, 16},          {65535, 255},     {65536, 256},
                        {0xFFFFFF, 383}, {0x1000000, 384}, {0xFFFFFFFF, 511}};
  for (const Case& c : cases) EXPECT_EQ(wide_log(c.x), c.value) << "x=" << c.x;
}

TEST(ContextHashTest, KnownKeys) {
  EXPECT_EQ(context_hash(0, 0), 0xF9CC97BEu);
  EXPECT_EQ(context_hash(1, 2), 0x0A36D7E9u);
  EXPECT_EQ(context_hash(65, 66, 67), 0x3DC355ADu);
  EXPECT_EQ(context_hash(1, 2, 3, 4, 5), 0x49CD3EC4u);
}

// Omitted arguments are 0xFFFFFFFF and take part in both steps: with two
// arguments they add -230011545 and xor 0x0BFFFFFF, with three they add
// -180007306 and xor 0x04000000.
TEST(ContextHashTest, OmittedArgumentsContributeTheirFixedTerms) {
  const uint32_t samples[][3] = {{7, 0xDEADBEEF, 12345}, {0xFFFFFFFF, 1, 0x80000000}, {3, 0xFFFFFFFD, 0}};
  for (const auto& v : samples) {
    const uint32_t a = v[0], b = v[1], c = v[2];
    uint32_t h2 = a * 200002979u + b * 30005491u + uint32_t(-230011545);
    // The constants for two and three arguments differ by an omitted c: -180007306 - 50004239 =
    // -230011545, and 0x04000000 ^ (0xFFFFFFFF >> 4) = 0x0BFFFFFF.
    EXPECT_EQ(context_hash(a, b), h2 ^ (h2 >> 9) ^ (a >> 2) ^ (b >> 3) ^ 0x0BFFFFFFu);
    uint32_t h3 = a * 200002979u + b * 30005491u + c * 50004239u + uint32_t(-180007306);
    EXPECT_EQ(context_hash(a, b, c), h3 ^ (h3 >> 9) ^ (a >> 2) ^ (b >> 3) ^ (c >> 4) ^ 0x04000000u);
  }
}

TEST(StartupTablesTest, AreCountedAtTheirTableSizes) { EXPECT_EQ(kStartupTableBytes, 4096u * 2 + 65536u); }

}  // namespace
}  // namespace kavrel
