#include "model/core/prob_maps.h"

#include <cstdint>

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/history_state.h"
#include "model/core/probability.h"

namespace kavrel {
namespace {

TEST(StateProbMapTest, FirstCallTrainsEntryZeroWithTheGivenBit) {
  MemoryAccount memory;
  StateProbMap one(memory);
  EXPECT_EQ(one.predict(0, 1), 2056);  // 32768 -> 32896
  StateProbMap zero(memory);
  EXPECT_EQ(zero.predict(0, 0), 2040);  // 32768 -> 32640
}

TEST(StateProbMapTest, EntriesStartAtTheInitialStateProbabilities) {
  MemoryAccount memory;
  for (int s : {1, 2, 15, 100, 249, 250, 252}) {
    StateProbMap map(memory);
    EXPECT_EQ(map.predict(s, 0), initial_state_probability(s) >> 4) << "state " << s;
  }
}

TEST(StateProbMapTest, UpdateRoundsToNearest) {
  struct Case {
    int32_t entry;
    int32_t bit;
    int32_t trained;
  };
  const Case cases[] = {
      {32768, 1, 32896}, {32768, 0, 32640}, {65535, 1, 65535}, {127, 0, 127},
      {129, 0, 128},     {0, 0, 0},         {0, 1, 256},       {65535, 0, 65279},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StateProbMap::trained(c.entry, c.bit), c.trained) << "entry " << c.entry << " bit " << c.bit;
  }
}

// Each call trains the entry of the previous call, whatever state is asked
// for now.
TEST(StateProbMapTest, TrainsThePreviousStateNotTheNewOne) {
  MemoryAccount memory;
  StateProbMap map(memory);
  EXPECT_EQ(map.predict(4, 0), 2048);        // trains entry 0, looks up state 4
  EXPECT_EQ(map.predict(5, 1), 2048);        // state 4 -> 32896
  EXPECT_EQ(map.predict(4, 0), 32896 >> 4);  // state 5 -> 32640
  EXPECT_EQ(map.predict(5, 0), 32640 >> 4);
}

TEST(StateProbMapTest, StaysInSixteenBitsUnderLongRuns) {
  MemoryAccount memory;
  for (int bit = 0; bit < 2; ++bit) {
    StateProbMap map(memory);
    int p = 0;
    for (int i = 0; i < 5000; ++i) p = map.predict(4, bit);
    EXPECT_EQ(p, bit ? 4088 : 8) << "bit " << bit;  // stalls at 65409 and 128
  }
}

TEST(DirectProbMapTest, UpdateMovesByOneHundredTwentyEighthRoundingToNearest) {
  struct Case {
    int32_t entry;
    int32_t bit;
    int32_t trained;
  };
  const Case cases[] = {{32768, 1, 33024}, {32768, 0, 32512}, {65535, 1, 65535}, {0, 0, 0}, {63, 0, 63}, {65, 0, 64}};
  for (const Case& c : cases) {
    EXPECT_EQ(DirectProbMap::trained(c.entry, c.bit), c.trained) << "entry " << c.entry << " bit " << c.bit;
  }
}

TEST(DirectProbMapTest, SecondVisitSeesTheTrainedEntry) {
  MemoryAccount memory;
  for (int bit = 0; bit < 2; ++bit) {
    DirectProbMap map(memory, 65536);
    map.set_base(3);
    EXPECT_EQ(map.predict(1, 0), 2048);
    EXPECT_EQ(map.predict(1, bit), bit ? 33024 >> 4 : 32512 >> 4);
  }
}

// set_base(v) selects row (v << 8) & (n - 256): contexts that agree in their
// low log2(n) - 8 bits share a row, others do not, and each row holds 256
// entries indexed by the partial byte.
TEST(DirectProbMapTest, ContextsWrapOntoRowsOfTheTable) {
  MemoryAccount memory;
  for (int n : {65536, 131072}) {
    const uint32_t rows = uint32_t(n) / 256;
    DirectProbMap map(memory, n);
    map.set_base(5);
    map.predict(200, 0);
    map.predict(100, 1);  // row 5, entry 200 -> 33024
    map.set_base(5 + rows);
    EXPECT_EQ(map.predict(200, 0), 33024 >> 4) << "n " << n;
    map.set_base(5 + 7 * rows);
    EXPECT_EQ(map.predict(199, 0), 2048) << "n " << n;  // neighbour entry untouched
    map.set_base(5 + rows / 2);
    EXPECT_EQ(map.predict(200, 0), 2048) << "n " << n;  // another row
    map.set_base(0xFFFFFFFFu);                          // the top row, last entry
    EXPECT_EQ(map.predict(255, 0), 2048) << "n " << n;
  }
}

TEST(RefineMapTest, UpdateTruncatesTowardATargetAboveTheTop) {
  struct Case {
    int32_t bucket;
    int32_t bit;
    int rate;
    int32_t trained;
  };
  const Case cases[] = {
      {65535, 1, 7, 65535}, {1, 0, 7, 0},   {65534, 1, 7, 65535}, {65535, 1, 8, 65535}, {65534, 1, 8, 65535},
      {1, 0, 8, 0},         {0, 1, 7, 512}, {0, 1, 8, 256},       {32752, 0, 7, 32496}, {32752, 1, 7, 33009},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefineMap::trained(c.bucket, c.bit, c.rate), c.trained)
        << "bucket " << c.bucket << " bit " << c.bit << " rate " << c.rate;
  }
}

