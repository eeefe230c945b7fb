#ifndef KAVREL_PREDICTOR_BIT_PREDICTOR_H_
#define KAVREL_PREDICTOR_BIT_PREDICTOR_H_

#include <memory>

#include "model/core/bit_context.h"
#include "model/core/model_context.h"

namespace kavrel {

class ModelCombiner;
class RefineChain;

// Advances the global bit context by one coded bit: stores it as last_bit,
// appends it to partial_byte and, when a byte is complete, writes the byte
// to the history ring (ring) at hist_pos, advances hist_pos (modulo 2^32) and last4
// and restarts partial_byte at 1; finally steps bit_pos (modulo 8).
void advance_bit_context(BitContext& bits, int bit);

// The coder's only contact with modelling. probability() is the 12-bit
// chance that the next bit is 1 (2048 before the first bit); update(bit)
// advances the global bit context, runs the model combination and passes its
// output through the refinement chain. Allocates nothing until the first
// update (level 0 never calls it); the combiner and the refinement chain are
// created then and live as long as the predictor.
//
// Compression and extraction that feed the same bits to predictors on equal
// ModelContexts see the same probabilities.
class BitPredictor {
 public:
  explicit BitPredictor(ModelContext& context);
  ~BitPredictor();
  BitPredictor(BitPredictor&&) noexcept;
  BitPredictor& operator=(BitPredictor&&) = delete;

  int probability() const { return probability_; }
  void update(int bit);

  // nullptr before the first update; for tests.
  const ModelCombiner* combiner() const { return combiner_.get(); }

 private:
  ModelContext* ctx_;
  int probability_ = 2048;
  std::unique_ptr<ModelCombiner> combiner_;
  std::unique_ptr<RefineChain> refine_;
};

}  // namespace kavrel

#endif  // KAVREL_PREDICTOR_BIT_PREDICTOR_H_
