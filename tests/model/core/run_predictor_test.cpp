#include "model/core/run_predictor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "common/memory_account.h"
#include "model/core/blender.h"
#include "model/core/model_context.h"
#include "model/core/probability.h"

namespace kavrel {
namespace {

// A RunPredictor in its own run; code() sets the context at the byte
// boundary and codes the byte's bits, keeping the input of every call.
class RunDriver {
 public:
  explicit RunDriver(uint32_t count = 1 << 10)
      : ctx_(memory_, 0), run_(ctx_, count), blender_(memory_, ctx_.kernels, 8, 1, 1, 0) {}

  void code(uint8_t byte, uint32_t h) {
    run_.set_context(h);
    code_bits(byte);
  }

  // One call per bit; each bit then advances the bit context as the
  // predictor does.
  void code_bits(uint8_t byte) {
    BitContext& b = ctx_.mutable_bits();
    for (int k = 7; k >= 0; --k) {
      run_.contribute(blender_);
      EXPECT_EQ(blender_.input_used(), 1);
      inputs_[size_t(b.bit_pos)] = blender_.input(0);
      blender_.learn(b.last_bit);
      const int bit = byte >> k & 1;
      b.last_bit = bit;
      b.partial_byte = 2 * b.partial_byte + bit;
      b.bit_pos = (b.bit_pos + 1) & 7;
    }
    b.ring[b.hist_pos & b.ring_mask] = byte;
    b.hist_pos += 1;
    b.partial_byte = 1;
  }

  RunPredictor& run() { return run_; }
  int input(int bit_pos) const { return inputs_[size_t(bit_pos)]; }
  MemoryAccount& memory() { return memory_; }

 private:
  MemoryAccount memory_;
  ModelContext ctx_;
  RunPredictor run_;
  Blender blender_;
  std::array<int, 8> inputs_{};
};

TEST(RunPredictorTest, FirstSetContextRecordsIntoElementZero) {
  // The element current at creation is find(0): element 0 of bucket 0.
  RunDriver d;
  d.code_bits('k');  // no context yet: count 0, input 0
  EXPECT_EQ(d.input(7), 0);
  d.code('m', 1);  // records 'k' in element 0, then finds hash 1
  EXPECT_EQ(d.run().run_count(), 0);
  d.run().set_context(0);  // records 'm' for hash 1, then finds hash 0
  EXPECT_EQ(d.run().run_count(), 1);
  EXPECT_EQ(d.run().run_byte(), 'k');
  d.code_bits('z');
  d.run().set_context(1);
  EXPECT_EQ(d.run().run_count(), 1);
  EXPECT_EQ(d.run().run_byte(), 'm');
}

TEST(RunPredictorTest, CountsStopAt255AndRestartAt1) {
  RunDriver d;
  const uint32_t h = 0xBEEF;
  struct Checkpoint {
    size_t coded;
    int count;
    int byte;
  };
  const Checkpoint checkpoints[] = {
      {1, 1, 'q'}, {2, 2, 'q'}, {254, 254, 'q'}, {255, 255, 'q'}, {300, 255, 'q'}, {301, 1, 'r'}, {302, 2, 'r'},
  };
  const std::string bytes = std::string(300, 'q') + "rr";
  const Checkpoint* next = checkpoints;
  d.run().set_context(h);
  for (size_t k = 1; k <= bytes.size(); ++k) {
    d.code_bits(uint8_t(bytes[k - 1]));
    d.run().set_context(h);
    if (next != std::end(checkpoints) && next->coded == k) {
      EXPECT_EQ(d.run().run_count(), next->count) << "after " << k;
      EXPECT_EQ(d.run().run_byte(), next->byte) << "after " << k;
      ++next;
    }
  }
  EXPECT_EQ(next, std::end(checkpoints));
}

TEST(RunPredictorTest, InputFollowsTheRunByte) {
  struct Case {
    int repeats;   // times 0xA5 was coded in the context before
    uint8_t byte;  // the byte coded now
    std::array<int, 8> inputs;
  };
  // 0xA5 = 1010 0101; 0xB5 leaves it at bit 4. Count 3: 8 * log_table[4] =
  // 256; count 255: 8 * log_table[256] = 1024.
  const Case cases[] = {
      {3, 0xA5, {256, -256, 256, -256, -256, 256, -256, 256}},
      {3, 0xB5, {256, -256, 256, -256, 0, 0, 0, 0}},
      {300, 0xA5, {1024, -1024, 1024, -1024, -1024, 1024, -1024, 1024}},
      {0, 0xA5, {0, 0, 0, 0, 0, 0, 0, 0}},  // a new element: count 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeats);
    RunDriver d;
    d.run().set_context(0x77);
    for (int k = 0; k < c.repeats; ++k) d.code(0xA5, 0x77);
    d.code(c.byte, c.repeats == 0 ? 0x78 : 0x77);
    for (int bp = 0; bp < 8; ++bp) EXPECT_EQ(d.input(bp), c.inputs[size_t(bp)]) << "bit_pos " << bp;
  }
}

TEST(RunPredictorTest, MemoryIsOneTable) {
  MemoryAccount memory;
  ModelContext ctx(memory, 0);
  const uint64_t before = memory.total();
  {
    RunPredictor run(ctx, 1 << 14);
    EXPECT_EQ(memory.total() - before, 4u * (1 << 14) + 64);
  }
  EXPECT_EQ(memory.total(), before);
}

}  // namespace
}  // namespace kavrel
