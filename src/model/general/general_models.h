#ifndef KAVREL_MODEL_GENERAL_GENERAL_MODELS_H_
#define KAVREL_MODEL_GENERAL_GENERAL_MODELS_H_

#include <array>
#include <iterator>
#include <memory>

#include "model/core/blender.h"
#include "model/core/model_context.h"
#include "model/core/model_id.h"

namespace kavrel {

// Deletes a model of the type it was created with (GeneralModels' slots).
struct DestroyModel {
  void (*destroy)(void*) = nullptr;
  void operator()(void* model) const { destroy(model); }
};

// The general-purpose models of levels 4 to 9, called on the general path in
// the fixed order that is part of the archive format. Each model is created
// on its first call. A new model is its files and its call (with its
// include) in contribute(); it needs no member of its own.
class GeneralModels {
 public:
  explicit GeneralModels(ModelContext& context);
  ~GeneralModels();

  // match_log: log_table of the match length of this bit; order_found: the
  // order-n map's count of known contexts; segment_type: of the current frame.
  void contribute(Blender& blender, int match_log, int order_found, int segment_type);

 private:
  // The model of that id, created on the first call, or nullptr when a
  // benchmark switched it off.
  template <class Model>
  Model* model_on(ModelId id);

  // One slot per switchable model id, holding a model of any type.
  using ModelSlot = std::unique_ptr<void, DestroyModel>;

  ModelContext& ctx_;
  std::array<ModelSlot, std::size(kSwitchableModels)> models_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_GENERAL_MODELS_H_
