/*
 * Runs the general models one after another on each bit, so their inputs reach the blender in a
 * fixed order. contribute() asks model_on() for each model, which builds it on demand in a slot
 * indexed by model id. The slots own the models, and a null result skips that model's inputs.
 */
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

// The cast back from void* is unchecked, so an id must be paired with the same Model type in every
// call.
template <class Model>
Model* GeneralModels::model_on(ModelId id) {
  ModelSlot& slot = models_[size_t(id)];
  if (!slot) {
    // Asked only while the slot is empty; a model once created stays in use.
    if (!ctx_.model_enabled(id)) return nullptr;
    slot = ModelSlot(new Model(ctx_), DestroyModel{[](void* model) { delete static_cast<Model*>(model); }});
  }
  return static_cast<Model*>(slot.get());
}

GeneralModels::GeneralModels(ModelContext& context) : ctx_(context) {}
GeneralModels::~GeneralModels() = default;

void GeneralModels::contribute(Blender& blender, int match_log, int order_found, int segment_type) {
  if (auto* m = model_on<SkipContextModel>(ModelId::kSkipContext)) m->contribute(blender, match_log, order_found);
  if (auto* m = model_on<MarkerDistanceModel>(ModelId::kMarkerDistance)) m->contribute(blender);
  if (auto* m = model_on<BilevelRowModel>(ModelId::kBilevelRow)) m->contribute(blender);
  if (auto* m = model_on<RecordLengthModel>(ModelId::kRecordLength)) m->contribute(blender);
  if (auto* m = model_on<WordContextModel>(ModelId::kWordContext)) m->contribute(blender);
  if (auto* m = model_on<SuccessorHistoryModel>(ModelId::kSuccessorHistory)) m->contribute(blender);
  if (auto* m = model_on<MarkovGraphModel>(ModelId::kMarkovGraph)) m->contribute(blender);
  // In other segments this model is neither created nor advanced, and adds no inputs.
  if (segment_type == kSegmentExe) {
    if (auto* m = model_on<X86OpcodeModel>(ModelId::kX86Opcode)) m->contribute(blender);
  }
}

}  // namespace kavrel
