#include "predictor/refine_chain.h"

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/model_context.h"
#include "predictor/bit_predictor.h"

namespace kavrel {
namespace {

// 33 buckets of 16 bits per context: one map of 256 contexts and six of
// 65536, whatever the level.
TEST(RefineChainTest, ChargesItsMapsToTheRun) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  const uint64_t before = memory.total();
  RefineChain chain(memory, ctx.bits());
  EXPECT_EQ(memory.total() - before, 66u * (256 + 6 * 65536));
}

// Every map starts on the logistic curve, so a new chain passes the mixed
// probability through almost unchanged, extremes included.
TEST(RefineChainTest, NewChainKeepsTheProbability) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  advance_bit_context(ctx.mutable_bits(), 0);
  struct Case {
    int p, low, high;
  };
  const Case cases[] = {{0, 0, 0}, {1000, 999, 1003}, {2048, 2047, 2051}, {4000, 3999, 4003}, {4095, 4094, 4094}};
  for (const Case& c : cases) {
    RefineChain chain(memory, ctx.bits());
    const int refined = chain.refine(c.p, ctx.bits());
    EXPECT_GE(refined, c.low) << c.p;
    EXPECT_LE(refined, c.high) << c.p;
  }
}

// Each stage trains with the bit just coded in the context it used, so a
// context that is always followed by a 1 is pulled towards it from an
// undecided mixer output (which stays in one half of the average), and the
// others are not.
TEST(RefineChainTest, LearnsInItsContexts) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  BitContext& bits = ctx.mutable_bits();
  advance_bit_context(bits, 1);  // partial_byte 3
  RefineChain chain(memory, bits);
  int p = chain.refine(2048, bits);
  for (int i = 0; i < 300; ++i) {
    // Code 1 1 ... so that the chain is asked again at partial_byte 3 of a
    // byte whose history is always the same.
    for (int k = 0; k < 7; ++k) {
      advance_bit_context(bits, 1);
      chain.refine(2048, bits);
    }
    advance_bit_context(bits, 1);
    p = chain.refine(2048, bits);
  }
  EXPECT_GT(p, 3500);
  advance_bit_context(bits, 0);  // partial_byte 2: a context never trained...
  advance_bit_context(bits, 0);  // ...after 0 0, likewise
  EXPECT_LT(chain.refine(2048, bits), 2200);
}

// prefetch only hints: a chain that is asked to prefetch before every bit,
// byte boundaries included, returns exactly what a chain that never is does.
TEST(RefineChainTest, PrefetchChangesNoResult) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  BitContext& bits = ctx.mutable_bits();
  advance_bit_context(bits, 1);
  RefineChain hinted(memory, bits);
  RefineChain plain(memory, bits);
  uint32_t x = 12345;
  int pm = 2048;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    const int bit = int(x >> 31);
    advance_bit_context(bits, bit);
    hinted.prefetch(bits);
    const int a = hinted.refine(pm, bits);
    const int b = plain.refine(pm, bits);
    ASSERT_EQ(a, b) << i;
    pm = int(x >> 20) & 4095;
  }
}

}  // namespace
}  // namespace kavrel
