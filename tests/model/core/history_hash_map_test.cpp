#include "model/core/history_hash_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "model/core/blender.h"
#include "model/core/history_state.h"
#include "model/core/lagged_random.h"
#include "model/core/model_context.h"
#include "model/core/probability.h"
#include "predictor/bit_predictor.h"

namespace kavrel {
namespace {

// A map in its own run, driven byte by byte: begin_byte() is the call at
// bit_pos 0 (contexts set, then contribute), code_bits() codes the byte's
// eight bits with a contribute after each but the last, whose call belongs
// to the next begin_byte(). The inputs and the result of every call of the
// current byte are kept.
class MapDriver {
 public:
  MapDriver(uint32_t size, int n)
      : ctx_(memory_, 0), map_(ctx_, size, n), blender_(memory_, ctx_.kernels, 6 * n, 1, 1, 0) {}

  void begin_byte(std::initializer_list<uint32_t> contexts) {
    ASSERT_EQ(ctx_.bits().bit_pos, 0);
    for (uint32_t cx : contexts) map_.set_context(cx);
    call();
  }

  void code_bits(uint8_t byte) {
    for (int k = 7; k >= 0; --k) {
      advance_bit_context(ctx_.mutable_bits(), byte >> k & 1);
      if (ctx_.bits().bit_pos != 0) call();
    }
  }

  void code(uint8_t byte, std::initializer_list<uint32_t> contexts) {
    begin_byte(contexts);
    code_bits(byte);
  }

  // The 7 bytes of the group of key at the given offset, found by its
  // checksum (which the keys used here never have as 0), or nullptr.
  const uint8_t* group(uint32_t key, uint32_t offset) const {
    const uint8_t* slot = map_.slots() + size_t((key + offset) & (map_.slot_count() - 1)) * 64;
    for (int j = 0; j < 7; ++j) {
      if ((slot[2 * j] | slot[2 * j + 1] << 8) == int(key >> 16)) return slot + 15 + 7 * j;
    }
    return nullptr;
  }
  std::vector<int> group_bytes(uint32_t key, uint32_t offset) const {
    const uint8_t* g = group(key, offset);
    return g == nullptr ? std::vector<int>{} : std::vector<int>(g, g + 7);
  }

  const std::vector<int>& inputs(int bit_pos) const { return inputs_[size_t(bit_pos)]; }
  int found(int bit_pos) const { return found_[size_t(bit_pos)]; }

  ModelContext& ctx() { return ctx_; }
  HistoryHashMap& map() { return map_; }
  MemoryAccount& memory() { return memory_; }

 private:
  void call() {
    const int bit_pos = ctx_.bits().bit_pos;
    found_[size_t(bit_pos)] = map_.contribute(blender_);
    std::vector<int>& in = inputs_[size_t(bit_pos)];
    in.clear();
    for (int i = 0; i < blender_.input_used(); ++i) in.push_back(blender_.input(i));
    blender_.learn(ctx_.bits().last_bit);
  }