TEST(RefineMapTest, BucketsStartOnTheLogisticCurve) {
  MemoryAccount memory;
  RefineMap map(memory, 3, 7);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(map.bucket(c, 0), 0);
    EXPECT_EQ(map.bucket(c, 16), 32752);
    EXPECT_EQ(map.bucket(c, 32), 65520);
    for (int j = 1; j < 32; ++j) EXPECT_EQ(map.bucket(c, j), logistic_points[j] * 16) << "bucket " << j;
  }
}

// Looked up in context 1, which the first call (training context 0) leaves
// as it was created.
TEST(RefineMapTest, NewMapReturnsCloseToItsInput) {
  MemoryAccount memory;
  struct Case {
    int p;
    int refined;
  };
  const Case cases[] = {{2048, 2050}, {4095, 4094}, {0, 0}, {1, 0}, {2047, 2047}};
  for (int rate : {7, 8}) {
    for (const Case& c : cases) {
      RefineMap map(memory, 2, rate);
      EXPECT_EQ(map.refine(c.p, 1, 1), c.refined) << "p " << c.p << " rate " << rate;
    }
    for (int p = 0; p < 4096; ++p) {
      RefineMap map(memory, 2, rate);
      int refined = map.refine(p, 1, 1);
      ASSERT_GE(refined, p - 1) << "p " << p;
      ASSERT_LE(refined, p + 3) << "p " << p;
    }
  }
}

// The first call trains buckets 0 and 1; every later call trains exactly the
// two buckets the previous call interpolated between, in the previous
// call's context.
TEST(RefineMapTest, TrainsTheTwoBucketsOfThePreviousCall) {
  struct Case {
    int p;
    int lower;  // bucket below the logit of p
  };
  const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {2047, 16}, {2048, 16}, {4094, 31}, {4095, 31}};
  MemoryAccount memory;
  for (const Case& c : cases) {
    RefineMap map(memory, 2, 7);
    RefineMap fresh(memory, 2, 7);
    map.refine(c.p, 1, 0);  // trains context 0's buckets 0 and 1 with 0
    map.refine(0, 0, 1);    // trains context 1's buckets lower and lower + 1 with 1
    for (int j = 0; j <= 32; ++j) {
      bool moved = j == c.lower || j == c.lower + 1;
      EXPECT_EQ(map.bucket(1, j), moved ? RefineMap::trained(fresh.bucket(1, j), 1, 7) : fresh.bucket(1, j))
          << "p " << c.p << " bucket " << j;
      int context0 = j == 1 ? 31 : fresh.bucket(0, j);  // 32 trained toward 0
      EXPECT_EQ(map.bucket(0, j), context0) << "p " << c.p << " bucket " << j;
    }
  }
}

