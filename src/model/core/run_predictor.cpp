/*
 * Credits each coded byte to the context it followed, then queues the next context's lookup.
 */
#include "model/core/run_predictor.h"

namespace kavrel {

RunPredictor::RunPredictor(ModelContext& context, uint32_t count)
    : ctx_(context), table_(context.memory, 4, count), current_(table_.find(0)) {}

void RunPredictor::set_context(uint32_t h) {
  // Resolves the previous lookup first; overwriting pending_hash_ before this would lose that
  // element.
  uint8_t* e = current();
  const uint8_t b = ctx_.bits().recent_byte(1);
  if (e[2] != 0 && e[3] == b) {
    if (e[2] != 255) ++e[2];
  } else {
    e[2] = 1;
    e[3] = b;
  }
  pending_hash_ = h;
  pending_ = true;
  table_.prefetch(h);
}

}  // namespace kavrel
