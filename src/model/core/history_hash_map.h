#ifndef KAVREL_MODEL_CORE_HISTORY_HASH_MAP_H_
#define KAVREL_MODEL_CORE_HISTORY_HASH_MAP_H_

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/zeroed_array.h"
#include "model/core/blender.h"
#include "model/core/checksum_bucket_table.h"
#include "model/core/history_state.h"
#include "model/core/lagged_random.h"
#include "model/core/model_context.h"
#include "model/core/prob_maps.h"
#include "model/core/probability.h"
#include "model/core/run_predictor.h"

namespace kavrel {

// The rules of one HistoryHashMap slot and context, each a pure step of
// contribute(). They are exposed so that each can be checked on its own.

// In a 64-byte slot (layout below, 16-byte aligned), returns the group 0..6
// that carries checksum c (0..65535), creating it when there is none:
//  - the most recent group (low four bits of the recency byte r) if it
//    matches; r is kept;
//  - else the first group j that matches; r becomes ((r << 4) | j) & 255;
//  - else the group with the smallest byte 0 (lowest j on ties) other than
//    the two of r; r becomes 0xF0 | j, the group's checksum c and its 7
//    bytes 0.
inline int find_slot_group(uint8_t* slot, uint32_t c) {
  const uint32_t r = slot[14];
  const uint32_t last = r & 15;  // always a group (0..6)
#if defined(__SSE2__)
  // Bit 2j of matches: checksum j equals c.
  const __m128i head = _mm_load_si128(reinterpret_cast<const __m128i*>(slot));
  const uint32_t matches = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(head, _mm_set1_epi16(int16_t(c))))) & 0x1555;
  if (matches != 0) {
    if ((matches >> (2 * last) & 1) != 0) return int(last);
    const uint32_t j = uint32_t(__builtin_ctz(matches)) >> 1;
    slot[14] = uint8_t((r << 4) | j);
    return int(j);
  }
#else
  auto checksum = [slot](uint32_t j) { return uint32_t(slot[2 * j]) | uint32_t(slot[2 * j + 1]) << 8; };
  if (checksum(last) == c) return int(last);
  for (uint32_t j = 0; j < 7; ++j) {
    if (checksum(j) == c) {
      slot[14] = uint8_t((r << 4) | j);
      return int(j);
    }
  }
#endif
  // Evict: the smallest (byte 0, index) among the groups not in r.
  const uint32_t previous = r >> 4;
  uint32_t best = 0xFFFF;
  for (uint32_t j = 0; j < 7; ++j) {
    const uint32_t rank = (j == last || j == previous) ? 0xFFFF : uint32_t(slot[15 + 7 * j]) << 3 | j;
    best = rank < best ? rank : best;
  }
  const uint32_t candidate = best & 7;
  slot[14] = uint8_t(0xF0 | candidate);
  slot[2 * candidate] = uint8_t(c);
  slot[2 * candidate + 1] = uint8_t(c >> 8);
  uint8_t* group = slot + 15 + 7 * candidate;
  std::memset(group, 0, 7);
  return int(candidate);
}

// next_state(s, bit), except that a state above 203 is entered only with
// chance 2^-(32 - shift), shift = (452 - ns) >> 3 (1/2 for 204 .. 1/128 for
// 245..252): one draw r, and when r << shift is not 0 the state of the same
// shape one count lower (ns - 4) is returned instead. Draws nothing for
// states up to 203.
inline HistoryState next_state_held(HistoryState s, int bit, LaggedRandom& random) {
  int ns = next_state(s, bit);
  if (ns > 203 && (random.next() << ((452 - ns) >> 3)) != 0) ns -= 4;
  return HistoryState(ns);
}

// The run input of a run record (count, byte) after bit_pos bits of the
// current byte (partial_byte): while those bits agree with the run byte,
// log_table[count + 1] << 3 for an even (pure) count, << 2 for an odd one,
// negative when the run byte's next bit is 0; otherwise 0.
inline int run_record_input(int count, int byte, int bit_pos, int partial_byte) {
  const int v = log_table[count + 1] << (3 - (count & 1));
  const int signed_v = ((byte >> (7 - bit_pos)) & 1) != 0 ? v : -v;
  return ((byte + 256) >> (8 - bit_pos)) == partial_byte ? signed_v : 0;
}

// Writes to out[0..4] the five inputs of state s whose map predicts p (12
// bits): with x = logit_of_prob(p) >> 2, q = p >> 4, z = (zero_count(s) == 0)
// and o = (one_count(s) == 0): x, 2q - 255, x * (z - o),
// (z ? q : 0) - (o ? 255 - q : 0), (o ? q : 0) - (z ? 255 - q : 0).
inline void state_inputs(int16_t* out, int s, int p) {
  const int x = logit_of_prob(p) >> 2;
  const int q = p >> 4;
  const int z = zero_count(HistoryState(s)) == 0;
  const int o = one_count(HistoryState(s)) == 0;
  out[0] = int16_t(x);
  out[1] = int16_t(2 * q - 255);
  out[2] = int16_t(x * (z - o));
  out[3] = int16_t(z * q - o * (255 - q));
  out[4] = int16_t(o * q - z * (255 - q));
}

// The same five inputs added to the Blender one by one.
inline void add_state_inputs(Blender& blender, int s, int p) {
  int16_t in[5];
  state_inputs(in, s, p);
  for (int16_t x : in) blender.add(x);
}

