#include "model/general/long_match_model.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/blender.h"
#include "model/core/model_context.h"
#include "model/core/probability.h"
#include "support/byte_feed.h"

namespace kavrel {
namespace {

// What one call of the model added and returned.
struct Call {
  int length_input;  // sign * log_table[match_len] * 4
  int capped_input;  // sign * min(match_len, 32) * 64
  int returned;      // the length recorded at the last byte boundary
};

// Drives a LongMatchModel bit by bit on a level-1 context (a ring of 2^20
// bytes and 2^17 table entries, so the hash covers the last 6 bytes).
class MatchHarness {
 public:
  explicit MatchHarness(uint32_t start_pos = 0)
      : ctx_(memory_, 1), blender_(memory_, ctx_.kernels, 3, 1, 1, 0), model_(ctx_) {
    ctx_.mutable_bits().hist_pos = start_pos;
  }

  // Codes one byte. Call k (0..7) follows its bit 7 - k: calls 0..6 predict
  // bits 6..0 of this byte, call 7 runs at the byte boundary after it and
  // predicts the top bit of the next byte.
  std::vector<Call> code_byte(int byte) {
    std::vector<Call> calls;
    test::ByteFeed(ctx_.mutable_bits()).push(uint8_t(byte), [&] {
      blender_.learn(ctx_.bits().last_bit);
      Call c;
      c.returned = model_.contribute(blender_);
      c.length_input = blender_.input(0);
      c.capped_input = blender_.input(1);
      EXPECT_EQ(blender_.input_used(), 3);
      calls.push_back(c);
    });
    return calls;
  }

  // Codes the bytes; returns the boundary call after the last one.
  Call code(const std::string& bytes) {
    Call last{};
    for (unsigned char c : bytes) last = code_byte(c)[7];
    return last;
  }

  LongMatchModel& model() { return model_; }
  const BitContext& bits() const { return ctx_.bits(); }

