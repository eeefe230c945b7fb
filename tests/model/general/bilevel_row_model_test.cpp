#include "model/general/bilevel_row_model.h"

#include <cstdint>
#include <vector>

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/blender.h"
#include "model/core/history_state.h"
#include "model/core/model_context.h"
#include "predictor/bit_predictor.h"

namespace kavrel {
namespace {

uint32_t next_random(uint32_t& x) {
  x = x * 1664525u + 1013904223u;
  return x ^ x >> 15;
}

TEST(BilevelRowContextsTest, RangesNeverOverlapForAnyRegisters) {
  uint32_t seed = 12345;
  // Bits that took both values, per field (without the range offsets).
  uint32_t seen_or[3] = {0, 0, 0};
  uint32_t seen_and[3] = {~0u, ~0u, ~0u};
  for (int n = 0; n < 200000; ++n) {
    BilevelRegisters r;
    r.here = next_random(seed);
    r.up1 = next_random(seed);
    r.up2 = next_random(seed);
    r.up3 = next_random(seed);
    if (n < 4) {  // the extremes first
      const uint32_t v = n & 1 ? ~0u : 0u;
      r = {v, n & 2 ? ~0u : 0u, v, n & 2 ? ~0u : 0u};
    }
    const std::array<uint32_t, 3> c = bilevel_row_contexts(r);
    ASSERT_LE(c[0], 255u);
    ASSERT_GE(c[1], 256u);
    ASSERT_LE(c[1], 511u);
    ASSERT_GE(c[2], 512u);
    ASSERT_LT(c[2], kBilevelHistories);
    const uint32_t field[3] = {c[0], c[1] - 0x100, c[2] - 0x200};
    for (int k = 0; k < 3; ++k) seen_or[k] |= field[k], seen_and[k] &= field[k];
  }
  // Every bit of each field is used: 8, 8 and 16 bits.
  EXPECT_EQ(seen_or[0] & ~seen_and[0], 0xFFu);
  EXPECT_EQ(seen_or[1] & ~seen_and[1], 0xFFu);
  EXPECT_EQ(seen_or[2] & ~seen_and[2], 0xFFFFu);
}

TEST(BilevelRowContextsTest, EachNeighbourEntersItsField) {
  // One pixel set at a time. here bit j: j + 1 places back in this row; upN
  // bit 8: directly above, N rows up; bit 7 one to the right, 9 to the left.
  struct Case {
    const char* pixel;
    BilevelRegisters r;
    uint32_t ctx0, ctx1, ctx2;
  } cases[] = {
      {"previous", {1, 0, 0, 0}, 0x01, 0x101, 0x201},
      {"third previous", {4, 0, 0, 0}, 0x04, 0x100, 0x204},
      {"sixth previous", {1u << 5, 0, 0, 0}, 0x00, 0x100, 0x220},
      {"above right", {0, 1u << 7, 0, 0}, 0x08, 0x108, 0x280},
      {"above", {0, 1u << 8, 0, 0}, 0x10, 0x110, 0x300},
      {"above left", {0, 1u << 9, 0, 0}, 0x20, 0x120, 0x400},
      {"above, 3 right", {0, 1u << 5, 0, 0}, 0x00, 0x102, 0x220},
      {"two up, above", {0, 0, 1u << 8, 0}, 0x00, 0x140, 0x200 + (1u << 10)},
      {"two up, left", {0, 0, 1u << 9, 0}, 0x40, 0x100, 0x200 + (1u << 11)},
      {"two up, 2 left", {0, 0, 1u << 10, 0}, 0x80, 0x100, 0x200 + (1u << 12)},
      {"three up, above", {0, 0, 0, 1u << 8}, 0x00, 0x180, 0x200 + (1u << 13)},
      {"far left, 3 up", {0, 0, 0, 1u << 10}, 0x00, 0x100, 0x200 + (1u << 15)},
      {"outside every field", {1u << 6, 1u << 14, 1u << 13, 1u << 11}, 0x00, 0x100, 0x200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixel);
    const std::array<uint32_t, 3> got = bilevel_row_contexts(c.r);
    EXPECT_EQ(got[0], c.ctx0);
    EXPECT_EQ(got[1], c.ctx1);
    EXPECT_EQ(got[2], c.ctx2);
  }
}

class BilevelRowModelTest : public ::testing::Test {
 protected:
  BilevelRowModelTest() : ctx_(memory_, 0), model_(ctx_), blender_(memory_, ctx_.kernels, 8, 1, 1, 8192) {}

