/*
 * Passes the word and column contexts to one hash map at each byte boundary and has that map add
 * its inputs on every bit.
 */
#include "model/general/word_context_model.h"

namespace kavrel {

WordContextModel::WordContextModel(ModelContext& context) : ctx_(context), map_(context, 16 * context.mem_unit, 20) {}

WordContextModel::~WordContextModel() = default;

void WordContextModel::contribute(Blender& blender) {
  if (ctx_.bits().bit_pos == 0) {
    WordContexts::Values values;
    contexts_.update(ctx_.bits(), values);
    for (uint32_t cx : values) map_.set_context(cx);
  }
  map_.contribute(blender);
}

}  // namespace kavrel
