#ifndef KAVREL_PREDICTOR_BIT_PREDICTOR_H_
#define KAVREL_PREDICTOR_BIT_PREDICTOR_H_

#include <memory>

#include "model/core/model_context.h"

namespace kavrel {

class ModelCombiner;
class RefineChain;

// The coder's only contact with modelling. probability() is the 12-bit
// chance that the next bit is 1 (2048 before the first bit); update(bit)
// stores the coded bit as last_bit, advances the global bit context, runs
// the model combination and refines its output. Allocates nothing until the
// first update (level 0 never calls it).
class BitPredictor {
 public:
  explicit BitPredictor(ModelContext& context);
  ~BitPredictor();
  BitPredictor(BitPredictor&&) noexcept;

  int probability() const { return probability_; }
  void update(int bit);

 private:
  ModelContext* ctx_;
  int probability_ = 2048;
  std::unique_ptr<ModelCombiner> combiner_;
  std::unique_ptr<RefineChain> refine_;
};

}  // namespace kavrel

#endif  // KAVREL_PREDICTOR_BIT_PREDICTOR_H_
