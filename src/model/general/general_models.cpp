#include "model/general/general_models.h"

#include "framing/segment_types.h"
#include "model/general/bilevel_row_model.h"
#include "model/general/marker_distance_model.h"
#include "model/general/markov_graph_model.h"
#include "model/general/record_length_model.h"
#include "model/general/skip_context_model.h"
#include "model/general/successor_history_model.h"
#include "model/general/word_context_model.h"
#include "model/general/x86_opcode_model.h"

namespace kavrel {

namespace {

// Creates the model on its first call unless a benchmark switched it off.
template <class Model>
Model* model_on(std::unique_ptr<Model>& model, ModelContext& ctx, ModelId id) {
  if (!model) {
    if (!ctx.model_enabled(id)) return nullptr;
    model = std::make_unique<Model>(ctx);
  }
  return model.get();
}

}  // namespace

GeneralModels::GeneralModels(ModelContext& context) : ctx_(context) {}
GeneralModels::~GeneralModels() = default;

void GeneralModels::contribute(Blender& blender, int match_log, int order_found, int segment_type) {
  if (auto* m = model_on(skip_, ctx_, ModelId::kSkipContext)) m->contribute(blender, match_log, order_found);
  if (auto* m = model_on(marker_, ctx_, ModelId::kMarkerDistance)) m->contribute(blender);
  if (auto* m = model_on(bilevel_, ctx_, ModelId::kBilevelRow)) m->contribute(blender);
  if (auto* m = model_on(record_, ctx_, ModelId::kRecordLength)) m->contribute(blender);
  if (auto* m = model_on(word_, ctx_, ModelId::kWordContext)) m->contribute(blender);
  if (auto* m = model_on(successor_, ctx_, ModelId::kSuccessorHistory)) m->contribute(blender);
  if (auto* m = model_on(markov_, ctx_, ModelId::kMarkovGraph)) m->contribute(blender);
  if (segment_type == kSegmentExe) {
    if (auto* m = model_on(x86_, ctx_, ModelId::kX86Opcode)) m->contribute(blender);
  }
}

}  // namespace kavrel
