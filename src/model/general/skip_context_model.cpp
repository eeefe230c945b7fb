/*
 * Refreshes the skip contexts once per byte, at bit_pos 0, and lets a single hash map turn them
 * into blender inputs on every bit.
 */
#include "model/general/skip_context_model.h"

namespace kavrel {

SkipContextModel::SkipContextModel(ModelContext& context) : ctx_(context), map_(context, 2 * context.mem_unit, 48) {}

SkipContextModel::~SkipContextModel() = default;

void SkipContextModel::contribute(Blender& blender, int match_log, int order_found) {
  if (ctx_.bits().bit_pos == 0) {
    SkipContexts::Values values;
    contexts_.update(ctx_.bits(), match_log, order_found, values);
    for (uint32_t cx : values) map_.set_context(cx);
  }
  map_.contribute(blender);
}

}  // namespace kavrel
