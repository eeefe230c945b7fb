// A deliberately plain HistoryHashMap, written straight from the map's rules
// one step at a time (a byte table, offsets for pointers, no batching, no
// prefetching, no SIMD), run bit by bit beside the real one on text, x86
// code and records. Every Blender input, every returned count, the whole
// table and the random generator's position must agree: any speed-up of the
// real map that changes a single draw or byte fails here first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/history_state.h"
#include "model/core/lagged_random.h"
#include "model/core/model_context.h"
#include "model/core/prob_maps.h"
#include "model/core/probability.h"
#include "support/byte_feed.h"
#include "support/generated_data.h"

namespace kavrel {
namespace {

// How often the rarer rules fired, to show that the inputs reach them.
struct RuleCounts {
  int64_t evictions = 0;
  int64_t expansions = 0;
  int64_t hold_draws = 0;
  int64_t long_run_restarts = 0;  // an odd run count of 255 stepping to 128
};

class PlainHashMap {
 public:
  static constexpr int64_t kNone = -1;

  PlainHashMap(MemoryAccount& memory, uint32_t size, int n)
      : table_(size, 0), slot_count_(size / 64), n_(n), key_(size_t(n), 0) {
    // Before the first lookup every pointer designates group 0 of slot 0:
    // the bit history and the group its byte 0 (byte 15 of the table), the
    // run record its byte 3.
    history_.assign(size_t(n), 15);
    group_.assign(size_t(n), 15);
    run_.assign(size_t(n), 18);
    for (int i = 0; i < n; ++i) maps_.push_back(std::make_unique<StateProbMap>(memory));
  }

  void set_context(uint32_t cx) {
    const uint32_t i = uint32_t(set_);
    if (set_ >= n_) return;
    uint32_t k = cx * 987654323u + i;
    k = (k << 16) | (k >> 16);
    key_[i] = k * 123456791u + i;
    ++set_;
  }

  // One call per coded bit: appends six inputs per context set to inputs and
  // returns the number of contexts with a state other than 0.
  int contribute(const BitContext& bits, LaggedRandom& random, std::vector<int>& inputs) {
    const int bit_pos = bits.bit_pos;
    const int partial = bits.partial_byte;
    const int last_bit = bits.last_bit;
    int found = 0;
    for (int i = 0; i < set_; ++i) {
      // 1. Bit-history update, with the probabilistic hold above state 203.
      if (history_[i] != kNone) {
        int ns = next_state(table_[size_t(history_[i])], last_bit);
        if (ns > 203) {
          ++counts.hold_draws;
          uint32_t r = random.next();
          if ((r << ((452 - ns) >> 3)) != 0) ns -= 4;
        }
        table_[size_t(history_[i])] = uint8_t(ns);
      }
      // 2. Pointer step.
      if (bit_pos >= 2 && table_[size_t(run_[i])] == 0) {
        history_[i] = kNone;
      } else if (bit_pos == 1 || bit_pos == 3 || bit_pos == 6) {
        history_[i] = group_[i] + 1 + (partial & 1);
      } else if (bit_pos == 4 || bit_pos == 7) {
        history_[i] = group_[i] + 3 + (partial & 3);
      } else {
        group_[i] = history_[i] = lookup(key_[i], uint32_t(partial));
        if (bit_pos == 0) {
          if (table_[size_t(group_[i]) + 3] == 2) expand(i);
          update_run(run_[i], bits.recent_byte(1));
          run_[i] = group_[i] + 3;
        }
      }
      // 3. Inputs.
      const int count = table_[size_t(run_[i])];
      const int byte = table_[size_t(run_[i]) + 1];
      int run_input = 0;
      if (((byte + 256) >> (8 - bit_pos)) == partial) {
        run_input = log_table[size_t(count + 1)] << (count % 2 == 0 ? 3 : 2);
        if (((byte >> (7 - bit_pos)) & 1) == 0) run_input = -run_input;
      }
      inputs.push_back(run_input);
      const int s = history_[i] == kNone ? 0 : table_[size_t(history_[i])];
      const int p = maps_[size_t(i)]->predict(s, last_bit);
      const int x = logit_of_prob(p);
      const int q = p >> 4;
      const int z = zero_count(HistoryState(s)) == 0 ? 1 : 0;
      const int o = one_count(HistoryState(s)) == 0 ? 1 : 0;
      inputs.push_back(x >> 2);
      inputs.push_back(2 * q - 255);
      inputs.push_back((x >> 2) * (z - o));
      inputs.push_back((z ? q : 0) - (o ? 255 - q : 0));
      inputs.push_back((o ? q : 0) - (z ? 255 - q : 0));
      if (s > 0) ++found;
    }
    if (bit_pos == 7) set_ = 0;
    return found;
  }

