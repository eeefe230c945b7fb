/*
 * Turns marker distances into hash map contexts at byte boundaries and takes the map's inputs on
 * every bit.
 */
#include "model/general/marker_distance_model.h"

namespace kavrel {

MarkerDistanceModel::MarkerDistanceModel(ModelContext& context)
    : ctx_(context), map_(context, context.mem_unit, MarkerContexts::kCount) {}

MarkerDistanceModel::~MarkerDistanceModel() = default;

void MarkerDistanceModel::contribute(Blender& blender) {
  // New contexts must be in place before the map predicts the byte's first bit.
  if (ctx_.bits().bit_pos == 0) {
    MarkerContexts::Values values;
    contexts_.update(ctx_.bits(), values);
    for (uint32_t cx : values) map_.set_context(cx);
  }
  map_.contribute(blender);
}

}  // namespace kavrel
