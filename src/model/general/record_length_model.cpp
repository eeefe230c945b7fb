/*
 * Feeds the blender from four hash maps whose twelve contexts are recomputed by RecordContexts at
 * each byte boundary and then stay in force for the remaining bits of that byte.
 */
#include "model/general/record_length_model.h"

namespace kavrel {

RecordLengthModel::RecordLengthModel(ModelContext& context)
    : ctx_(context),
      map_a_(context, 32768, 3),
      map_b_(context, 16384, 3),
      map_c_(context, 65536, 3),
      map_d_(context, context.mem_unit, 3),
      contexts_(context.memory) {}

RecordLengthModel::~RecordLengthModel() = default;

void RecordLengthModel::contribute(Blender& blender) {
  if (ctx_.bits().bit_pos == 0) {
    RecordContexts::Values values;
    contexts_.update(ctx_.bits(), values);
    HistoryHashMap* maps[4] = {&map_a_, &map_b_, &map_c_, &map_d_};
    // i / 3 hands values 0 to 2 to map_a_, 3 to 5 to map_b_ and so on.
    for (int i = 0; i < RecordContexts::kCount; ++i) maps[i / 3]->set_context(values[i]);
  }
  map_a_.contribute(blender);
  map_b_.contribute(blender);
  map_c_.contribute(blender);
  map_d_.contribute(blender);
}

}  // namespace kavrel
