#include "model/core/blender.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/blender_kernels.h"

namespace kavrel {
namespace {

const BlenderKernels& kernels() { return best_blender_kernels(); }

void add_all(Blender& b, std::initializer_list<int> inputs) {
  for (int x : inputs) b.add(x);
}

TEST(BlenderTest, ShapeAndExactMemory) {
  struct Case {
    int n, m, s, w;
    int input_count;
    int second_input_count;  // 0: no second layer
    uint64_t bytes;
  };
  const Case cases[] = {
      // The main Blender: inputs 800*2+16, weights 800*3088*2+16, selected
      // and outputs 7*4 each; second layer of 8 inputs: 32 + 32 + 4 + 4.
      {800, 3088, 7, 128, 800, 8, 1616 + 4940816 + 28 + 28 + 72},
      // Inputs 8*2+16, weights 80*2+16, selected and outputs 4 each.
      {5, 10, 1, 0, 8, 0, 32 + 176 + 4 + 4},
      // The JPEG model's Blender.
      {32, 800, 4, 0, 32, 8, 80 + 51216 + 16 + 16 + 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    MemoryAccount account;
    {
      Blender b(account, kernels(), c.n, c.m, c.s, c.w);
      EXPECT_EQ(b.input_count(), c.input_count);
      EXPECT_EQ(b.input_used(), 0);
      EXPECT_EQ(account.total(), c.bytes);
      EXPECT_EQ(b.weight(0, 0), c.w);
      EXPECT_EQ(b.weight(c.m - 1, c.input_count - 1), c.w);
      for (int i = 0; i < c.s; ++i) EXPECT_EQ(b.set_output(i), 2048);
      if (c.second_input_count == 0) {
        EXPECT_EQ(b.second_layer(), nullptr);
      } else {
        ASSERT_NE(b.second_layer(), nullptr);
        EXPECT_EQ(b.second_layer()->input_count(), c.second_input_count);
        EXPECT_EQ(b.second_layer()->weight(0, c.second_input_count - 1), 32767);
        EXPECT_EQ(b.second_layer()->second_layer(), nullptr);
      }
    }
    EXPECT_EQ(account.total(), 0u);
    EXPECT_EQ(account.peak(), c.bytes);
  }
}

TEST(BlenderTest, OutputPadsInputsWithZerosOverStaleValues) {
  MemoryAccount account;
  Blender b(account, kernels(), 16, 1, 1, 256);
  for (int i = 0; i < 16; ++i) b.add(1000);
  b.output();
  b.learn(0);  // nothing was selected: the weights stay 256
  add_all(b, {256, 256, 256});
  b.select(0, 1);
  // Only the three new inputs count: pairs (256+256)*256 >> 8 and
  // 256*256 >> 8 give 768, and 768 >> 8 = 3: prob_of_logit(3) = 2059.
  EXPECT_EQ(b.output(), 2059);
  EXPECT_EQ(b.input_used(), 8);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(b.input(i), 0) << i;
  EXPECT_EQ(b.input(8), 1000);  // beyond the padding: untouched
}

// Blocks written through reserve count as the same inputs added one by one,
// also when they overflow the capacity: the inputs that fit are kept, the
// rest and everything after are dropped, over two bits so that nothing of
// the first bit's overflow leaks into the second.
TEST(BlenderTest, ReservedBlocksActLikeAddsEvenPastTheCapacity) {
  struct Case {
    const char* what;
    std::vector<int> blocks;  // block sizes; a negative size: that many adds
  };
  const Case cases[] = {
      {"fits exactly", {8, 8}},
      {"a block overflows", {-5, 6, 4, 3}},
      {"overflow, then adds and a full-room block", {12, 7, -3, 5, 9}},
      {"first block larger than the capacity", {20, -2}},
  };
  MemoryAccount account;
  for (const Case& c : cases) {
    Blender blocks(account, kernels(), 16, 2, 1, 300);
    Blender adds(account, kernels(), 16, 2, 1, 300);
    int value = 1;
    for (int bit = 0; bit < 2; ++bit) {
      for (int size : c.blocks) {
        if (size < 0) {
          for (int i = 0; i < -size; ++i, ++value) {
            blocks.add(value * 37 - 400);
            adds.add(value * 37 - 400);
          }
        } else {
          int16_t* block = blocks.reserve(size);
          for (int i = 0; i < size; ++i, ++value) {
            block[i] = int16_t(value * 37 - 400);
            adds.add(value * 37 - 400);
          }
        }
      }
      blocks.select(bit, 2);
      adds.select(bit, 2);
      ASSERT_EQ(blocks.input_used(), adds.input_used()) << c.what;
      EXPECT_EQ(blocks.output(), adds.output()) << c.what << ", bit " << bit;
      for (int i = 0; i < 16; ++i) ASSERT_EQ(blocks.input(i), adds.input(i)) << c.what << ", input " << i;
      blocks.learn(bit);
      adds.learn(bit);
      EXPECT_EQ(blocks.weight(bit, 15), adds.weight(bit, 15)) << c.what;
    }
  }
}

TEST(BlenderTest, NewMainBlenderWithOnlyTheBias) {
  struct Case {
    int selectors;
    int mixed;
  };
  // Each first-layer sum is 256*128 >> 8 = 128, >> 5 gives 4: 2063, whose
  // logit is 4. Seven 4s into the second layer: 3 * 1023 + 511 = 3580,
  // >> 8 = 13: 2098. Three 4s: 1023 + 511 = 1534, >> 8 = 5: 2067.
  const Case cases[] = {{7, 2098}, {3, 2067}};
  const int ranges[] = {264, 256, 256, 256, 256, 256, 1536};
  for (const Case& c : cases) {
    MemoryAccount account;
    Blender b(account, kernels(), 800, 3088, 7, 128);
    b.learn(0);
    b.add(256);
    for (int i = 0; i < c.selectors; ++i) b.select(i * 3 + 1, ranges[i]);
    EXPECT_EQ(b.output(), c.mixed) << c.selectors;
    const Blender& second = *b.second_layer();
    EXPECT_EQ(second.input_used(), 8);
    for (int i = 0; i < c.selectors; ++i) {
      EXPECT_EQ(b.set_output(i), 2063) << i;
      EXPECT_EQ(second.input(i), 4) << i;
    }
    for (int i = c.selectors; i < 8; ++i) EXPECT_EQ(second.input(i), 0) << i;
  }
}

// With weight 256 the kernel's sum is exactly the sum of the inputs.
TEST(BlenderTest, FirstLayerProbabilitiesClampAtTheLimits) {
  struct Case {
    std::vector<int> inputs;
    int32_t sum;  // for the record
    int probability;
    int second_input;
  };
  const Case cases[] = {
      {{32767, 32767, 2}, 65536, 4095, 2047},       {{32767, 32767, 2, 32767, 32767}, 131070, 4095, 2047},
      {{32767, 32767, 1}, 65535, 4094, 1984},       {{-32768, -32737}, -65505, 0, -2047},
      {{-32768, -32768, -32768}, -98304, 0, -2047}, {{-32768, -32736}, -65504, 1, -2047},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sum);
    MemoryAccount account;
    Blender b(account, kernels(), 8, 2, 2, 256);
    for (int x : c.inputs) b.add(x);
    b.select(1, 2);
    b.output();
    EXPECT_EQ(b.set_output(0), c.probability);
    EXPECT_EQ(b.second_layer()->input(0), c.second_input);
  }
}

TEST(BlenderTest, SingleLayerMixesWeightSetZeroWithTheWiderShift) {
  struct Case {
    std::vector<int> inputs;
    int w;
    int probability;
  };
  const Case cases[] = {
      {{256}, 256, 2051},               // 256 >> 8 = 1
      {{256, 256, 0, 512}, 256, 2063},  // 1024 >> 8 = 4
      {{-32768}, 32767, 0},             // -4194176 >> 8 = -16384
      {{32767, 32767}, 32767, 4095},
  };
  for (const Case& c : cases) {
    MemoryAccount account;
    Blender b(account, kernels(), 5, 1, 1, c.w);
    for (int x : c.inputs) b.add(x);
    b.select(0, 1);
    EXPECT_EQ(b.output(), c.probability) << c.inputs[0];
    EXPECT_EQ(b.set_output(0), c.probability);
  }
}

// Sets 1, 2 and 9 take part (ranges 2, 3 and 5 from base 0); inputs 256,
// 0, 100, -100 sum to 128 with every weight 128, so each set says 2063.
TEST(BlenderTest, LearnTrainsExactlyTheSelectedSetsAndTheSecondLayerLater) {
  struct Case {
    int bit;
    int trained[4];      // weights of inputs 256, 0, 100, -100
    int second_trained;  // second-layer weights of its three inputs
  };
  const Case cases[] = {
      // err = (4096 - 2063) * 7 = 14231; the second layer's err of
      // (4096 - 2067) * 7 moves its weights by +1, saturating at 32767.
      {1, {184, 128, 150, 106}, 32767},
      // err = -2063 * 7 = -14441 and -2067 * 7 = -14469.
      {0, {72, 128, 106, 150}, 32766},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    MemoryAccount account;
    Blender b(account, kernels(), 8, 10, 3, 128);
    b.learn(c.bit);  // nothing selected yet: trains nothing
    add_all(b, {256, 0, 100, -100});
    b.select(1, 2);
    b.select(0, 3);
    b.select(4, 5);
    ASSERT_EQ(b.output(), 2067);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(b.set_output(i), 2063);

    b.learn(c.bit);
    EXPECT_EQ(b.input_used(), 0);
    for (int set = 0; set < 10; ++set) {
      bool selected = set == 1 || set == 2 || set == 9;
      for (int i = 0; i < 8; ++i) {
        int expected = selected && i < 4 ? c.trained[i] : 128;
        EXPECT_EQ(b.weight(set, i), expected) << "set " << set << " input " << i;
      }
    }
    // The second layer learns at the next output, from the bit of this learn.
    const Blender& second = *b.second_layer();
    EXPECT_EQ(second.weight(0, 0), 32767);
    b.add(256);
    b.select(0, 2);
    b.output();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(second.weight(0, i), i < 3 ? c.second_trained : 32767) << i;
  }
}

// A single layer that says 0 for a 0 bit is exactly right; a 1 bit after
// it is the largest error, and 2 * -32768 saturates in the step.
TEST(BlenderTest, LearnSkipsExactOutputsAndSaturatesLargeSteps) {
  struct Case {
    int bit;
    int weight;
  };
  const Case cases[] = {{0, 32767}, {1, 32767 - 7168}};
  for (const Case& c : cases) {
    MemoryAccount account;
    Blender b(account, kernels(), 8, 1, 1, 32767);
    b.add(-32768);
    b.select(0, 1);
    ASSERT_EQ(b.output(), 0);
    b.learn(c.bit);
    EXPECT_EQ(b.weight(0, 0), c.weight) << c.bit;
    EXPECT_EQ(b.weight(0, 1), 32767);
  }
}

// Models may add more inputs than the capacity, and an owner more
// selections than S: the extras are ignored, nothing is written or read
// past the arrays, and the Blender behaves as if they had not been made.
TEST(BlenderTest, InputsAndSelectionsBeyondTheCapacityAreIgnored) {
  struct Case {
    int n, extra_inputs, selectors, extra_selections;
  };
  const Case cases[] = {{5, 4, 1, 0}, {800, 300, 7, 0}, {8, 1, 2, 3}, {800, 1, 7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    MemoryAccount account;
    Blender over(account, kernels(), c.n, 16, c.selectors, 128);
    Blender exact(account, kernels(), c.n, 16, c.selectors, 128);
    const int capacity = over.input_count();
    for (int bit = 0; bit < 3; ++bit) {
      over.learn(bit & 1);
      exact.learn(bit & 1);
      for (int i = 0; i < capacity + c.extra_inputs; ++i) {
        int x = (i * 37 + bit * 11) % 1000 - 500;
        over.add(x);
        if (i < capacity) exact.add(x);
      }
      EXPECT_EQ(over.input_used(), capacity);
      for (int i = 0; i < c.selectors + c.extra_selections; ++i) {
        over.select(i % 2, 2);
        if (i < c.selectors) exact.select(i % 2, 2);
      }
      ASSERT_EQ(over.output(), exact.output()) << bit;
    }
    for (int set = 0; set < 16; ++set) {
      for (int i = 0; i < capacity; ++i) ASSERT_EQ(over.weight(set, i), exact.weight(set, i));
    }
  }
}

// The kernels are interchangeable: a Blender driven over many bits gives
// the same probabilities and weights with every set this CPU runs.
TEST(BlenderTest, EveryKernelSetGivesTheSameBlender) {
  std::span<const BlenderKernels* const> sets = available_blender_kernels();
  MemoryAccount account;
  std::vector<std::unique_ptr<Blender>> blenders;
  blenders.reserve(sets.size());
  for (const BlenderKernels* k : sets) blenders.push_back(std::make_unique<Blender>(account, *k, 100, 64, 3, 128));
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u, int(state >> 16); };
  int bit = 0;
  for (int step = 0; step < 2000; ++step) {
    int count = 1 + next() % 104;
    std::vector<int> inputs(count);
    for (int& x : inputs) x = next() % 4095 - 2047;
    int selects[3] = {next() % 8, next() % 16, next() % 40};
    int reference = -1;
    for (auto& b : blenders) {
      b->learn(bit);
      for (int x : inputs) b->add(x);
      b->select(selects[0], 8);
      b->select(selects[1], 16);
      b->select(selects[2], 40);
      int p = b->output();
      if (reference < 0) reference = p;
      ASSERT_EQ(p, reference) << "step " << step;
    }
    bit = (next() % 4096) < reference ? 1 : 0;
  }
  for (size_t k = 1; k < blenders.size(); ++k) {
    for (int set = 0; set < 64; ++set) {
      for (int i = 0; i < 104; ++i) ASSERT_EQ(blenders[k]->weight(set, i), blenders[0]->weight(set, i));
    }
  }
}

}  // namespace
}  // namespace kavrel
