#ifndef KAVREL_MODEL_GENERAL_SKIP_CONTEXT_MODEL_H_
#define KAVREL_MODEL_GENERAL_SKIP_CONTEXT_MODEL_H_

#include "model/core/blender.h"
#include "model/core/model_context.h"

namespace kavrel {

// Masked and sparse byte contexts, the match length, the order-n hit count and character classes.
// Created on first use; contribute() is called once per coded bit on the
// general path at levels 4 to 9.
class SkipContextModel {
 public:
  explicit SkipContextModel(ModelContext& context);
  ~SkipContextModel();

  void contribute(Blender& blender, int match_log, int order_found);

 private:
  ModelContext& ctx_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_SKIP_CONTEXT_MODEL_H_
