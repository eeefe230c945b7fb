/*
 * Turns the successor tables into blender inputs: the tables advance and the map's contexts are
 * set at bit_pos 0 only, while the map contributes on every bit.
 */
#include "model/general/successor_history_model.h"

namespace kavrel {

SuccessorHistoryModel::SuccessorHistoryModel(ModelContext& context)
    : ctx_(context), map_(context, context.mem_unit, SuccessorContexts::kCount), contexts_(context.memory) {}

SuccessorHistoryModel::~SuccessorHistoryModel() = default;

void SuccessorHistoryModel::contribute(Blender& blender) {
  if (ctx_.bits().bit_pos == 0) {
    SuccessorContexts::Values values;
    contexts_.update(ctx_.bits(), values);
    for (uint32_t cx : values) map_.set_context(cx);
  }
  map_.contribute(blender);
}

}  // namespace kavrel
