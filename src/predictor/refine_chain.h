#ifndef KAVREL_PREDICTOR_REFINE_CHAIN_H_
#define KAVREL_PREDICTOR_REFINE_CHAIN_H_

#include <cstdint>

#include "common/memory_account.h"
#include "model/core/bit_context.h"
#include "model/core/prob_maps.h"

namespace kavrel {

// The predictor's final stage: seven RefineMaps of rate 7 and the average of
// their outputs. Stage 1 refines the mixed probability pm in the order-0
// context (partial_byte, 256 contexts); stages 2, 3 and 4 refine pm in the
// order-1, order-2 and order-3 contexts (65536 each); stages 5, 6 and 7
// refine stage 1's output in the same three contexts. About 26 MB, whatever
// the level.
class RefineChain {
 public:
  // Creates the maps; the bit context supplies the bytes of the first
  // contexts (the chain may be created in the middle of a byte).
  RefineChain(MemoryAccount& memory, const BitContext& bits);

  // Once per coded bit, after the bit context has advanced: trains every map
  // with bits.last_bit and returns the final probability
  // (((p1 + p5 + p6 + p7 + 2) >> 2) + ((pm + p2 + p3 + p4 + 2) >> 2) + 1) >> 1.
  int refine(int pm, const BitContext& bits);

  // Optional, once per coded bit after the bit context has advanced and
  // before refine: starts loading the rows of the six large maps, whose
  // contexts are already known then (refine's input is not). Sets the byte
  // contexts at bit_pos 0 exactly as refine does, so it changes no result.
  void prefetch(const BitContext& bits);

  // Stage k (1..7) in the order above, for inspection.
  const RefineMap& stage(int k) const {
    const RefineMap* const stages[] = {&order0_,           &order1_,           &order2_,          &order3_,
                                       &order1_of_order0_, &order2_of_order0_, &order3_of_order0_};
    return *stages[k - 1];
  }

 private:
  void set_byte_contexts(const BitContext& bits);

  RefineMap order0_;
  RefineMap order1_;
  RefineMap order2_;
  RefineMap order3_;
  RefineMap order1_of_order0_;
  RefineMap order2_of_order0_;
  RefineMap order3_of_order0_;
  // Byte parts of the contexts, fixed for the current byte.
  uint32_t order1_base_ = 0;  // 256 * c1
  uint32_t order2_hash_ = 0;  // context_hash(c1, c2) & 0xFFFF
  uint32_t order3_hash_ = 0;  // context_hash(c1, c2, c3) & 0xFFFF
};

}  // namespace kavrel

#endif  // KAVREL_PREDICTOR_REFINE_CHAIN_H_
