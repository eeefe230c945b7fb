#include "predictor/model_combiner.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/model_context.h"
#include "predictor/bit_predictor.h"
#include "predictor/coding_fixtures.h"
#include "predictor/general_selectors.h"
#include "support/byte_feed.h"
#include "support/frames.h"
#include "support/generated_data.h"

namespace kavrel {
namespace {

using test::ByteFeed;
using test::feed_byte;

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

// A ModelCombiner at the given level, fed bit by bit as the predictor
// feeds it.
class CombinerRun {
 public:
  explicit CombinerRun(int level, ModelOptions options = {}) : ctx_(memory_, level, options), combiner_(ctx_) {}
  void code_bit(int bit) {
    advance_bit_context(ctx_.mutable_bits(), bit);
    combiner_.combine();
  }
  // The top n bits of byte, most significant first.
  void code_bits(int byte, int n) {
    for (int k = 7; k > 7 - n; --k) code_bit((byte >> k) & 1);
  }
  void code(const std::string& bytes) {
    for (unsigned char c : bytes) code_bits(c, 8);
  }
  const ModelCombiner& combiner() const { return combiner_; }
  std::vector<int> selected_sets() const {
    std::vector<int> sets;
    sets.reserve(size_t(combiner_.blender().selected_count()));
    for (int i = 0; i < combiner_.blender().selected_count(); ++i) sets.push_back(combiner_.blender().selected_set(i));
    return sets;
  }
  // The first n inputs of the bit (the Blender pads them to a multiple of 8).
  std::vector<int> inputs(int n) const {
    std::vector<int> in;
    for (int i = 0; i < n && i < combiner_.blender().input_used(); ++i) in.push_back(combiner_.blender().input(i));
    return in;
  }

