#include "predictor/refine_chain.h"

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/model_context.h"
#include "predictor/bit_predictor.h"
#include "support/byte_feed.h"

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
// undecided Blender output (which stays in one half of the average), and the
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

// The context each stage refines in, from the stage table, after the bytes
// 0x43 0x42 0x41 (c1 = 0x41, c2 = 0x42, c3 = 0x43) and then after one more
// bit 1. context_hash(65, 66) = 0x64FB142E and context_hash(65, 66, 67) =
// 0x3DC355AD, worked out from the hash's formula.
TEST(RefineChainTest, StagesRefineInTheirContexts) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  BitContext& bits = ctx.mutable_bits();
  RefineChain chain(memory, bits);
  auto code = [&](int bit) {
    advance_bit_context(bits, bit);
    chain.refine(2048, bits);
  };
  for (int byte : {0x43, 0x42, 0x41}) test::for_each_bit(byte, code);
  struct Case {
    int stage;
    int at_byte_start;    // partial_byte 1
    int after_a_one_bit;  // partial_byte 3
  };
  const Case cases[] = {
      {1, 1, 3},            // partial_byte
      {2, 16641, 16643},    // partial_byte + 256 * 0x41
      {3, 0x142F, 0x142D},  // (context_hash(c1, c2) & 0xFFFF) ^ partial_byte
      {4, 0x55AC, 0x55AE},  // (context_hash(c1, c2, c3) & 0xFFFF) ^ partial_byte
      {5, 16641, 16643},    // stages 5 to 7 as 2 to 4, refining stage 1
      {6, 0x142F, 0x142D},  // as stage 3
      {7, 0x55AC, 0x55AE},  // as stage 4
  };
  for (const Case& c : cases) EXPECT_EQ(chain.stage(c.stage).last_context(), c.at_byte_start) << "stage " << c.stage;
  code(1);
  for (const Case& c : cases) EXPECT_EQ(chain.stage(c.stage).last_context(), c.after_a_one_bit) << "stage " << c.stage;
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
