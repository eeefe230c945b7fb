#ifndef KAVREL_MODEL_CORE_PROB_MAPS_H_
#define KAVREL_MODEL_CORE_PROB_MAPS_H_

// Adaptive probability maps. Each has one operation per coded bit that first
// moves the entry (or entries) used at the previous call toward the bit just
// coded (passed as last_bit), then looks up the entry for the new context and
// returns its 12-bit probability. Call each exactly once per bit in which its
// owner takes part. The first call after construction trains entry 0 (or
// buckets 0 and 1) with whatever last_bit it is given.
//
// Entries are 16-bit probabilities of a 1 (units of 1/65536); the rounding
// terms of the updates differ per map and are part of the archive format.

#include <cstdint>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "model/core/probability.h"

namespace kavrel {

// HistoryState -> probability; 256 entries of 16 bits (512 bytes), entry s
// starting at initial_state_probability(s). Entries 253..255 are never used.
class StateProbMap {
 public:
  explicit StateProbMap(MemoryAccount& memory);

  // Entry v moved toward bit (0 or 1) by 1/256, rounding to nearest. Small
  // entries (below 128) no longer fall and 65535 stays put under a 1.
  static constexpr uint16_t trained(int32_t v, int32_t bit) {
    return static_cast<uint16_t>(v + (((bit << 16) - v + 128) >> 8));
  }

  // s in 0..252 (0..255 is safe).
  int predict(int s, int last_bit) {
    entries_[last_] = trained(entries_[last_], last_bit);
    last_ = s;
    return entries_[s] >> 4;
  }

 private:
  ZeroedArray<uint16_t> entries_;
  int32_t last_ = 0;
};

// (context chosen at the byte boundary, partial byte) -> probability. n
// entries of 16 bits (2n bytes), all starting at 32768; n is a positive
// multiple of 256, and each context owns a row of 256 entries.
class DirectProbMap {
 public:
  DirectProbMap(MemoryAccount& memory, int n);

  // Entry v moved toward bit (0 or 1) by 1/128, rounding to nearest.
  static constexpr uint16_t trained(int32_t v, int32_t bit) {
    return static_cast<uint16_t>(v + (((bit << 16) - v + 64) >> 7));
  }

  // At bit_pos 0, before that bit's predict. The row is (v << 8) & (n - 256),
  // so for n a power of two, contexts agreeing in their low log2(n) - 8 bits
  // share a row.
  void set_base(uint32_t v) { base_ = (v << 8) & mask_; }
  // partial_byte in 1..255, so the entry stays inside the row.
  int predict(int partial_byte, int last_bit) {
    entries_[last_] = trained(entries_[last_], last_bit);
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
// two of 33 adaptive buckets placed every 128 logit units from -2048 to 2048.
// n contexts of 33 buckets of 16 bits (n * 66 bytes); bucket j of every
// context starts at prob_of_logit((j - 16) * 128) * 16, so a new map returns
// close to its input.
//
// Two maps always read in the same context can share their rows: the first
// of such a pair holds both maps' buckets, context c's 33 of its own then 33
// of the second map (132 bytes, three cache lines where one row of each map
// would take four), and the second map works in that storage. Each of the
// two behaves exactly like a map of its own.
class RefineMap {
 public:
  // n contexts; rate 7 or 8 is fixed per object.
  RefineMap(MemoryAccount& memory, int n, int rate);
  // The first map of a pair of n contexts; it holds (and charges) the rows of
  // both.
  struct FirstOfPair {};
  RefineMap(MemoryAccount& memory, int n, int rate, FirstOfPair);
  // The second map of the pair whose first is given (which must outlive it).
  RefineMap(RefineMap& first, int rate);

  RefineMap(const RefineMap&) = delete;
  RefineMap& operator=(const RefineMap&) = delete;

  // Bucket v moved toward bit by 1/2^rate, truncating. The target for a 1 is
  // 65536 + 2^rate - 2, so a bucket reaches 65535 under a run of ones and
  // never passes it, and falls to 0 under a run of zeros.
  static constexpr uint16_t trained(int32_t v, int32_t bit, int rate) {
    int32_t target = bit * (65536 + (1 << rate) - 2);
    return static_cast<uint16_t>(v + ((target - v) >> rate));
  }

  // p in 0..4095, c in 0..n-1. Trains the two buckets of the previous call.
  int refine(int p, int c, int last_bit) {
    rows_[last_] = trained(rows_[last_], last_bit, rate_);
    rows_[last_ + 1] = trained(rows_[last_ + 1], last_bit, rate_);

    // x in -2047..2047, so the lower bucket is 0..31 within the context and
    // the upper one stays inside it.
    const int32_t x = logit_of_prob(p);
    const int32_t w = x & 127;
    last_ = ((x + 2048) >> 7) + c * stride_;
    return (rows_[last_] * (128 - w) + rows_[last_ + 1] * w) >> 11;
  }

  // A hint that refine will soon be called with context c (0..n-1): asks for
  // the cache lines of its row (66 bytes on two lines; for the first of a
  // pair the pair's 132 bytes). Changes nothing.
  void prefetch(int c) const {
    const char* row = reinterpret_cast<const char*>(rows_ + size_t(c) * size_t(stride_));
    __builtin_prefetch(row);
    if (stride_ > 33) __builtin_prefetch(row + 64);
    __builtin_prefetch(row + 2 * stride_ - 1);
  }

  // Bucket j (0..32) of context c, for inspection.
  uint16_t bucket(int c, int j) const { return rows_[size_t(c) * size_t(stride_) + size_t(j)]; }
  // The context of the last refine call, for inspection.
  int last_context() const { return last_ / stride_; }

 private:
  // Sets the first `rows` rows of buckets_ to the starting row.
  void fill_rows(int rows);

  ZeroedArray<uint16_t> buckets_;  // empty for the second map of a pair
  uint16_t* rows_;                 // context c's buckets from rows_ + c * stride_
  int stride_;                     // 33, or 66 for both maps of a pair
  int rate_;
  int32_t last_ = 0;  // index of the lower bucket used at the previous call
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_PROB_MAPS_H_
