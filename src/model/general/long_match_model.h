#ifndef KAVREL_MODEL_GENERAL_LONG_MATCH_MODEL_H_
#define KAVREL_MODEL_GENERAL_LONG_MATCH_MODEL_H_

#include <cstdint>

#include "common/zeroed_array.h"
#include "model/core/blender.h"
#include "model/core/model_context.h"
#include "model/core/prob_maps.h"

namespace kavrel {

// Predicts the next bit from the byte that followed the most recent earlier
// occurrence of the last few bytes. A table of mem_unit positions, indexed
// by a rolling hash of the recent bytes (the last ceil((16 + level) / 3)
// bytes matter), finds the occurrence; the match is verified by counting the
// agreeing bytes backwards and then followed byte by byte while its
// predictions come true. The first mispredicted bit drops it until the next
// byte boundary, where the table is consulted afresh.
//
// Runs on every coded bit at every level and in every kind of segment.
// Memory: 4 * mem_unit bytes of positions and a DirectProbMap of 65536
// entries whose row is the low byte of hist_pos (no match information).
class LongMatchModel {
 public:
  explicit LongMatchModel(ModelContext& context);

  // Once per coded bit, after the bit context has advanced. Adds three
  // inputs: the signed log of the match length, the signed length saturated
  // at 32, and the position map's logit (the signs are 0 without a match).
  // Returns the match length recorded at the start of the byte (0..65535).
  int contribute(Blender& blender);

  // State, for tests.
  uint32_t match_ptr() const { return match_ptr_; }  // position of the predicted byte
  uint32_t match_len() const { return match_len_; }  // confirmed length, 0 without a match
  uint32_t len_at_byte() const { return len_at_byte_; }
  uint32_t hash() const { return hash_; }
  uint32_t position(uint32_t h) const { return positions_[h]; }
  void set_position(uint32_t h, uint32_t p) { positions_[h] = p; }

 private:
  void on_byte();

  ModelContext& ctx_;
  const uint32_t hash_mask_;  // mem_unit - 1
  ZeroedArray<uint32_t> positions_;
  DirectProbMap bit_map_;
  uint32_t hash_ = 0;
  uint32_t match_ptr_ = 0;
  uint32_t match_len_ = 0;
  uint32_t len_at_byte_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_LONG_MATCH_MODEL_H_