// Bit histories of hashed byte contexts in a table of 64-byte slots (one
// cache line each), checked by 16-bit checksums; plus, per byte context, a
// run record (last byte seen and how often it followed in a row). Adds six
// Blender inputs per context and bit.
//
// Per byte: set_context() for up to n contexts at bit_pos 0, then
// contribute() once for every bit 0..7 (the call at bit_pos 7 clears the
// contexts for the next byte).
//
// Slot layout: bytes 0..13 seven 16-bit little-endian checksums (checksum j
// belongs to group j), byte 14 the recency byte (low four bits: the group
// used last; high four bits: the group used before it, 15 after an
// eviction), bytes 15..63 seven groups of 7 bytes. A context finds a group
// three times per byte, at bit_pos 0, 2 and 5, in slot (key + partial_byte)
// masked to the table, under checksum key >> 16:
//   bit_pos 0: byte 0 the state of bit 7, bytes 1..2 the state of bit 6
//              after bit 7 = 0 / 1, byte 3 the run count, byte 4 the run
//              byte, byte 6 cleared on expansion;
//   bit_pos 2: bit 5, bit 4 (bytes 1..2), bit 3 (bytes 3..6 by bits 5,4);
//   bit_pos 5: bit 2, bit 1 (bytes 1..2), bit 0 (bytes 3..6 by bits 2,1).
// A byte context that has never been completed (run count 0) gets no bit
// histories past its first two bits; at its first recurrence (run count 2)
// the groups of bits 5..0 are filled with the one-observation path of the
// run byte ("expansion").
//
// Run count 2k: only ever followed by the run byte, k times. Odd count: a
// different byte came before; the run byte has followed (count + 1) / 2
// times since. Counts step by 2 up to 254, which stays; 255 steps to 128.
//
// States above 203 are entered only by chance (next_state_held), so the
// map's calls consume LaggedRandom draws in context order.
//
// Before the first lookup every context's pointers designate group 0 of
// slot 0 (the run record at its byte 3), so the first contribute after the
// first set_context updates those bytes.
//
// Memory charged to the run: size + 64 bytes of slots, 512 bytes per context
// for its state map (a StateProbMap's 256 entries; the rows of all contexts
// lie side by side in one array).
class HistoryHashMap {
 public:
  // size: table bytes, a power of two of at least 64; n: contexts per byte.
  HistoryHashMap(ModelContext& context, uint32_t size, int n);
  ~HistoryHashMap();

  HistoryHashMap(const HistoryHashMap&) = delete;
  HistoryHashMap& operator=(const HistoryHashMap&) = delete;

  // At bit_pos 0: the next context's key is
  // rotate16(cx * 987654323 + i) * 123456791 + i, i the context index.
  // Calls beyond n in one byte are ignored.
  void set_context(uint32_t cx);

  // A hint that context i may be set to cx at the next byte boundary: starts
  // loading the slot of its byte-start group. Changes nothing.
  void prefetch_context(int i, uint32_t cx) { prefetch(context_key(cx, i), 1); }

  // Once per coded bit; adds 6 inputs per context set, in context order, and
  // returns how many contexts have a non-zero current state. Per context:
  // the run input, then from state s and p = its map's prediction:
  // logit(p) >> 2, 2 * (p >> 4) - 255, and three inputs that tell states
  // with one-sided counts apart.
  int contribute(Blender& blender);

  int context_set_count() const { return context_set_count_; }

  // Inspection: the table (slot k at bytes 64k..64k+63) and context i's key.
  const uint8_t* slots() const { return slots_.data(); }
  uint32_t slot_count() const { return slot_mask_ + 1; }
  uint32_t key(int i) const { return contexts_[size_t(i)].key; }

 private:
  // group and run are byte offsets into the slot array. history points at
  // the state byte that predicts the next bit: into the slot array, or at
  // no_history_ when the context has none. no_history_ reads 0 and is set
  // back to 0 after every update, so both cases take the same path (a state
  // 0 steps to 1 or 2 without a draw).
  // map_entry is the state-map entry the context predicted from at the last
  // bit (row i * 256 plus that state), trained with the next bit exactly as
  // StateProbMap::predict trains its last entry.
  struct Context {
    uint8_t* history;
    uint32_t key;
    uint32_t group;      // byte 0 of the group found last
    uint32_t run;        // run count; the run byte follows
    uint32_t map_entry;  // into state_maps_
  };

  // Pointer steps by bit_pos: 0; 1; 2 and 5; 3 and 6; 4 and 7.
  enum Step { kByteStart, kSecondBit, kLookup, kPairState, kQuadState };
  template <int kStep>
  int contribute_step(Blender& blender);

  // The key set_context gives context i for cx.
  static uint32_t context_key(uint32_t cx, int i) {
    uint32_t k = cx * 987654323u + uint32_t(i);
    k = (k << 16) | (k >> 16);
    return k * 123456791u + uint32_t(i);
  }
  uint8_t* slot_of(uint32_t key, uint32_t offset) { return slots_.data() + (size_t((key + offset) & slot_mask_) << 6); }
  void prefetch(uint32_t key, uint32_t offset) { __builtin_prefetch(slot_of(key, offset)); }
  // Offset of byte 0 of the context's group for the given offset, created
  // (evicting a less used group) when absent.
  uint32_t find_group(uint32_t key, uint32_t offset) {
    const uint32_t base = ((key + offset) & slot_mask_) << 6;
    return base + 15 + 7 * uint32_t(find_slot_group(slots_.data() + base, key >> 16));
  }
  void expand(uint32_t key, int byte);
  void byte_start(Context& c);

  ModelContext& ctx_;
  ZeroedArray<uint8_t> slots_;  // 64-byte aligned
  uint32_t slot_mask_;
  int context_capacity_;
  int context_set_count_ = 0;
  std::vector<Context> contexts_;  // sized once at construction
  uint8_t no_history_ = 0;
  // The contexts' state maps: row i (256 entries from i * 256) is context
  // i's StateProbMap, entry s starting at initial_state_probability(s).
  ZeroedArray<uint16_t> state_maps_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_HISTORY_HASH_MAP_H_