 private:
  MemoryAccount memory_;
  ModelContext ctx_;
  ModelCombiner combiner_;
};

// The general path's seven weight sets for two known bits of a run that
// began "ab" (the first byte, 'a', counts as a frame type): c1 = 'b' (98),
// c2 = 'a' (97), c3 = 0, no match (match_log 0), and at most the order-0
// context known (order_found 1 at the byte start, 0 two bits later: the
// groups of bits 5..0 are made only at a context's third byte). Either
// way the order selector is 8 * (98 >> 5) = 24. The selector ranges 264, 256, 256, 256,
// 256, 256, 1536 put the seven sets at 0, 264, 520, 776, 1032, 1288, 1544
// plus their contexts.
TEST(ModelCombinerTest, GeneralPathSelectsKnownWeightSets) {
  CombinerRun run(1);
  run.code("ab");
  EXPECT_EQ(run.combiner().order_found(), 1);
  EXPECT_EQ(run.combiner().match_log(), 0);
  // bit_pos 0, partial_byte 1; last selector (98 & 0xF0) + 4 * (97 >> 6).
  EXPECT_EQ(run.selected_sets(), (std::vector<int>{8 + 98, 264 + 1, 520 + 24, 776 + 97, 1032, 1288, 1544 + 100}));
  // Two bits of 'c' (0 1): bit_pos 2, partial_byte 5; last selector
  // (98 >> 5) + 8 * (32 * 2 + (97 >> 5)) + ((5 << 6) & 0xC0) = 3 + 536 + 64.
  run.code_bits('c', 2);
  EXPECT_EQ(run.combiner().order_found(), 0);
  EXPECT_EQ(run.selected_sets(), (std::vector<int>{8 + 98, 264 + 5, 520 + 24, 776 + 97, 1032, 1288, 1544 + 603}));
}

// The 8-bit image path's four weight sets, inside a 4x3 PGM declared at
// the boundary after its header: set 2; 8 + the phase (1 at that boundary,
// one step per bit); 16 + (N + W) >> 4, with N = B(4) and W = B(1); and 48 +
// partial_byte. The pixels make every neighbour other than N and W give
// another value for the third set (NW: 10, NE: 11, B(2): 8, B(3): 6).
TEST(ModelCombinerTest, GrayImagePathSelectsKnownWeightSets) {
  CombinerRun run(1);
  run.code("P5 4 3 255\n");
  // The declaring boundary is the path's first call: W = '\n' (10) and N =
  // B(4) = '2' (50), (50 + 10) >> 4 = 3.
  EXPECT_EQ(run.selected_sets(), (std::vector<int>{2, 8 + 1, 16 + 3, 48 + 1}));
  run.code(std::string("\x00\x50\x10\x30\xA0", 5));
  ASSERT_NE(run.combiner().gray_image_model(), nullptr);
  ASSERT_EQ(run.combiner().gray_image_model()->width(), 4);
  // Five pixels after the declaring boundary: phase 1 again, N = 0x50, W =
  // 0xA0, (0x50 + 0xA0) >> 4 = 15; partial_byte 1.
  EXPECT_EQ(run.selected_sets(), (std::vector<int>{2, 8 + 1, 16 + 15, 48 + 1}));
  // Three bits of the next pixel, 1 0 1: phase 4, partial_byte 0b1101.
  run.code_bits(0xA0, 3);
  EXPECT_EQ(run.selected_sets(), (std::vector<int>{2, 8 + 4, 16 + 15, 48 + 13}));
  // The next byte boundary: W = 0xA0 and N = 0x10, (0x10 + 0xA0) >> 4 = 11.
  run.code_bits(0xA0 << 3, 5);
  EXPECT_EQ(run.selected_sets(), (std::vector<int>{2, 8 + 1, 16 + 11, 48 + 1}));
}

// Where each model's inputs begin in the main Blender on the general path
// at level 4: the bias at 0, then the long match model (3), the order-n map
// (54 = 9 contexts x 6) and the three run predictors, then the general
// models in their order: skip contexts (240), marker distances (18),
// bilevel rows (3), record lengths (72), words (114), successor histories
// (36), the Markov graph (2) and, in code, the x86 model (72 = 12
// hypotheses x 6). Switching one model off must remove exactly its block
// of inputs and leave the others as they were, on every bit of the first
// 28 bytes of a run: too few for any bit history to reach the states that
// draw from the random generator (which a switched-off map would shift
// for the maps after it). At some bit the block must also be told apart
// from the same block shifted by one input, so that the place is pinned
// rather than merely consistent with runs of equal inputs (the last input
// of a new context is the same in every map, so not every block can be
// told apart on both sides).
TEST(ModelCombinerTest, EachModelsInputsLandAtTheirPlaceInTheBlender) {
  struct Case {
    ModelId model;
    int first;
    int count;
  };
  const Case general[] = {
      {ModelId::kLongMatch, 1, 3},           {ModelId::kSkipContext, 61, 240},  {ModelId::kMarkerDistance, 301, 18},
      {ModelId::kBilevelRow, 319, 3},        {ModelId::kRecordLength, 322, 72}, {ModelId::kWordContext, 394, 114},
      {ModelId::kSuccessorHistory, 508, 36}, {ModelId::kMarkovGraph, 544, 2},
  };
  const Case x86 = {ModelId::kX86Opcode, 546, 72};
  const std::string text = "Pack my box with five dozen ";
  // A code frame: type 2, length 15, a body header, then the code; no byte
  // string repeats, so the match model finds nothing in either input.
  const std::string code = test::frame(kSegmentExe,
                                       "\x12\x34\x56\x78\x9A\xBC\xDE\xF1"  // body header
                                       "\x55\x89\xE5\x8B\x45\x08\xE8\xF0\xFF\xFF\xFF\x5D\xC3\x90\xCC");
  ASSERT_EQ(text.size(), 28u);
  ASSERT_EQ(code.size(), 28u);

  // total: the inputs per bit with every model. Returns whether the place
  // was pinned.
  auto check = [](const std::string& data, const Case& c, int total) {
    SCOPED_TRACE(std::string(kSwitchableModels[size_t(c.model)].name));
    ModelOptions off;
    off.disabled_models = model_bit(c.model);
    CombinerRun all(4), without(4, off);
    bool pinned = false;
    for (size_t at = 0; at < data.size(); ++at) {
      for (int k = 7; k >= 0; --k) {
        const int bit = (uint8_t(data[at]) >> k) & 1;
        all.code_bit(bit);
        without.code_bit(bit);
        if (at == 0 && k > 0) continue;  // no contexts before the first byte boundary
        const std::vector<int> full = all.inputs(total);
        EXPECT_EQ(int(full.size()), total) << "byte " << at << ", bit " << k;
        if (int(full.size()) != total) return false;
        auto without_block = [&full, &c](int first) {
          std::vector<int> rest = full;
          rest.erase(rest.begin() + first, rest.begin() + first + c.count);
          return rest;
        };
        const std::vector<int> rest = without.inputs(total - c.count);
        EXPECT_EQ(rest, without_block(c.first)) << "byte " << at << ", bit " << k;
        if (rest != without_block(c.first)) return false;
        pinned = pinned || rest != without_block(c.first - 1) ||
                 (c.first + c.count < total && rest != without_block(c.first + 1));
      }
    }
    return pinned;
  };
  for (const Case& c : general) {
    const bool in_text = check(text, c, 546);
    const bool in_code = check(code, c, 546 + 72);
    EXPECT_TRUE(in_text || in_code) << kSwitchableModels[size_t(c.model)].name << ": the place was never told apart";
  }
  EXPECT_TRUE(check(code, x86, 546 + 72)) << "x86: the place was never told apart";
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
    ByteFeed feeder;
    for (int byte : {c.c4, c.c3, c.c2, c.c1}) feeder.push(byte);
    for (int i = c.bit_pos - 1; i >= 0; --i) advance_bit_context(feeder.bits, (c.partial_byte >> i) & 1);
    ASSERT_EQ(feeder.bits.partial_byte, c.partial_byte);
    EXPECT_EQ(bit_selector(feeder.bits), c.expected)
        << "bit_pos " << c.bit_pos << " partial " << c.partial_byte << " c3 " << c.c3;
  }
}

// Every context stays inside its range of weight sets, or the selections of
// one bit would overlap.
TEST(GeneralSelectorsTest, ContextsStayInTheirRanges) {
  ByteFeed feeder;
  uint32_t r = 12345;
  for (int byte = 0; byte < 4096; ++byte) {
    r = r * 1664525u + 1013904223u;
    int value = int(r >> 24);
    for (int i = 7; i >= 0; --i) {
      int s = bit_selector(feeder.bits);
      ASSERT_GE(s, 0);
      ASSERT_LT(s, 1536);
      advance_bit_context(feeder.bits, (value >> i) & 1);
    }
    const uint32_t c1 = feeder.bits.recent_byte(1), c2 = feeder.bits.recent_byte(2);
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