  // Codes one bit and runs the model on it; returns the Blender's
  // probability of a 1 for the next bit.
  int code(int bit) {
    advance_bit_context(ctx_.mutable_bits(), bit);
    blender_.learn(bit);
    model_.contribute(blender_);
    EXPECT_EQ(blender_.input_used(), 3);
    blender_.select(0, 1);
    return blender_.output();
  }

  MemoryAccount memory_;
  ModelContext ctx_;
  BilevelRowModel model_;
  Blender blender_;
};

TEST_F(BilevelRowModelTest, FirstCallAdvancesEntryZeroThreeTimes) {
  code(1);
  EXPECT_EQ(model_.history(0), next_state(next_state(next_state(0, 1), 1), 1));
  for (uint32_t i = 1; i < kBilevelHistories; ++i) ASSERT_EQ(model_.history(i), 0) << i;
  // The registers start at zero and the rows above are the ring's zeros.
  EXPECT_EQ(model_.registers().here, 1u);
  EXPECT_EQ(model_.registers().up1 | model_.registers().up2 | model_.registers().up3, 0u);
  EXPECT_EQ(model_.row_contexts(), (std::array<uint32_t, 3>{1, 0x101, 0x201}));
  // The next call advances the three contexts of this one.
  code(0);
  EXPECT_EQ(model_.history(0x001), next_state(0, 0));
  EXPECT_EQ(model_.history(0x101), next_state(0, 0));
  EXPECT_EQ(model_.history(0x201), next_state(0, 0));
}

TEST_F(BilevelRowModelTest, RegistersHoldTheNeighbourhoodOfTheNextPixel) {
  // Pixel x of the run is bit 7 - x % 8 of byte x / 8; pixels before the
  // run are 0.
  std::vector<uint8_t> data;
  uint32_t seed = 99;
  for (int n = 0; n < 1000; ++n) data.push_back(uint8_t(next_random(seed) >> 8));
  auto pixel = [&](int64_t x) { return x < 0 ? 0u : uint32_t(data[size_t(x / 8)] >> (7 - x % 8) & 1); };
  const int64_t row = 8 * kBilevelRowBytes;
  int64_t next = 0;  // the pixel coded next
  for (size_t n = 0; n < data.size(); ++n) {
    for (int i = 7; i >= 0; --i) {
      code(data[n] >> i & 1);
      ++next;
      const BilevelRegisters& r = model_.registers();
      for (int j = 0; j < 32; ++j) {
        ASSERT_EQ(r.here >> j & 1, pixel(next - 1 - j)) << "pixel " << next << " here bit " << j;
        ASSERT_EQ(r.up1 >> j & 1, pixel(next - row + 8 - j)) << "pixel " << next << " up1 bit " << j;
        ASSERT_EQ(r.up2 >> j & 1, pixel(next - 2 * row + 8 - j)) << "pixel " << next << " up2 bit " << j;
        ASSERT_EQ(r.up3 >> j & 1, pixel(next - 3 * row + 8 - j)) << "pixel " << next << " up3 bit " << j;
      }
    }
  }
}

TEST_F(BilevelRowModelTest, LearnsRowsThatRepeatTheRowAbove) {
  // Random first row, every further row a copy: each pixel equals the one
  // directly above it, which every context sees.
  std::vector<uint8_t> first(kBilevelRowBytes);
  uint32_t seed = 7;
  for (uint8_t& v : first) v = uint8_t(next_random(seed) >> 12);
  int p = 2048;
  int64_t cost = 0;  // sum of |bit * 4096 - p| over the last row
  for (int r = 0; r < 12; ++r) {
    for (uint8_t v : first) {
      for (int i = 7; i >= 0; --i) {
        const int bit = v >> i & 1;
        if (r == 11) cost += bit ? 4096 - p : p;
        p = code(bit);
      }
    }
  }
  // Mean error of the last row well below 1/16.
  EXPECT_LT(cost, int64_t(8 * kBilevelRowBytes) * 4096 / 16);
}

TEST(BilevelRowModelMemoryTest, FixedSizeAtEveryLevel) {
  for (int level = 0; level <= 2; ++level) {
    MemoryAccount memory;
    ModelContext ctx(memory, level);
    const uint64_t before = memory.total();
    BilevelRowModel model(ctx);
    EXPECT_EQ(memory.total() - before, uint64_t(kBilevelHistories) + 3 * 512);
  }
}

}  // namespace
}  // namespace kavrel