  MemoryAccount memory_;
  ModelContext ctx_;
  HistoryHashMap map_;
  Blender blender_;
  std::array<std::vector<int>, 8> inputs_;
  std::array<int, 8> found_{};
};

uint32_t expected_key(uint32_t cx, uint32_t i) {
  uint32_t k = cx * 987654323u + i;
  return ((k << 16) | (k >> 16)) * 123456791u + i;
}

TEST(HistoryHashMapTest, KeysFollowTheContextIndex) {
  struct Case {
    uint32_t cx;
    uint32_t key;
  };
  // Computed independently from rotate16(cx * 987654323 + i) * 123456791 + i.
  const Case cases[] = {
      {1, 0xED280FF2}, {0, 0xCD170001}, {0x12345678, 0xB4F2B611}, {0, 0x67450003}, {0xFFFFFFFF, 0x0CEF22FB},
  };
  MemoryAccount memory;
  ModelContext ctx(memory, 0);
  HistoryHashMap map(ctx, 1 << 12, 5);
  for (const Case& c : cases) map.set_context(c.cx);
  EXPECT_EQ(map.context_set_count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(map.key(i), cases[i].key) << "context " << i;

  map.set_context(7);  // beyond n: ignored
  EXPECT_EQ(map.context_set_count(), 5);
  EXPECT_EQ(map.key(4), 0x0CEF22FBu);
}

TEST(HistoryHashMapTest, NewContextHasHistoriesForItsFirstTwoBitsOnly) {
  MapDriver d(1 << 16, 1);
  const uint32_t cx = 0xC0FFEE;
  const uint32_t key = expected_key(cx, 0);
  d.code(0x61, {cx});  // 0110 0001

  // The byte-start group: bit 7 (a 0) and bit 6 after a 0 (a 1); no run yet.
  EXPECT_EQ(d.group_bytes(key, 1), (std::vector<int>{1, 2, 0, 0, 0, 0, 0}));
  // The groups of bits 5..0 are not created for a context never completed.
  EXPECT_EQ(d.group(key, (0x61 + 256) >> 6), nullptr);
  EXPECT_EQ(d.group(key, (0x61 + 256) >> 3), nullptr);

  for (int bp = 0; bp < 8; ++bp) {
    SCOPED_TRACE(bp);
    const std::vector<int>& in = d.inputs(bp);
    ASSERT_EQ(in.size(), 6u);
    EXPECT_EQ(d.found(bp), 0);
    EXPECT_EQ(in[0], 0);  // run input: count 0
    // State 0 has neither zeros nor ones.
    EXPECT_EQ(in[3], 0);
    EXPECT_EQ(in[4], in[2]);
    EXPECT_EQ(in[5], in[2]);
  }

  // The call at bit_pos 7 has cleared the contexts; a call without contexts
  // adds nothing.
  EXPECT_EQ(d.map().context_set_count(), 0);
  MemoryAccount memory;
  Blender blender(memory, d.ctx().kernels, 8, 1, 1, 0);
  EXPECT_EQ(d.map().contribute(blender), 0);
  EXPECT_EQ(blender.input_used(), 0);
}

TEST(HistoryHashMapTest, FirstCallWritesIntoGroupZeroOfSlotZero) {
  // Before the first lookup the pointers of every context designate group 0
  // of slot 0: the first call steps its state (byte 15) once per context and
  // records the previous byte there as a run (bytes 18, 19).
  MapDriver d(1 << 16, 2);
  d.code_bits('z');  // 0x7A; no contexts yet, last bit 0
  const uint32_t cx0 = 0x1111, cx1 = 0x2222;
  ASSERT_NE((expected_key(cx0, 0) + 1) & 1023, 0u);
  ASSERT_NE((expected_key(cx1, 1) + 1) & 1023, 0u);
  d.begin_byte({cx0, cx1});
  const uint8_t* slot0 = d.map().slots();
  EXPECT_EQ(slot0[15], next_state(next_state(0, 0), 0));
  EXPECT_EQ(slot0[18], 4);  // count 0 -> 2 -> 4: the same byte twice
  EXPECT_EQ(slot0[19], 'z');
}

TEST(HistoryHashMapTest, FirstRecurrenceExpandsTheRunByte) {
  MapDriver d(1 << 16, 1);
  const uint32_t x = 0xABCDEF, y = 0x123;
  const uint32_t key = expected_key(x, 0);
  const uint8_t a = 0x61;  // bits 7..0: 0 1 1 0 0 0 0 1

  d.code(a, {x});
  d.begin_byte({y});
  // The run record of x's first completion.
  std::vector<int> start = d.group_bytes(key, 1);
  ASSERT_EQ(start.size(), 7u);
  EXPECT_EQ(start[3], 2);
  EXPECT_EQ(start[4], a);
  d.code_bits(0x00);

  d.begin_byte({x});
  // Bits 5..0 of a as seen once: state 1 is one 0, state 2 one 1.
  EXPECT_EQ(d.group_bytes(key, (a + 256) >> 6), (std::vector<int>{2, 0, 1, 0, 0, 1, 0}));
  EXPECT_EQ(d.group_bytes(key, (a + 256) >> 3), (std::vector<int>{1, 1, 0, 2, 0, 0, 0}));
  d.code_bits(a);

  for (int bp = 0; bp < 8; ++bp) {
    SCOPED_TRACE(bp);
    EXPECT_EQ(d.found(bp), 1);
    // Count 2, a pure run: log_table[3] << 3 = 200, signed by a's next bit.
    EXPECT_EQ(d.inputs(bp)[0], (a >> (7 - bp) & 1) ? 200 : -200);
  }
  // The second sight of bits 5, 4, 3 moved the one-observation states on.
  EXPECT_EQ(d.group_bytes(key, (a + 256) >> 6),
            (std::vector<int>{next_state(2, 1), 0, next_state(1, 0), 0, 0, next_state(1, 0), 0}));
}

TEST(HistoryHashMapTest, RunCountsStepByTwoAndSaturate) {
  MapDriver d(1 << 16, 1);
  const uint32_t x = 0x5EED;
  const uint32_t key = expected_key(x, 0);
  const std::string bytes = std::string(150, 'a') + std::string(130, 'b');
  struct Checkpoint {
    size_t coded;  // bytes coded in x so far
    int count;
    int byte;
  };
  const Checkpoint checkpoints[] = {
      {1, 2, 'a'},   {2, 4, 'a'},   {127, 254, 'a'}, {128, 254, 'a'}, {150, 254, 'a'}, {151, 1, 'b'},
      {152, 3, 'b'}, {277, 253, 'b'}, {278, 255, 'b'}, {279, 128, 'b'}, {280, 130, 'b'},
  };
  const Checkpoint* next = checkpoints;
  for (size_t k = 0; k <= bytes.size(); ++k) {
    d.begin_byte({x});  // records the byte before, then finds x's group
    if (next != std::end(checkpoints) && next->coded == k) {
      const std::vector<int> g = d.group_bytes(key, 1);
      ASSERT_EQ(g.size(), 7u);
      EXPECT_EQ(g[3], next->count) << "after " << k << " bytes";
      EXPECT_EQ(g[4], next->byte) << "after " << k << " bytes";
      ++next;
    }
    if (k < bytes.size()) d.code_bits(uint8_t(bytes[k]));
  }
  EXPECT_EQ(next, std::end(checkpoints));
}

TEST(HistoryHashMapTest, RunUpdateFollowsTheLookups) {
  // One slot, two contexts a byte. The lookup of the byte's first context
  // evicts the group of the previous first context; its run record is
  // written afterwards, into the group just created.
  MapDriver d(64, 2);
  const uint32_t cx[10] = {11, 22, 33, 44, 55, 66, 77, 88, 99, 110};
  uint32_t keys[10];
  for (int k = 0; k < 10; ++k) {
    keys[k] = expected_key(cx[k], uint32_t(k & 1));
    ASSERT_NE(keys[k] >> 16, 0u);
    for (int j = 0; j < k; ++j) ASSERT_NE(keys[k] >> 16, keys[j] >> 16);
  }
  // Three bytes with bit 7 = 1 fill groups 1..6 with byte 0 = 2 (group 0
  // holds the first call's state 3); a byte with bit 7 = 0 leaves its two
  // groups (1 and 2, the lowest of equal byte 0) at 1.
  d.code(0x80, {cx[0], cx[1]});
  d.code(0x80, {cx[2], cx[3]});
  d.code(0x80, {cx[4], cx[5]});
  d.code(0x00, {cx[6], cx[7]});
  EXPECT_EQ(d.group_bytes(keys[6], 1), (std::vector<int>{1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(d.map().slots()[14], 0xF2);  // cx[7] in group 2, evicted

  // cx[8] evicts cx[6]'s group 1 (byte 0 = 1, only group 2 is protected),
  // then cx[6]'s run record lands in it.
  d.begin_byte({cx[8], cx[9]});
  EXPECT_EQ(d.group(keys[6], 1), nullptr);
  EXPECT_EQ(d.group(keys[8], 1), d.map().slots() + 15 + 7);
  EXPECT_EQ(d.group_bytes(keys[8], 1), (std::vector<int>{0, 0, 0, 2, 0x00, 0, 0}));
}

TEST(HistoryHashMapTest, SlotLookupAndEviction) {
  struct Case {
    const char* name;
    uint8_t recency;
    std::array<uint16_t, 7> checksums;
    std::array<uint8_t, 7> first_bytes;  // byte 0 of each group
    uint16_t c;
    int group;
    uint8_t new_recency;
    bool created;
  };
  const std::array<uint16_t, 7> full = {100, 101, 102, 103, 104, 105, 106};
  const Case cases[] = {
      {"hit at the most recent group", 0x21, full, {9, 9, 9, 9, 9, 9, 9}, 101, 1, 0x21, false},
      {"hit at the previous group", 0x21, full, {9, 9, 9, 9, 9, 9, 9}, 102, 2, 0x12, false},
      {"hit at another group", 0x21, full, {9, 9, 9, 9, 9, 9, 9}, 104, 4, 0x14, false},
      {"hit after an eviction", 0xF3, full, {9, 9, 9, 9, 9, 9, 9}, 105, 5, 0x35, false},
      {"first of two equal checksums", 0x21, {7, 5, 6, 7, 7, 3, 3}, {9, 9, 9, 9, 9, 9, 9}, 3, 5, 0x15, false},
      {"miss spares the two recent groups", 0x21, full, {5, 0, 0, 3, 1, 7, 9}, 999, 4, 0xF4, true},
      {"miss, lowest index on a tie", 0x21, full, {2, 0, 0, 2, 2, 2, 2}, 999, 0, 0xF0, true},
      {"miss after an eviction spares one", 0xF3, full, {5, 5, 5, 0, 5, 4, 5}, 999, 5, 0xF5, true},
      {"miss in an empty slot", 0x00, {}, {}, 999, 1, 0xF1, true},
      {"checksum 0 matches an empty slot", 0x00, {}, {}, 0, 0, 0x00, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alignas(64) uint8_t slot[64];
    for (int k = 0; k < 64; ++k) slot[k] = uint8_t(0xA0 + k);  // payload to watch
    for (int j = 0; j < 7; ++j) {
      slot[2 * j] = uint8_t(c.checksums[j]);
      slot[2 * j + 1] = uint8_t(c.checksums[j] >> 8);
      slot[15 + 7 * j] = c.first_bytes[j];
    }
    slot[14] = c.recency;
    uint8_t before[64];
    std::memcpy(before, slot, 64);

    EXPECT_EQ(find_slot_group(slot, c.c), c.group);
    EXPECT_EQ(slot[14], c.new_recency);
    for (int k = 0; k < 64; ++k) {
      const bool in_created = c.created && (k == 2 * c.group || k == 2 * c.group + 1 ||
                                            (k >= 15 + 7 * c.group && k < 22 + 7 * c.group));
      if (k == 14) continue;
      if (!in_created) {
        EXPECT_EQ(slot[k], before[k]) << "byte " << k;
      } else if (k < 14) {
        EXPECT_EQ(slot[k], k & 1 ? c.c >> 8 : c.c & 255) << "checksum byte " << k;
      } else {
        EXPECT_EQ(slot[k], 0) << "byte " << k;
      }
    }
  }
}

TEST(HistoryHashMapTest, HoldEntersHighStatesByChance) {
  struct Case {
    int s;
    int bit;
    int expected;
  };
  // The draws are 0x906D9AB0, 0xF8ED6183, 0x93639488, 0xCDF0C823,
  // 0x78896628, ...; only states above 203 take one.
  const Case cases[] = {
      {199, 1, 203},  // no draw at 203
      {200, 1, 204},  // shift 31, draw bit 0 is 0: entered
      {200, 1, 200},  // bit 0 is 1: held at the same shape one count lower
      {252, 0, 140},  // no draw
      {248, 1, 248},  // shift 25, low 7 bits 0x08: held
      {201, 0, 201},  // 205, shift 30, low 2 bits 3: held
      {204, 1, 208},  // shift 30, low 2 bits 0: entered
      {0, 1, 2},      // no draw
  };
  LaggedRandom random;
  for (const Case& c : cases) {
    EXPECT_EQ(next_state_held(HistoryState(c.s), c.bit, random), c.expected) << c.s << " " << c.bit;
  }
  LaggedRandom reference;
  for (int k = 0; k < 5; ++k) reference.next();
  EXPECT_EQ(random.next(), reference.next());  // exactly five draws

  // Draw 183 (0xA0D5E200) has its low 7 bits 0: state 249 is kept after a 0;
  // draw 184 (0xCACF8129) holds it at 245.
  LaggedRandom late;
  for (int k = 0; k < 182; ++k) late.next();
  EXPECT_EQ(next_state_held(249, 0, late), 249);
  EXPECT_EQ(next_state_held(249, 0, late), 245);
}

TEST(HistoryHashMapTest, HoldChanceHalvesEveryEightStates) {
  struct Case {
    int s;
    int bit;
    int ns;     // next_state(s, bit)
    int shift;  // (452 - ns) >> 3: entered with chance 2^-(32 - shift)
  };
  const Case cases[] = {
      {200, 1, 204, 31}, {201, 0, 205, 30}, {208, 1, 212, 30}, {209, 0, 213, 29}, {216, 1, 220, 29},
      {217, 0, 221, 28}, {224, 1, 228, 28}, {225, 0, 229, 27}, {232, 1, 236, 27}, {233, 0, 237, 26},
      {240, 1, 244, 26}, {241, 0, 245, 25}, {248, 1, 252, 25},
  };
  LaggedRandom random;
  const int trials = 1 << 15;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns);
    ASSERT_EQ(next_state(HistoryState(c.s), c.bit), c.ns);
    int entered = 0;
    for (int k = 0; k < trials; ++k) {
      const int held = next_state_held(HistoryState(c.s), c.bit, random);
      ASSERT_TRUE(held == c.ns || held == c.ns - 4) << held;
      entered += held == c.ns;
    }
    const double expected = double(trials) / double(1u << (32 - c.shift));
    EXPECT_GT(entered, expected * 0.75);
    EXPECT_LT(entered, expected * 1.25);
  }
}

TEST(HistoryHashMapTest, LongRunsDrawFromTheRunGenerator) {
  MapDriver d(1 << 16, 1);
  for (int k = 0; k < 60; ++k) d.code(0xFF, {7});
  LaggedRandom fresh;
  EXPECT_NE(d.ctx().random.next(), fresh.next());
}

TEST(HistoryHashMapTest, StateInputs) {
  struct Case {
    int s;
    int p;
    std::array<int, 5> inputs;
  };
  const Case cases[] = {
      {0, 2048, {0, 1, 0, 1, 1}},                  // no counts; logit 1
      {2, 4033, {268, 249, 268, 252, -3}},         // ones only; logit 1072
      {1, 100, {-238, -243, 238, -249, 6}},        // zeros only; logit -951 >> 2
      {4, 3000, {64, 119, 0, 0, 0}},               // both
      {252, 4095, {511, 255, 511, 255, 0}},        // 41 ones
      {249, 1, {-512, -255, 512, -255, 0}},        // 41 zeros
  };
  MemoryAccount memory;
  ModelContext ctx(memory, 0);
  for (const Case& c : cases) {
    Blender blender(memory, ctx.kernels, 8, 1, 1, 0);
    add_state_inputs(blender, c.s, c.p);
    ASSERT_EQ(blender.input_used(), 5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(blender.input(k), c.inputs[size_t(k)]) << "s " << c.s << " input " << k;
  }
}

TEST(HistoryHashMapTest, RunInput) {
  struct Case {
    int count;
    int byte;
    int bit_pos;
    int partial_byte;
    int expected;
  };
  const Case cases[] = {
      {2, 0x61, 0, 1, -200},       // next bit 0; log_table[3] << 3
      {2, 0x61, 1, 2, 200},        // agrees so far, next bit 1
      {2, 0x61, 1, 3, 0},          // disagrees
      {1, 0x61, 7, 0xB0, 64},      // odd count: log_table[2] << 2
      {1, 0x61, 7, 0xB1, 0},       // one bit off
      {255, 0xFF, 3, 0x0F, 512},   // log_table[256] << 2
      {254, 0x80, 4, 0x18, -1016}, // log_table[255] << 3, next bit 0
      {0, 0x00, 0, 1, 0},          // never completed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_record_input(c.count, c.byte, c.bit_pos, c.partial_byte), c.expected)
        << c.count << " " << c.byte << " " << c.bit_pos << " " << c.partial_byte;
  }
}

// Text with repeats and a few rare bytes, so that contexts recur, groups get
// evicted in a small table and long runs reach the held states.
std::string sample_text(int bytes) {
  const char* words[] = {"the ", "map ", "of ", "bit ", "histories ", "keeps ", "a ", "run ", "\n", "aaaaaaaa"};
  std::string s;
  uint32_t r = 12345;
  while (int(s.size()) < bytes) {
    r = r * 1103515245u + 12345u;
    s += words[(r >> 16) % 10];
    if ((r >> 8 & 31) == 0) s += char(r >> 24);
  }
  s.resize(size_t(bytes));
  return s;
}

// Order-0 to order-4 contexts of the bytes coded so far.
std::vector<uint32_t> order_contexts(const BitContext& bits) {
  std::vector<uint32_t> cx;
  uint32_t h = 0;
  cx.push_back(h);
  for (uint32_t k = 1; k <= 4; ++k) {
    h = context_hash(h + k, bits.recent_byte(k));
    cx.push_back(h);
  }
  return cx;
}

// Runs a map of 4 KiB (64 slots) with five order contexts over the text and
// returns a digest of every input and result.
uint64_t run_digest(const std::string& text, std::vector<int>* all_inputs) {
  MemoryAccount memory;
  ModelContext ctx(memory, 0);
  HistoryHashMap map(ctx, 1 << 12, 5);
  Blender blender(memory, ctx.kernels, 30, 1, 1, 0);
  uint64_t digest = 1469598103934665603u;
  auto mix = [&digest](int v) { digest = (digest ^ uint32_t(v)) * 1099511628211u; };
  for (unsigned char byte : text) {
    for (int k = 7; k >= 0; --k) {
      if (ctx.bits().bit_pos == 0) {
        for (uint32_t cx : order_contexts(ctx.bits())) map.set_context(cx);
      }
      mix(map.contribute(blender));
      for (int i = 0; i < blender.input_used(); ++i) {
        mix(blender.input(i));
        all_inputs->push_back(blender.input(i));
      }
      blender.learn(ctx.bits().last_bit);
      advance_bit_context(ctx.mutable_bits(), byte >> k & 1);
    }
  }
  mix(int(ctx.random.next()));
  return digest;
}

TEST(HistoryHashMapTest, SameBytesGiveSameInputs) {
  const std::string text = sample_text(20000);
  std::vector<int> first, second;
  const uint64_t a = run_digest(text, &first);
  const uint64_t b = run_digest(text, &second);
  EXPECT_EQ(a, b);
  // Pins the whole model sequence (lookups, evictions, expansions, runs,
  // held states, inputs): any change here changes the archive format.
  EXPECT_EQ(a, 0xD0AD9D33A4E431B0u);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(first.size(), size_t(20000) * 8 * 30);
  EXPECT_TRUE(first == second);
}

TEST(HistoryHashMapTest, MemoryIsTheSlotsAndOneMapPerContext) {
  struct Case {
    uint32_t size;
    int n;
  };
  const Case cases[] = {{64, 1}, {1 << 16, 9}, {1 << 20, 3}};
  for (const Case& c : cases) {
    MemoryAccount memory;
    ModelContext ctx(memory, 0);
    const uint64_t before = memory.total();
    {
      HistoryHashMap map(ctx, c.size, c.n);
      EXPECT_EQ(memory.total() - before, uint64_t(c.size) + 64 + 512 * uint64_t(c.n)) << c.size << " " << c.n;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(map.slots()) % 64, 0u);
    }
    EXPECT_EQ(memory.total(), before);
  }
}

}  // namespace
}  // namespace kavrel