// Long runs drive the two end buckets to the ends of the 16-bit range
// without wrapping, so the output reaches 4095 and 0.
TEST(RefineMapTest, LongRunsSaturateTheEndBuckets) {
  MemoryAccount memory;
  for (int rate : {7, 8}) {
    RefineMap map(memory, 1, rate);
    int p = 0;
    for (int i = 0; i < 3000; ++i) p = map.refine(4095, 0, 1);
    EXPECT_EQ(map.bucket(0, 31), 65535);
    EXPECT_EQ(map.bucket(0, 32), 65535);
    EXPECT_EQ(p, 4095) << "rate " << rate;
    for (int i = 0; i < 3000; ++i) p = map.refine(1, 0, 0);
    EXPECT_EQ(map.bucket(0, 0), 0);
    EXPECT_EQ(map.bucket(0, 1), 0);
    EXPECT_EQ(p, 0) << "rate " << rate;
  }
}

// The two maps of a pair share their rows, yet each gives, call by call,
// the outputs and buckets of a map of its own, whatever the order of the
// calls, the contexts (first and last included) and the rates.
TEST(RefineMapTest, PairedMapsBehaveAsTwoMapsOfTheirOwn) {
  MemoryAccount memory;
  constexpr int kContexts = 5;
  RefineMap first(memory, kContexts, 7, RefineMap::FirstOfPair{});
  RefineMap second(first, 8);
  RefineMap alone_first(memory, kContexts, 7);
  RefineMap alone_second(memory, kContexts, 8);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int bit = 0;
  for (int i = 0; i < 4000; ++i) {
    const int p = int(next() >> 20);  // 0..4095
    const int c = int((next() >> 16) % kContexts);
    const bool use_second = (next() >> 16) % 3 == 0;
    RefineMap& map = use_second ? second : first;
    RefineMap& alone = use_second ? alone_second : alone_first;
    ASSERT_EQ(map.refine(p, c, bit), alone.refine(p, c, bit)) << "call " << i;
    bit = int(next() >> 31);
  }
  for (int c = 0; c < kContexts; ++c) {
    for (int j = 0; j <= 32; ++j) {
      EXPECT_EQ(first.bucket(c, j), alone_first.bucket(c, j)) << "context " << c << " bucket " << j;
      EXPECT_EQ(second.bucket(c, j), alone_second.bucket(c, j)) << "context " << c << " bucket " << j;
    }
  }
  EXPECT_EQ(first.last_context(), alone_first.last_context());
  EXPECT_EQ(second.last_context(), alone_second.last_context());
}

TEST(ProbMapsTest, ChargeExactlyTheirTableBytes) {
  MemoryAccount memory;
  {
    StateProbMap state(memory);
    EXPECT_EQ(memory.total(), 512u);
    DirectProbMap direct(memory, 65536);
    EXPECT_EQ(memory.total(), 512u + 2 * 65536);
    RefineMap refine(memory, 65536, 7);
    EXPECT_EQ(memory.total(), 512u + 2 * 65536 + 65536 * 33 * 2);
    RefineMap small(memory, 1024, 8);
    EXPECT_EQ(memory.total(), 512u + 2 * 65536 + 65536 * 33 * 2 + 1024 * 33 * 2);
  }
  EXPECT_EQ(memory.total(), 0u);
  {
    // A pair charges its rows once, as much as two maps of their own.
    RefineMap first(memory, 1024, 7, RefineMap::FirstOfPair{});
    RefineMap second(first, 7);
    EXPECT_EQ(memory.total(), 2u * 1024 * 33 * 2);
  }
  EXPECT_EQ(memory.total(), 0u);
}

}  // namespace
}  // namespace kavrel