  const std::vector<uint8_t>& table() const { return table_; }

  RuleCounts counts;

 private:
  uint32_t checksum(size_t slot, int j) const { return table_[slot + 2 * j] | uint32_t(table_[slot + 2 * j + 1]) << 8; }

  // The table offset of byte 0 of the group for key with offset k.
  int64_t lookup(uint32_t key, uint32_t k) {
    const size_t slot = size_t((key + k) & (slot_count_ - 1)) * 64;
    const uint32_t c = key >> 16;
    const int r = table_[slot + 14];
    if (checksum(slot, r & 15) == c) return int64_t(slot) + 15 + 7 * (r & 15);
    int candidate = -1;
    int best = 65535;
    for (int j = 0; j < 7; ++j) {
      if (checksum(slot, j) == c) {
        table_[slot + 14] = uint8_t(((r << 4) | j) & 255);
        return int64_t(slot) + 15 + 7 * j;
      }
      const int first = table_[slot + 15 + 7 * size_t(j)];
      if (j != (r & 15) && j != (r >> 4) && first < best) {
        best = first;
        candidate = j;
      }
    }
    ++counts.evictions;
    table_[slot + 14] = uint8_t(0xF0 | candidate);
    table_[slot + 2 * size_t(candidate)] = uint8_t(c & 255);
    table_[slot + 2 * size_t(candidate) + 1] = uint8_t(c >> 8);
    for (int b = 0; b < 7; ++b) table_[slot + 15 + 7 * size_t(candidate) + size_t(b)] = 0;
    return int64_t(slot) + 15 + 7 * candidate;
  }

  // The byte context completed once before: the groups of bits 5..0 get the
  // one-observation path of its run byte A.
  void expand(int i) {
    ++counts.expansions;
    const int a = table_[size_t(group_[i]) + 4];
    auto bit = [a](int k) { return (a >> k) & 1; };
    int64_t g = lookup(key_[i], uint32_t(a + 256) >> 6);
    table_[size_t(g)] = uint8_t(1 + bit(5));
    table_[size_t(g + 1 + bit(5))] = uint8_t(1 + bit(4));
    table_[size_t(g + 3 + 2 * bit(5) + bit(4))] = uint8_t(1 + bit(3));
    g = lookup(key_[i], uint32_t(a + 256) >> 3);
    table_[size_t(g)] = uint8_t(1 + bit(2));
    table_[size_t(g + 1 + bit(2))] = uint8_t(1 + bit(1));
    table_[size_t(g + 3 + 2 * bit(2) + bit(1))] = uint8_t(1 + bit(0));
    table_[size_t(group_[i]) + 6] = 0;
  }

  void update_run(int64_t at, int b) {
    uint8_t& count = table_[size_t(at)];
    uint8_t& byte = table_[size_t(at) + 1];
    if (count == 0) {
      count = 2;
      byte = uint8_t(b);
    } else if (byte != b) {
      count = 1;
      byte = uint8_t(b);
    } else if (count <= 253) {
      count = uint8_t(count + 2);
    } else if (count == 255) {
      ++counts.long_run_restarts;
      count = 128;
    }
  }

