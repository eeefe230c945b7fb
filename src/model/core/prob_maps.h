#ifndef KAVREL_MODEL_CORE_PROB_MAPS_H_
#define KAVREL_MODEL_CORE_PROB_MAPS_H_

// Adaptive probability maps. Each has one operation per coded bit that first
// moves the entry (or entries) used at the previous call toward the bit just
// coded (passed as last_bit), then looks up the entry for the new context and
// returns its 12-bit probability. Call each exactly once per bit in which its
// owner takes part.

#include <cstdint>

#include "common/memory_account.h"
#include "common/zeroed_array.h"

namespace kavrel {

// HistoryState -> probability; 256 entries of 16 bits, entry s starting at
// initial_state_probability(s).
class StateProbMap {
 public:
  explicit StateProbMap(MemoryAccount& memory);

  // s in 0..252. Trains the previous entry with rounding term 128, shift 8.
  int predict(int s, int last_bit) {
    int v = entries_[last_];
    entries_[last_] = static_cast<uint16_t>(v + (((last_bit << 16) - v + 128) >> 8));
    last_ = s;
    return entries_[s] >> 4;
  }

 private:
  ZeroedArray<uint16_t> entries_;
  int32_t last_ = 0;
};

// (context chosen at the byte boundary, partial byte) -> probability;
// n entries (a multiple of 256), all starting at 32768.
class DirectProbMap {
 public:
  DirectProbMap(MemoryAccount& memory, int n);

  // At bit_pos 0, before that bit's predict.
  void set_base(uint32_t v) { base_ = (v << 8) & mask_; }
  // partial_byte in 1..255. Trains the previous entry (rounding 64, shift 7).
  int predict(int partial_byte, int last_bit) {
    int v = entries_[last_];
    entries_[last_] = static_cast<uint16_t>(v + (((last_bit << 16) - v + 64) >> 7));
    last_ = base_ + uint32_t(partial_byte);
    return entries_[last_] >> 4;
  }

 private:
  ZeroedArray<uint16_t> entries_;
  uint32_t mask_;  // n - 256
  uint32_t base_ = 0;
  uint32_t last_ = 0;
};

// Refines a known probability in a small context by interpolating between
// two of 33 adaptive buckets along the logit axis.
class RefineMap {
 public:
  // n contexts; rate 7 or 8 is fixed per object.
  RefineMap(MemoryAccount& memory, int n, int rate);

  // p in 0..4095, c in 0..n-1.
  int refine(int p, int c, int last_bit);

 private:
  ZeroedArray<uint16_t> buckets_;
  int rate_;
  int32_t last_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_PROB_MAPS_H_
