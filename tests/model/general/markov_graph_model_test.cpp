#include "model/general/markov_graph_model.h"

#include <cstdint>
#include <vector>

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/blender.h"
#include "model/core/history_state.h"
#include "model/core/model_context.h"
#include "model/core/probability.h"
#include "support/byte_feed.h"

namespace kavrel {
namespace {

constexpr uint32_t kFull = 2 * 65536;  // node_limit at level 0

// Root of the block that a byte leads to: its last bit b and its first seven
// bits p give block b * 128 + p.
uint32_t root_after(uint8_t v) { return ((v & 1u) * 128 + (v >> 1)) * 256; }

// Feeds bits to a graph with the bit positions the predictor gives them
// (1..7 after the first seven bits of a byte, 0 after the last). With
// hold_rebuild, position 1 is passed as 2: the graph reads the position only
// to schedule its rebuild.
struct Feeder {
  MarkovGraph& graph;
  int bit_pos = 0;
  bool hold_rebuild = false;

  void bit(int b) {
    bit_pos = (bit_pos + 1) & 7;
    graph.step(b, hold_rebuild && bit_pos == 1 ? 2 : bit_pos);
  }
  void byte(uint8_t v) {
    test::for_each_bit(v, [this](int b) { bit(b); });
  }
};

constexpr uint32_t kLeaf = 256 + 127;  // leaf of block 1 whose 0 edge enters root 0

// Ten bytes 0x00 from the start, then 0x02 0x00 repeated: root 0 gathers the
// weight of its own visits and is then entered through a second edge, from
// node 383 of block 1. Returns how many traversals of that edge it took to
// clone root 0 (0 when `repeats` pairs did not), stopping right after the
// clone. Fails the test if anything else is cloned.
int walk_until_clone(Feeder& f, int repeats) {
  for (int n = 0; n < 10; ++n) f.byte(0x00);
  EXPECT_EQ(f.graph.top(), 65536u) << "cloned before the second edge was used";
  int traversals = 0;
  for (int n = 0; n < repeats; ++n) {
    const uint32_t top = f.graph.top();
    f.byte(0x02);
    for (int i = 0; i < 7; ++i) f.bit(0);
    EXPECT_EQ(f.graph.top(), top) << "unexpected clone";
    EXPECT_EQ(f.graph.cur(), kLeaf);
    ++traversals;
    f.bit(0);
    EXPECT_EQ(f.graph.cur() == 0, f.graph.top() == top) << "the walk enters the clone, or root 0 without one";
    if (f.graph.top() != top) return traversals;
  }
  return 0;
}

TEST(MarkovNodeTest, FieldsShareOneWordWithoutOverlap) {
  struct Case {
    uint8_t state;
    uint32_t count0, count1;
  } cases[] = {{0, 0, 0}, {252, 4095, 4095}, {0, 4095, 0}, {0, 0, 4095}, {135, 128, 3799}, {1, 4055, 1}};
  for (const Case& c : cases) {
    MarkovNode n{{7, 9}, 0xFFFFFFFF};
    n.set_state(c.state);
    n.set_count(0, c.count0);
    n.set_count(1, c.count1);
    EXPECT_EQ(n.state(), c.state);
    EXPECT_EQ(n.count0(), c.count0);
    EXPECT_EQ(n.count1(), c.count1);
    EXPECT_EQ(n.word, uint32_t(c.state) | c.count0 << 8 | c.count1 << 20);
    EXPECT_EQ(n.next[0], 7u);
    EXPECT_EQ(n.next[1], 9u);
  }
}

TEST(MarkovGraphTest, FirstStepBuildsAndConsumesTheBitAtNodeZero) {
  for (int bit = 0; bit < 2; ++bit) {
    MemoryAccount memory;
    MarkovGraph g(memory, kFull);
    EXPECT_EQ(memory.total(), uint64_t(kFull) * 12);
    EXPECT_EQ(g.top(), 0u);
    g.step(bit, 1);
    EXPECT_EQ(g.top(), 65536u);
    EXPECT_EQ(g.cur(), uint32_t(1 + bit));
    EXPECT_EQ(g.node(0).state(), next_state(0, bit));
    EXPECT_EQ(g.node(0).count(bit), 128u + 256);
    EXPECT_EQ(g.node(0).count(1 - bit), 128u);
    EXPECT_EQ(g.node(1 + bit).word, 128u << 8 | 128u << 20);
  }
}

TEST(MarkovGraphTest, CountsStopGrowingAboveTheLimit) {
  MemoryAccount memory;
  MarkovGraph g(memory, kFull);
  Feeder f{g};
  for (int n = 0; n < 50; ++n) f.byte(0x00);  // block 0 leads back to block 0
  // 128 + 14 * 256 = 3712 may grow once more, 3968 may not.
  EXPECT_EQ(g.node(0).count0(), 3968u);
  EXPECT_EQ(g.node(0).count1(), 128u);
  EXPECT_EQ(g.node(0).state(), 249);  // a long run of zeros
}

TEST(MarkovGraphTest, EveryByteWalksItsBlockAndReachesTheRootItSelects) {
  MemoryAccount memory;
  MarkovGraph g(memory, kFull);
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    g.build();
    Feeder f{g};
    // First a byte from block 0, then v from the block that byte selects.
    const uint8_t bytes[2] = {uint8_t(v ^ 0xA5), uint8_t(v)};
    uint32_t block_root = 0;
    for (uint8_t b : bytes) {
      for (int i = 7; i >= 0; --i) {
        EXPECT_GE(g.cur(), block_root);
        EXPECT_LT(g.cur(), block_root + 255);
        f.bit(b >> i & 1);
      }
      block_root = root_after(b);
      EXPECT_EQ(g.cur(), block_root);
    }
    EXPECT_EQ(g.top(), 65536u);
  }
}

TEST(MarkovGraphTest, ClonesOnTheThirdTraversalAndSplitsTheTargetsCounts) {
  MemoryAccount memory;
  MarkovGraph g(memory, kFull);
  Feeder f{g};
  ASSERT_EQ(walk_until_clone(f, 6), 3);
  ASSERT_EQ(g.top(), 65537u);

  const MarkovNode& clone = g.node(65536);
  const MarkovNode& root = g.node(0);
  EXPECT_EQ(g.node(kLeaf).next[0], 65536u);
  EXPECT_EQ(g.cur(), 65536u);
  EXPECT_EQ(clone.next[0], root.next[0]);
  EXPECT_EQ(clone.next[1], root.next[1]);
  EXPECT_EQ(clone.state(), root.state());
  // The edge weight was 128 + 2 * 256 before the third traversal; the clone
  // takes the share r / 4096 of each of the root's counts, r = 640 * 4096 /
  // total, and the root keeps the rest (so the two add up to the root's
  // counts before the step).
  for (int b = 0; b < 2; ++b) {
    const uint32_t before = clone.count(b) + root.count(b);
    const uint32_t total = clone.count0() + root.count0() + clone.count1() + root.count1();
    const uint32_t r = 640 * 4096 / total;
    EXPECT_EQ(clone.count(b), (before * r) >> 12) << b;
  }
  EXPECT_EQ(clone.count1() + root.count1(), 128u);  // root 0 has only seen zeros
  EXPECT_GT(clone.count0(), 0u);
  // The leaf learned its third zero after the clone.
  EXPECT_EQ(g.node(kLeaf).count0(), 128u + 3 * 256);
}

TEST(MarkovGraphTest, FullStoreStopsCloningUntilTheRebuildAtBitOne) {
  MemoryAccount memory;
  MarkovGraph g(memory, 65537);  // room for one clone
  MarkovGraph twin(memory, kFull);
  Feeder f{g};
  Feeder tf{twin};
  ASSERT_EQ(walk_until_clone(f, 6), 3);
  ASSERT_EQ(walk_until_clone(tf, 6), 3);
  ASSERT_EQ(g.top(), g.node_limit());

  // Keep walking without a bit position 1: the large store clones again, the
  // full one does not and keeps its graph.
  f.hold_rebuild = tf.hold_rebuild = true;
  for (int n = 0; n < 8; ++n) {
    for (uint8_t v : {uint8_t(0x02), uint8_t(0x00), uint8_t(0x04), uint8_t(0x00)}) f.byte(v), tf.byte(v);
  }
  EXPECT_GT(twin.top(), 65537u);
  EXPECT_EQ(g.top(), g.node_limit());
  EXPECT_EQ(g.node(kLeaf).next[0], 65536u);

  std::vector<HistoryState> states(65536);
  for (uint32_t i = 0; i < 65536; ++i) states[i] = g.node(i).state();
  // The first bit of the next byte is coded at position 1: rebuild, and the
  // bit is consumed at node 0.
  f.hold_rebuild = false;
  f.bit(1);
  EXPECT_EQ(g.top(), 65536u);
  EXPECT_EQ(g.cur(), 2u);
  EXPECT_EQ(g.node(kLeaf).next[0], 0u);
  EXPECT_EQ(g.node(0).state(), next_state(states[0], 1));
  EXPECT_EQ(g.node(0).count1(), 128u + 256);
  for (uint32_t i = 1; i < 65536; ++i) {
    ASSERT_EQ(g.node(i).state(), states[i]) << i;
    ASSERT_EQ(g.node(i).word >> 8, 128u | 128u << 12) << i;
  }
  for (int i = 0; i < 7; ++i) f.bit(0);  // finish the byte 0x80

  // Cloning resumes with the same threshold.
  EXPECT_EQ(walk_until_clone(f, 6), 3);
}

TEST(MarkovGraphTest, CountProbabilityStaysAValidProbability) {
  struct Case {
    uint32_t count0, count1;
    int p;
  } cases[] = {{0, 0, 2048}, {128, 128, 2048}, {4055, 0, 5}, {0, 4055, 4090}, {4095, 0, 4}, {0, 4095, 4091}};
  for (const Case& c : cases) EXPECT_EQ(markov_count_probability(c.count0, c.count1), c.p);
  int lo = 4095, hi = 0;
  for (uint32_t c0 = 0; c0 < 4096; ++c0) {
    for (uint32_t c1 = 0; c1 < 4096; ++c1) {
      const int p = markov_count_probability(c0, c1);
      lo = p < lo ? p : lo;
      hi = p > hi ? p : hi;
    }
  }
  EXPECT_EQ(lo, 4);
  EXPECT_EQ(hi, 4091);
}

TEST(MarkovGraphModelTest, WalksTheRunsBitsAndAddsTwoInputs) {
  MemoryAccount memory;
  ModelContext ctx(memory, 0);
  const uint64_t before = memory.total();
  MarkovGraphModel model(ctx);
  EXPECT_EQ(memory.total() - before, 24u * ctx.mem_unit + 512);  // nodes and the StateProbMap
  EXPECT_EQ(model.graph().node_limit(), 2 * ctx.mem_unit);
  Blender blender(memory, ctx.kernels, 8, 1, 1, 0);

  const char text[] = "the walk follows each byte";  // no pair thrice: no clone
  test::ByteFeed feed(ctx.mutable_bits());
  for (const char* c = text; *c; ++c) {
    feed.push(uint8_t(*c), [&] {
      blender.learn(ctx.bits().last_bit);
      model.contribute(blender);
      EXPECT_EQ(blender.input_used(), 2);
      if (c == text && ctx.bits().bit_pos == 1) {
        EXPECT_EQ(model.graph().top(), 65536u);
        EXPECT_EQ(model.graph().node(0).state(), next_state(0, ctx.bits().last_bit));
      }
    });
    EXPECT_EQ(model.graph().cur(), root_after(uint8_t(*c)));
  }
}

TEST(MarkovGraphModelTest, LearnsARepeatedSequence) {
  MemoryAccount memory;
  ModelContext ctx(memory, 0);
  MarkovGraphModel model(ctx);
  Blender blender(memory, ctx.kernels, 8, 1, 1, 8192);
  std::vector<uint8_t> period(200);
  uint32_t x = 1;
  for (uint8_t& v : period) {
    x = x * 1664525u + 1013904223u;
    v = uint8_t(x >> 24);
  }
  int p = 2048;
  int64_t cost = 0;  // sum of |bit * 4096 - p| over the last period
  test::ByteFeed feed(ctx.mutable_bits());
  for (int n = 0; n < 30; ++n) {
    for (uint8_t v : period) {
      feed.push(v, [&] {
        const int bit = ctx.bits().last_bit;
        if (n == 29) cost += bit ? 4096 - p : p;
        blender.learn(bit);
        model.contribute(blender);
        blender.select(0, 1);
        p = blender.output();
      });
    }
  }
  EXPECT_GT(model.graph().top(), 65536u);  // it grew longer contexts
  EXPECT_LT(cost, int64_t(8 * period.size()) * 4096 / 16);
}

}  // namespace
}  // namespace kavrel
