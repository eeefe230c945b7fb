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
      context_capacity_(n < 0 ? 0 : n),
      state_maps_(context.memory, int64_t(context_capacity_) * 256) {
  Context initial{slots_.data() + kFirstGroup, 0, kFirstGroup, kFirstGroup + kRunCount, 0};
  contexts_.assign(size_t(context_capacity_), initial);
  for (int i = 0; i < context_capacity_; ++i) {
    contexts_[size_t(i)].map_entry = uint32_t(i) * 256;  // a new map's last entry is entry 0
    for (int s = 0; s < 256; ++s) {
      state_maps_[size_t(i) * 256 + size_t(s)] = uint16_t(initial_state_probability(s));
    }
  }
}

HistoryHashMap::~HistoryHashMap() = default;

void HistoryHashMap::set_context(uint32_t cx) {
  const int i = context_set_count_;
  if (i >= context_capacity_) return;
  const uint32_t k = context_key(cx, i);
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
  c.group = g;
  c.history = t + g;
  if (t[g + kRunCount] == 2) {
    expand(c.key, t[g + kRunCount + 1]);
    t[g + kExpandMark] = 0;
  }

  const uint32_t b = ctx_.bits().recent_byte(1);
  const uint32_t count = t[c.run];
  const bool repeat = count != 0 && t[c.run + 1] == b;
  const uint32_t longer = count <= 253 ? count + 2 : (count == 255 ? 128 : 254);
  t[c.run] = uint8_t(repeat ? longer : 1 + (count == 0));  // 2 for a first record
  t[c.run + 1] = uint8_t(b);
  c.run = g + kRunCount;
}

// One call of contribute for all contexts, specialised by the pointer step
// of the bit position (Step).
template <int kStep>
int HistoryHashMap::contribute_step(Blender& blender) {
  const BitContext& bits = ctx_.bits();
  const int last_bit = bits.last_bit;
  const int bit_pos = bits.bit_pos;
  const int partial = bits.partial_byte;
  const uint32_t pb = uint32_t(partial);
  uint8_t* const t = slots_.data();
  Context* const contexts = contexts_.data();
  uint16_t* const maps = state_maps_.data();
  const int n = context_set_count_;
  int16_t* in = blender.reserve(6 * n);
  int found = 0;

  for (int i = 0; i < n; ++i) {
    Context& c = contexts[i];
    *c.history = next_state_held(*c.history, last_bit, ctx_.random);
    no_history_ = 0;

    if constexpr (kStep == kByteStart) {
      byte_start(c);
    } else if constexpr (kStep == kSecondBit) {
      c.history = t + c.group + 1 + (pb & 1);
      // bit_pos 2 will look up one of these unless the context is new (then
      // the byte-start slot, already cached, stands in).
      const bool known = t[c.run] != 0;
      prefetch(c.key, known ? 2 * pb : 1);
      prefetch(c.key, known ? 2 * pb + 1 : 1);
    } else if constexpr (kStep == kLookup) {
      // A byte context never completed has no histories past bit 6.
      if (t[c.run] == 0) {
        c.history = &no_history_;
      } else {
        c.group = find_group(c.key, pb);
        c.history = t + c.group;
      }
    } else {
      const uint32_t at = kStep == kPairState ? c.group + 1 + (pb & 1) : c.group + 3 + (pb & 3);
      c.history = t[c.run] != 0 ? t + at : &no_history_;
      if (kStep == kQuadState && bit_pos == 4) {  // bit_pos 5 will look up one of these
        const bool known = t[c.run] != 0;
        prefetch(c.key, known ? 2 * pb : 1);
        prefetch(c.key, known ? 2 * pb + 1 : 1);
      }
    }

    const int run = run_record_input(t[c.run], t[c.run + 1], bit_pos, partial);
    const int s = *c.history;
    maps[c.map_entry] = StateProbMap::trained(maps[c.map_entry], last_bit);
    c.map_entry = uint32_t(i) * 256 + uint32_t(s);
    const int p = maps[c.map_entry] >> 4;
    found += s > 0;
    in[0] = int16_t(run);
    state_inputs(in + 1, s, p);
    in += 6;
  }
  return found;
}

int HistoryHashMap::contribute(Blender& blender) {
  int found;
  switch (ctx_.bits().bit_pos) {
    case 0:
      found = contribute_step<kByteStart>(blender);
      break;
    case 1:
      found = contribute_step<kSecondBit>(blender);
      break;
    case 2:
    case 5:
      found = contribute_step<kLookup>(blender);
      break;
    case 3:
    case 6:
      found = contribute_step<kPairState>(blender);
      break;
    default:  // 4, 7
      found = contribute_step<kQuadState>(blender);
      break;
  }
  if (ctx_.bits().bit_pos == 7) context_set_count_ = 0;
  return found;
}

}  // namespace kavrel