 private:
  MemoryAccount memory_;
  ModelContext ctx_;
  Blender blender_;
  LongMatchModel model_;
};

int expected_length_input(int sign, uint32_t len) { return sign * log_table[len] * 4; }
int expected_capped_input(int sign, uint32_t len) { return sign * int(len < 32 ? len : 32) * 64; }

// No 6-byte window repeats inside the phrase, so within one copy the table
// offers no matches.
const std::string kPhrase = "the quick brown fox jumps over the lazy dog; ";

// The run's memory report counts the positions (4 bytes per table entry,
// mem_unit entries) and the 65536 16-bit entries of the position map.
TEST(LongMatchModelTest, ChargesItsTablesToTheRun) {
  for (int level : {1, 4}) {
    MemoryAccount memory;
    ModelContext ctx(memory, level);
    const uint64_t before = memory.total();
    LongMatchModel model(ctx);
    EXPECT_EQ(memory.total() - before, 4 * uint64_t(ctx.mem_unit) + 2 * 65536) << "level " << level;
  }
}

TEST(LongMatchModelTest, FirstBoundaryFindsNothingAndRecordsPositionOne) {
  MatchHarness h;
  const Call boundary = h.code("a");
  EXPECT_EQ(boundary.returned, 0);
  EXPECT_EQ(boundary.length_input, 0);
  EXPECT_EQ(boundary.capped_input, 0);
  EXPECT_EQ(h.model().hash(), uint32_t('a' + 1));
  EXPECT_EQ(h.model().position('a' + 1), 1u);
}

// A repetition is found once the hash window lies inside the second copy;
// from then on the length grows by one per byte and every bit is predicted
// with the sign of the byte that followed the earlier occurrence.
TEST(LongMatchModelTest, FollowsARepetition) {
  MatchHarness h;
  h.code(kPhrase);
  uint32_t len = 0;
  for (size_t i = 0; i < 2 * kPhrase.size(); ++i) {
    const int byte = static_cast<unsigned char>(kPhrase[i % kPhrase.size()]);
    const int next = static_cast<unsigned char>(kPhrase[(i + 1) % kPhrase.size()]);
    const std::vector<Call> calls = h.code_byte(byte);
    for (int k = 0; k < 7; ++k) {
      EXPECT_EQ(calls[k].returned, int(len)) << "byte " << i;
      const int sign = (byte >> (6 - k)) & 1 ? 1 : -1;
      EXPECT_EQ(calls[k].length_input, len ? expected_length_input(sign, len) : 0) << "byte " << i;
      EXPECT_EQ(calls[k].capped_input, len ? expected_capped_input(sign, len) : 0) << "byte " << i;
    }
    const uint32_t new_len = uint32_t(calls[7].returned);
    if (len > 0) {
      EXPECT_EQ(new_len, len + 1) << "byte " << i;
    } else if (new_len > 0) {
      // The backward count reaches the start of the second copy.
      EXPECT_EQ(new_len, i + 1) << "byte " << i;
      EXPECT_LE(i, 6u);
    }
    len = new_len;
    if (len > 0) {
      const int sign = (next >> 7) & 1 ? 1 : -1;
      EXPECT_EQ(calls[7].length_input, expected_length_input(sign, len));
    }
  }
  EXPECT_EQ(len, 2 * kPhrase.size());
  EXPECT_EQ(h.model().match_ptr(), h.bits().hist_pos - kPhrase.size());
}

TEST(LongMatchModelTest, UsesOnlyEntriesInsideTheRing) {
  struct Case {
    const char* name;
    uint32_t start;     // hist_pos before the byte
    uint32_t distance;  // of the planted entry from hist_pos after the byte
    uint32_t expected;
  };
  const uint32_t ring = 1u << 20;
  const Case cases[] = {
      // The zeroed ring agrees with itself all the way back.
      {"last byte the ring holds", 0x300000, ring - 1, 65534},
      {"one byte beyond the ring", 0x300000, ring, 0},
      {"far beyond", 0x300000, 0x200000, 0},
      {"position 0 marks an empty entry", 5, 6, 0},
  };
  for (const Case& c : cases) {
    MatchHarness h(c.start);
    h.model().set_position(1, c.start + 1 - c.distance);  // the hash after a 0 byte
    const Call boundary = h.code(std::string(1, '\0'));
    EXPECT_EQ(uint32_t(boundary.returned), c.expected) << c.name;
    EXPECT_EQ(h.model().position(1), c.start + 1) << c.name;
  }
}

// The length handed out is recorded at the boundary and may reach 65535;
// the inputs see it capped at 65534, and input 2 saturates at 32.
TEST(LongMatchModelTest, CapsTheLength) {
  const uint32_t start = 0x300000;
  MatchHarness h(start);
  h.model().set_position(1, start + 1 - ((1u << 20) - 1));
  EXPECT_EQ(h.code(std::string(1, '\0')).returned, 65534);
  const Call boundary = h.code(std::string(1, '\0'));
  EXPECT_EQ(boundary.returned, 65535);
  EXPECT_EQ(h.model().match_len(), 65534u);
  EXPECT_EQ(boundary.length_input, -log_table[65534] * 4);
  EXPECT_EQ(boundary.capped_input, -2048);
}

// Sets up a match of the given length into the first copy of the phrase and
// returns the byte the model predicts next.
int establish_match(MatchHarness& h, size_t bytes_of_second_copy) {
  h.code(kPhrase);
  h.code(kPhrase.substr(0, bytes_of_second_copy));
  EXPECT_EQ(h.model().match_len(), bytes_of_second_copy);
  return static_cast<unsigned char>(kPhrase[bytes_of_second_copy]);
}

TEST(LongMatchModelTest, MispredictedBitSilencesTheRestOfTheByte) {
  MatchHarness h;
  const int predicted = establish_match(h, 20);
  const int coded = predicted ^ 0x20;  // bit 5 differs
  const std::vector<Call> calls = h.code_byte(coded);
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(calls[k].returned, 20) << "call " << k;
    // Calls 0 and 1 follow bits 7 and 6, which agree; call 2 follows bit 5.
    if (k < 2) {
      EXPECT_NE(calls[k].length_input, 0) << "call " << k;
    } else {
      EXPECT_EQ(calls[k].length_input, 0) << "call " << k;
      EXPECT_EQ(calls[k].capped_input, 0) << "call " << k;
    }
  }
  EXPECT_EQ(h.model().match_len(), 0u);
}

// A miss in the last bit only shows at the boundary: the match is extended
// and recorded first, then dropped; the table is consulted again at the
// following boundaries, and the match found anew reaches back to the byte
// that differed.
TEST(LongMatchModelTest, LastBitMissExtendsThenDropsAndReacquires) {
  MatchHarness h;
  const int predicted = establish_match(h, 20);
  std::vector<Call> calls = h.code_byte(predicted ^ 1);
  for (int k = 0; k < 7; ++k) EXPECT_NE(calls[k].length_input, 0) << "call " << k;
  EXPECT_EQ(calls[7].returned, 21);
  EXPECT_EQ(calls[7].length_input, 0);
  EXPECT_EQ(calls[7].capped_input, 0);
  EXPECT_EQ(h.model().match_len(), 0u);

  calls = h.code_byte(static_cast<unsigned char>(kPhrase[21]));
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(calls[k].returned, 21) << "call " << k;
    EXPECT_EQ(calls[k].length_input, 0) << "call " << k;
  }
  size_t since_miss = 1;
  while (calls[7].returned == 0 && since_miss < 8) {
    calls = h.code_byte(static_cast<unsigned char>(kPhrase[21 + since_miss]));
    ++since_miss;
  }
  EXPECT_EQ(uint32_t(calls[7].returned), since_miss);
  EXPECT_GT(since_miss, 1u);
}

// Positions are hist_pos values and wrap with it past 2^32.
TEST(LongMatchModelTest, FollowsAMatchAcrossTheWrapOfHistPos) {
  MatchHarness h(0xFFFFFFFFu - 60);
  h.code(kPhrase);
  h.code(kPhrase);
  const Call boundary = h.code(kPhrase);
  EXPECT_LT(h.bits().hist_pos, 0x100u);
  EXPECT_EQ(uint32_t(boundary.returned), 2 * kPhrase.size());
  EXPECT_EQ(h.model().match_ptr(), h.bits().hist_pos - uint32_t(kPhrase.size()));
}

}  // namespace
}  // namespace kavrel