  std::vector<uint8_t> table_;
  uint32_t slot_count_;
  int n_;
  int set_ = 0;
  std::vector<uint32_t> key_;
  std::vector<int64_t> history_, group_, run_;  // table offsets, history kNone when absent
  std::vector<std::unique_ptr<StateProbMap>> maps_;
};

// The contexts a model might set at a byte boundary: orders 1 to 4, a
// pair of bytes with a gap (a skip context), and the current word (left out between words, so the number
// of contexts per byte varies).
std::vector<uint32_t> contexts_of(const BitContext& bits, uint32_t& word) {
  const uint32_t c1 = bits.recent_byte(1);
  const bool letter = (c1 | 0x20) >= 'a' && (c1 | 0x20) <= 'z';
  word = letter ? (word + (c1 | 0x20)) * 0x2F0B3C1Du : 0;
  std::vector<uint32_t> cx = {c1, bits.last4 & 0xFFFF, (bits.last4 & 0xFFFFFF) * 0x9E3779B1u,
                              bits.last4 * 0x85EBCA6Bu + 1, (bits.last4 & 0xFF00FF00u) + 7};
  if (word != 0) cx.push_back(word);
  return cx;
}

// Runs both maps over data; stops at the first difference.
RuleCounts compare_on(const std::string& data, uint32_t table_size) {
  const int n = 6;
  MemoryAccount memory;
  ModelContext ctx(memory, 0);
  HistoryHashMap fast(ctx, table_size, n);
  Blender blender(memory, ctx.kernels, 6 * n, 1, 1, 0);
  PlainHashMap plain(memory, table_size, n);
  LaggedRandom plain_random;
  uint32_t word = 0;
  std::vector<int> fast_inputs, plain_inputs;

  auto call = [&](size_t at) {
    const int fast_found = fast.contribute(blender);
    fast_inputs.clear();
    for (int i = 0; i < blender.input_used(); ++i) fast_inputs.push_back(blender.input(i));
    blender.learn(ctx.bits().last_bit);
    plain_inputs.clear();
    const int plain_found = plain.contribute(ctx.bits(), plain_random, plain_inputs);
    EXPECT_EQ(fast_found, plain_found) << "byte " << at << ", bit_pos " << ctx.bits().bit_pos;
    EXPECT_EQ(fast_inputs, plain_inputs) << "byte " << at << ", bit_pos " << ctx.bits().bit_pos;
    return fast_found == plain_found && fast_inputs == plain_inputs;
  };

  test::ByteFeed feed(ctx.mutable_bits());
  bool same = true;
  for (size_t at = 0; at < data.size() && same; ++at) {
    for (uint32_t cx : contexts_of(ctx.bits(), word)) {
      fast.set_context(cx);
      plain.set_context(cx);
    }
    same = call(at);
    feed.push(uint8_t(data[at]), [&] {
      if (same && ctx.bits().bit_pos != 0) same = call(at);
    });
  }
  if (!same) return plain.counts;
  const std::vector<uint8_t>& table = plain.table();
  EXPECT_TRUE(std::equal(table.begin(), table.end(), fast.slots())) << "the tables differ";
  EXPECT_EQ(ctx.random.next(), plain_random.next()) << "the maps drew differently often";
  return plain.counts;
}

TEST(HistoryHashMapReferenceTest, AgreesBitForBitWithThePlainRules) {
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"text", test::text_input(40000)},
      {"x86 code", test::x86_input(40000)},
      {"records", test::binary_input(40000)},
  };
  RuleCounts total;
  for (const Case& c : cases) {
    // A small table, where groups are evicted all the time, and a roomy one.
    for (uint32_t size : {uint32_t(1) << 13, uint32_t(1) << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", table of " + std::to_string(size) + " bytes");
      RuleCounts counts = compare_on(c.data, size);
      total.evictions += counts.evictions;
      total.expansions += counts.expansions;
      total.hold_draws += counts.hold_draws;
      total.long_run_restarts += counts.long_run_restarts;
    }
  }
  EXPECT_GT(total.evictions, 0);
  EXPECT_GT(total.expansions, 0);
  EXPECT_GT(total.hold_draws, 0);
  EXPECT_GT(total.long_run_restarts, 0);
}

}  // namespace
}  // namespace kavrel
