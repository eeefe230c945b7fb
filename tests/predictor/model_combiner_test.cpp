#include "predictor/model_combiner.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/model_context.h"
#include "predictor/bit_predictor.h"
#include "predictor/coding_fixtures.h"
#include "predictor/general_selectors.h"
#include "predictor/segment_tracker.h"
#include "support/frames.h"
#include "support/generated_data.h"

namespace kavrel {
namespace {

using testing_fixtures::feed_byte;

// A bit context of level 1 that tests fill byte by byte.
class ByteFeeder {
 public:
  ByteFeeder() : ctx_(memory_, 1) {}
  BitContext& bits() { return ctx_.mutable_bits(); }
  void push(int byte) {
    for (int i = 7; i >= 0; --i) advance_bit_context(ctx_.mutable_bits(), (byte >> i) & 1);
  }

 private:
  MemoryAccount memory_;
  ModelContext ctx_;
};

TEST(SegmentTrackerTest, FollowsFrameHeaders) {
  struct Step {
    int byte;
    int32_t remaining;  // after the byte
    int type;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"plain frame of 3 bytes, then the next type",
       {{0, -1, 0}, {0, -2, 0}, {0, -3, 0}, {0, -4, 0}, {3, 3, 0},
        {'a', 2, 0}, {'b', 1, 0}, {'c', 0, 0}, {2, -1, 2}}},
      {"x86 frame: 8 header bytes beyond the stated length",
       {{2, -1, 2}, {0, -2, 2}, {0, -3, 2}, {1, -4, 2}, {0, 256 + 8, 2}}},
      {"empty frame: the next byte is a type again",
       {{0, -1, 0}, {0, -2, 0}, {0, -3, 0}, {0, -4, 0}, {0, 0, 0}, {1, -1, 1}}},
      {"big-endian length",
       {{0, -1, 0}, {0x12, -2, 0}, {0x34, -3, 0}, {0x56, -4, 0}, {0x78, 0x12345678, 0}}},
  };
  for (const Case& c : cases) {
    ByteFeeder feeder;
    SegmentTracker tracker;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      feeder.push(c.steps[i].byte);
      tracker.on_byte(feeder.bits());
      EXPECT_EQ(tracker.remaining(), c.steps[i].remaining) << c.name << ", byte " << i;
      EXPECT_EQ(tracker.type(), c.steps[i].type) << c.name << ", byte " << i;
    }
  }
}

// A level-9 block can be one frame of 2^31 bytes; its count passes below
// INT32_MIN's neighbour without overflow and still ends at 0.
TEST(SegmentTrackerTest, CountsFramesOfTwoGigabytes) {
  ByteFeeder feeder;
  SegmentTracker tracker;
  for (int byte : {0, 0x80, 0, 0, 0}) {
    feeder.push(byte);
    tracker.on_byte(feeder.bits());
  }
  EXPECT_EQ(tracker.remaining(), INT32_MIN);
  feeder.push('x');
  tracker.on_byte(feeder.bits());
  EXPECT_EQ(tracker.remaining(), INT32_MAX);
}

TEST(ModelCombinerTest, TracksSegmentsOfTheCodedBytes) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  BitPredictor predictor(ctx);
  for (int byte : {0, 0, 0, 0, 1, int('a'), 2, 0, 0, 0, 0}) feed_byte(predictor, byte);
  EXPECT_EQ(predictor.combiner()->segments().type(), 2);
  EXPECT_EQ(predictor.combiner()->segments().remaining(), 8);
}

TEST(ModelCombinerTest, OrderHashesOfTheFirstBytes) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  BitPredictor predictor(ctx);
  feed_byte(predictor, 0x61);
  feed_byte(predictor, 0x62);
  const ModelCombiner& combiner = *predictor.combiner();
  EXPECT_EQ(combiner.order_hash(0), 0u);
  EXPECT_EQ(combiner.order_hash(1), 99u);
  EXPECT_EQ(combiner.order_hash(2), 25285u);
  EXPECT_EQ(combiner.order_hash(3), 25285u);
  EXPECT_EQ(combiner.order_hash(15), 25285u);
}

