#include "model/core/history_hash_map.h"

#include "model/core/history_state.h"
#include "model/core/probability.h"

namespace kavrel {

namespace {

constexpr uint32_t kFirstGroup = 15;  // byte 0 of group 0 of slot 0
constexpr uint32_t kRunCount = 3;     // in a byte-start group; the run byte follows
constexpr uint32_t kExpandMark = 6;   // in a byte-start group

}  // namespace

HistoryHashMap::HistoryHashMap(ModelContext& context, uint32_t size, int n)
    : ctx_(context),
      slots_(context.memory, int64_t(size), 64),
      slot_mask_(size / 64 - 1),
      context_capacity_(n < 0 ? 0 : n) {
  contexts_.assign(size_t(context_capacity_), Context{0, kFirstGroup, kFirstGroup, kFirstGroup + kRunCount});
  maps_.reserve(size_t(context_capacity_));
  for (int i = 0; i < context_capacity_; ++i) maps_.emplace_back(context.memory);
}

HistoryHashMap::~HistoryHashMap() = default;

void HistoryHashMap::set_context(uint32_t cx) {
  const int i = context_set_count_;
  if (i >= context_capacity_) return;
  uint32_t k = cx * 987654323u + uint32_t(i);
  k = (k << 16) | (k >> 16);
  k = k * 123456791u + uint32_t(i);
  contexts_[size_t(i)].key = k;
  prefetch(k, 1);  // the byte-start group, needed at this byte's first contribute
  context_set_count_ = i + 1;
}

// Writes the path of byte a into the groups of bits 5..0, as if the context
// had seen it once: states 1 and 2 are the histories of one 0 and one 1.
void HistoryHashMap::expand(uint32_t key, int a) {
  uint8_t* const t = slots_.data();
  const uint32_t high = uint32_t(a + 256) >> 6;  // partial_byte at bit_pos 2
  const uint32_t low = uint32_t(a + 256) >> 3;   // partial_byte at bit_pos 5
  prefetch(key, low);

  uint32_t g = find_group(key, high);
  int b5 = a >> 5 & 1, b4 = a >> 4 & 1, b3 = a >> 3 & 1;
  t[g] = uint8_t(1 + b5);
  t[g + 1 + b5] = uint8_t(1 + b4);
  t[g + 3 + 2 * b5 + b4] = uint8_t(1 + b3);

  g = find_group(key, low);
  int b2 = a >> 2 & 1, b1 = a >> 1 & 1, b0 = a & 1;
  t[g] = uint8_t(1 + b2);
  t[g + 1 + b2] = uint8_t(1 + b1);
  t[g + 3 + 2 * b2 + b1] = uint8_t(1 + b0);
}

// Pointer step at bit_pos 0. The lookups come before the run update of the
// previous byte context, which therefore writes into its group even if a
// lookup has just cleared it for another context.
void HistoryHashMap::byte_start(Context& c) {
  uint8_t* const t = slots_.data();
  const uint32_t g = find_group(c.key, 1);
  c.group = c.history = g;
  if (t[g + kRunCount] == 2) {
    expand(c.key, t[g + kRunCount + 1]);
    t[g + kExpandMark] = 0;
  }

  const uint8_t b = ctx_.bits.recent_byte(1);
  uint8_t& count = t[c.run];
  uint8_t& byte = t[c.run + 1];
  if (count == 0) {
    count = 2;
    byte = b;
  } else if (byte != b) {
    count = 1;
    byte = b;
  } else if (count <= 253) {
    count = uint8_t(count + 2);
  } else if (count == 255) {
    count = 128;
  }
  c.run = g + kRunCount;
}

int HistoryHashMap::contribute(Blender& blender) {
  const BitContext& bits = ctx_.bits;
  const int last_bit = bits.last_bit;
  const int bit_pos = bits.bit_pos;
  const int partial = bits.partial_byte;
  const uint32_t pb = uint32_t(partial);
  uint8_t* const t = slots_.data();
  const int n = context_set_count_;
  int found = 0;

  for (int i = 0; i < n; ++i) {
    Context& c = contexts_[size_t(i)];

    if (c.history != kNoHistory) t[c.history] = next_state_held(t[c.history], last_bit, ctx_.random);

    // Pointer step.
    switch (bit_pos) {
      case 0:
        byte_start(c);
        break;
      case 1:
        c.history = c.group + 1 + (pb & 1);
        if (t[c.run] != 0) {  // bit_pos 2 will look up one of these
          prefetch(c.key, 2 * pb);
          prefetch(c.key, 2 * pb + 1);
        }
        break;
      case 2:
      case 5:
        if (t[c.run] == 0) {
          c.history = kNoHistory;
        } else {
          c.group = c.history = find_group(c.key, pb);
        }
        break;
      case 3:
      case 6:
        c.history = t[c.run] == 0 ? kNoHistory : c.group + 1 + (pb & 1);
        break;
      default:  // 4, 7
        if (t[c.run] == 0) {
          c.history = kNoHistory;
        } else {
          c.history = c.group + 3 + (pb & 3);
          if (bit_pos == 4) {  // bit_pos 5 will look up one of these
            prefetch(c.key, 2 * pb);
            prefetch(c.key, 2 * pb + 1);
          }
        }
        break;
    }

    blender.add(run_record_input(t[c.run], t[c.run + 1], bit_pos, partial));
    const int s = c.history == kNoHistory ? 0 : t[c.history];
    add_state_inputs(blender, s, maps_[size_t(i)].predict(s, last_bit));
    found += s > 0;
  }

  if (bit_pos == 7) context_set_count_ = 0;
  return found;
}

}  // namespace kavrel