TEST(GeneralSelectorsTest, LastSelectorContexts) {
  struct Case {
    int bit_pos;
    int partial_byte;
    int c1, c2, c3, c4;
    int expected;
  };
  const Case cases[] = {
      // bit_pos 1: t = (partial_byte << 7) + (c3 >> 1), bits 7 and 6 of t.
      {1, 3, 0xE0, 0x20, 0x80, 0, 7 + 8 * (32 + 1) + 0xC0},
      {1, 3, 0xE0, 0x20, 0x7F, 0, 7 + 8 * (32 + 1) + 0x80},
      {1, 2, 0x1F, 0xFF, 0x80, 0, 0 + 8 * (32 + 7) + 0x40},
      {1, 2, 0x1F, 0xFF, 0x00, 0, 0 + 8 * (32 + 7) + 0x00},
      // Later bits: the first two bits of the byte; bit_pos saturates at 5.
      {2, 0b101, 0, 0, 0xFF, 0, 8 * 64 + 0x40},
      {5, 0b111111, 0xFF, 0xFF, 0xFF, 0, 7 + 8 * (160 + 7) + 0xC0},
      {7, 0b10011111, 0xFF, 0xFF, 0xFF, 0, 7 + 8 * (160 + 7) + 0x00},
      // Byte boundary: top nibble of c1, two bits of c2, top bits of c4, c3.
      {0, 1, 0xAB, 0xC0, 0x80, 0x80, 0xA0 + 12 + 2 + 1},
      {0, 1, 0x0F, 0x3F, 0x7F, 0x7F, 0},
  };
  for (const Case& c : cases) {
    ByteFeeder feeder;
    for (int byte : {c.c4, c.c3, c.c2, c.c1}) feeder.push(byte);
    for (int i = c.bit_pos - 1; i >= 0; --i) advance_bit_context(feeder.bits(), (c.partial_byte >> i) & 1);
    ASSERT_EQ(feeder.bits().partial_byte, c.partial_byte);
    EXPECT_EQ(bit_selector(feeder.bits()), c.expected)
        << "bit_pos " << c.bit_pos << " partial " << c.partial_byte << " c3 " << c.c3;
  }
}

// Every context stays inside its range of weight sets, or the selections of
// one bit would overlap.
TEST(GeneralSelectorsTest, ContextsStayInTheirRanges) {
  ByteFeeder feeder;
  uint32_t r = 12345;
  for (int byte = 0; byte < 4096; ++byte) {
    r = r * 1664525u + 1013904223u;
    int value = int(r >> 24);
    for (int i = 7; i >= 0; --i) {
      int s = bit_selector(feeder.bits());
      ASSERT_GE(s, 0);
      ASSERT_LT(s, 1536);
      advance_bit_context(feeder.bits(), (value >> i) & 1);
    }
    const uint32_t c1 = feeder.bits().recent_byte(1), c2 = feeder.bits().recent_byte(2);
    for (int found = 0; found <= 9; ++found) {
      for (int type : {0, 1, 2}) {
        int s = order_selector(found, c1, c2, type);
        ASSERT_GE(s, 0);
        ASSERT_LT(s, 256);
      }
    }
  }
}

// The Blender drops inputs beyond its 800: all models of the general path
// together, the x86 model included, must leave room.
TEST(ModelCombinerTest, GeneralPathInputsFitTheBlender) {
  MemoryAccount memory;
  ModelContext ctx(memory, 4);
  BitPredictor predictor(ctx);
  const std::string data = test::frame(kSegmentPlain, test::text_input(1500)) +
                           test::frame(kSegmentExe, std::string(kExeBodyHeaderBytes, '\0') + test::x86_input(1500));
  int most = 0;
  for (unsigned char c : data) {
    for (int i = 7; i >= 0; --i) {
      predictor.update((c >> i) & 1);
      most = std::max(most, predictor.combiner()->blender().input_used());
    }
  }
  EXPECT_GT(most, 64);  // the general models took part
  EXPECT_LT(most, 800);
}

TEST(ModelCombinerTest, LongMatchCanBeSwitchedOff) {
  MemoryAccount memory_on, memory_off;
  ModelContext on(memory_on, 1);
  ModelOptions no_match;
  no_match.disabled_models = 1u << uint32_t(ModelId::kLongMatch);
  ModelContext off(memory_off, 1, no_match);
  BitPredictor with(on), without(off);
  with.update(1);
  without.update(1);
  ASSERT_NE(with.combiner()->match_model(), nullptr);
  EXPECT_EQ(without.combiner()->match_model(), nullptr);
  EXPECT_LT(memory_off.total(), memory_on.total());
}

}  // namespace
}  // namespace kavrel
